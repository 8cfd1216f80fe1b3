/*
 * Drives one command's exchange with the device: CoreRun owns a blocking loop and the session core
 * built on it, listens to the core as its observer, and turns what it hears into exit statuses. A
 * command opens the device, then calls one of the Wait forms or Run, each of which runs the loop
 * until its condition holds or a loss, a fatal message, a Quit or the deadline ends it. The
 * observer callbacks set the flags those waits check, and Touch pushes the deadline forward while
 * work goes on. QuitOnSignals lets SIGINT and SIGTERM end a wait from a thread of its own.
 */
#include "device_session.h"

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "text/error_text.h"

namespace qz3::ctl {

int Fail(const Error& error) {
  std::cerr << "qz3ctl: " << text::ErrorText(error, text::TextLanguage::kEnglish);
  // System and invalid-argument errors already carry their context inside the words, so adding it
  // in brackets would print it twice.
  const bool words_are_context =
      error.kind == ErrorKind::kSystem || error.kind == ErrorKind::kInvalidArgument;
  if (!error.context.empty() && !words_are_context) std::cerr << " (" << error.context << ")";
  std::cerr << "\n";
  return ExitStatus(error);
}

// The core gets the loop in both of its first two places, and this object as trace sink only when
// tracing. The deadline counts from construction, so time spent before Open counts too.
CoreRun::CoreRun(std::chrono::milliseconds timeout, bool trace)
    : timeout_(timeout),
      deadline_(std::chrono::steady_clock::now() + timeout),
      trace_enabled_(trace),
      core_(loop_, loop_, trace ? this : nullptr) {
  // Each timer tick of the loop drives the core's periodic work.
  loop_.set_on_timer([this] { core_.OnTick(); });
  core_.AddObserver(this);
}

CoreRun::~CoreRun() {
  core_.RemoveObserver(this);
}

int CoreRun::Open(const std::string& uri) {
  if (core_.Open(uri)) return kExitOk;
  const Error& why = core_.last_open_error();
  std::cerr << "qz3ctl: " << text::ErrorLine(why, text::TextLanguage::kEnglish) << "\n";
  return ExitStatus(why);
}

int CoreRun::Wait(const std::function<bool()>& done) {
  const auto stop = [&] { return done() || lost_ || (message_seen_ && messages_fatal_); };
  bool finished = false;
  for (;;) {
    const auto deadline = deadline_;
    finished = loop_.RunUntil(stop, deadline);
    // Touch() moves the deadline while the loop runs (a long flash): go on until the device
    // has been silent for the whole time-out. An early return without it is Quit.
    if (finished || std::chrono::steady_clock::now() < deadline || deadline_ <= deadline) break;
  }
  // A fatal message outranks everything. Even if done() also holds, the run ends with the
  // message's status.
  if (message_seen_ && messages_fatal_) return ExitStatus(last_error_);
  if (done()) return kExitOk;
  if (lost_) {
    std::cerr << "qz3ctl: the device went away\n";
    return kExitTimeout;
  }
  if (!finished && std::chrono::steady_clock::now() >= deadline_) {
    std::cerr << "qz3ctl: the device did not answer in time\n";
    return kExitTimeout;
  }
  // The loop stopped early with time left and no condition met, which is a Quit.
  return kExitFailure;
}

int CoreRun::WaitIdentified() {
  return Wait([this] { return identified_; });
}

int CoreRun::WaitIdentityComplete() {
  return Wait([this] { return core_.identity_complete(); });
}

int CoreRun::WaitReady() {
  return Wait([this] { return core_.ready() && core_.idle(); });
}

int CoreRun::Run(const std::function<void(session::Session::Done)>& start,
                 session::Answer* answer) {
  std::optional<session::Answer> got;
  start([&got](const session::Answer& a) { got = a; });
  // The wait also needs the core idle, so work the operation set going after it answered finishes
  // before the status is taken. A nonzero rc may leave got empty, so it returns before
  // dereferencing.
  if (const int rc = Wait([&] { return got.has_value() && core_.idle(); })) return rc;
  if (answer) *answer = *got;
  return ExitStatus(*got);
}

int CoreRun::WaitForDevice(std::chrono::milliseconds poll) {
  for (;;) {
    core_.HandleArrival();
    if (core_.connected()) {
      lost_ = false;
      // The fresh deadline gives the reconnected device the whole time-out again.
      Touch();
      return kExitOk;
    }
    const auto until = std::chrono::steady_clock::now() + poll;
    // The condition never holds, so only the poll time or a Quit ends this run. An early return is
    // taken as Quit.
    loop_.RunUntil([] { return false; }, until);
    if (std::chrono::steady_clock::now() < until) return kExitFailure;  // Quit
  }
}

void CoreRun::OnRemoved() {
  lost_ = true;
  identified_ = false;
}

// Every device message is recorded and printed here. Whether it ends a Wait is decided there by
// messages_fatal_.
void CoreRun::OnDeviceError(const Error& error) {
  message_seen_ = true;
  last_error_ = error;
  // The command line speaks English; the engine's own words stay in the debug trace.
  if (trace_enabled_) Trace(text::ErrorText(error) + "\n");
  std::cerr << text::ErrorText(error, text::TextLanguage::kEnglish) << "\n";
}

void CoreRun::Trace(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void QuitOnSignals(CoreRun& run, std::function<void()> also) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocks the two signals in the calling thread, and the new thread inherits that mask, so
  // sigwait receives them instead of the default action ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, &run, also = std::move(also)] {
    int sig = 0;
    sigwait(&set, &sig);
    if (also) also();
    run.Quit();
  }).detach();
}

}  // namespace qz3::ctl
