#include "device_session.h"

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "text/error_text.h"

namespace qz3::ctl {

int ExitStatus(const Error& error) {
  switch (error.kind) {
    case ErrorKind::kNone:
    case ErrorKind::kCheckNothingNew:  // no newer firmware is no failure
      return kExitOk;
    case ErrorKind::kParamsLength:
    case ErrorKind::kParamsSetting:
    case ErrorKind::kParamsAdvanced:
    case ErrorKind::kParamsTexiao:
      return kExitInvalidData;
    case ErrorKind::kUnlockFailed:
    case ErrorKind::kSelectAreaFailed:
    case ErrorKind::kUpdateStartFailed:
    case ErrorKind::kEraseFailed:
      return kExitFirmwareFailed;
    case ErrorKind::kOpenInUse:  // another program owns the device, which was not touched
      return kExitBusy;
    case ErrorKind::kOpenNoDevice:
    case ErrorKind::kOpenNotPermitted:
    case ErrorKind::kOpenFailed:
    case ErrorKind::kOpenLockFailed:
    case ErrorKind::kOpenUnreachable:
    case ErrorKind::kOpenBadHello:
    case ErrorKind::kOpenNotOurs:
    case ErrorKind::kOpenBadAddress:
      return kExitNoDevice;
    case ErrorKind::kCheckRequestFailed:
    case ErrorKind::kCheckAnswerNotJson:
    case ErrorKind::kCheckAnswerWrongType:
    case ErrorKind::kFirmwareBadSize:
    case ErrorKind::kFirmwareNoUrl:
    case ErrorKind::kFirmwareDownloadFailed:
    case ErrorKind::kCheckStopped:
    case ErrorKind::kSystem:
      return kExitFailure;
    case ErrorKind::kCheckNotConfigured:
      return kExitUpdateNotConfigured;
    case ErrorKind::kInvalidArgument:
      return kExitUsage;
  }
  return kExitFailure;
}

int Fail(const Error& error) {
  std::cerr << "qz3ctl: " << text::ErrorText(error, text::TextLanguage::kEnglish);
  const bool words_are_context =
      error.kind == ErrorKind::kSystem || error.kind == ErrorKind::kInvalidArgument;
  if (!error.context.empty() && !words_are_context) std::cerr << " (" << error.context << ")";
  std::cerr << "\n";
  return ExitStatus(error);
}

DeviceSession::DeviceSession(std::chrono::milliseconds timeout, bool trace)
    : runtime_(loop_, loop_),
      timeout_(timeout),
      deadline_(std::chrono::steady_clock::now() + timeout),
      trace_enabled_(trace) {
  loop_.set_on_timer([this] { runtime_.OnTick(); });
  runtime_.host().set_observer(this);
  if (trace_enabled_) runtime_.set_trace(this);
  runtime_.set_observer(this);
}

void DeviceSession::OnDeviceRemoved() {
  lost_ = true;
  loop_.StopTimer();
}

DeviceSession::~DeviceSession() {
  runtime_.Disconnect();
}

int DeviceSession::Open(const std::string& uri) {
  runtime_.set_device_uri(uri);
  if (!runtime_.ConnectDevice(1)) {
    const Error& why = runtime_.last_open_error();
    std::cerr << "qz3ctl: " << text::ErrorLine(why, text::TextLanguage::kEnglish) << "\n";
    return ExitStatus(why);
  }
  return kExitOk;
}

int DeviceSession::Wait(const std::function<bool()>& done) {
  const auto stop = [&] { return done() || lost_ || (message_seen_ && messages_fatal_); };
  bool finished = false;
  for (;;) {
    const auto deadline = deadline_;
    finished = loop_.RunUntil(stop, deadline);
    // Touch() moves the deadline while the loop runs (a long flash): go on until the device
    // has been silent for the whole time-out. An early return without it is Quit.
    if (finished || std::chrono::steady_clock::now() < deadline || deadline_ <= deadline) break;
  }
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
  return kExitFailure;
}

int DeviceSession::WaitForDevice(std::chrono::milliseconds poll) {
  for (;;) {
    if (runtime_.ConnectDevice(2)) {
      lost_ = false;
      Touch();
      return kExitOk;
    }
    const auto until = std::chrono::steady_clock::now() + poll;
    loop_.RunUntil([] { return false; }, until);
    if (std::chrono::steady_clock::now() < until) return kExitFailure;  // Quit
  }
}

int DeviceSession::WaitReady() {
  return Wait([this] { return params_seen_ > 0 && engine().state() == protocol::kStateIdle; });
}

int DeviceSession::WaitIdle() {
  return Wait([this] { return engine().state() == protocol::kStateIdle; });
}

void DeviceSession::OnEngineNotify(int code, int value) {
  if (code == protocol::kNotifyParams) ++params_seen_;
  if (on_notify) on_notify(code, value);
}

void DeviceSession::OnEngineError(const Error& error) {
  message_seen_ = true;
  last_error_ = error;
  // The command line speaks English; the engine's own words stay in the debug trace.
  if (trace_enabled_) Trace(text::ErrorText(error) + "\n");
  std::cerr << text::ErrorText(error, text::TextLanguage::kEnglish) << "\n";
}

int ExitStatus(const session::Answer& answer) {
  switch (answer.status) {
    case session::Status::kDone:
      return kExitOk;
    case session::Status::kNoDevice:
      return kExitNoDevice;
    case session::Status::kBusy:
      return kExitBusy;
    case session::Status::kRefused:
      return kExitRefused;
    case session::Status::kInvalidArgs:
      return kExitUsage;
    case session::Status::kGone:
      return kExitTimeout;
    case session::Status::kWriteFailed:
      return kExitFirmwareFailed;
  }
  return kExitFailure;
}

CoreRun::CoreRun(std::chrono::milliseconds timeout, bool trace)
    : timeout_(timeout), core_(loop_, loop_, trace ? this : nullptr) {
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
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  loop_.RunUntil([&] { return done() || lost_ || bool(last_error_); }, deadline);
  if (last_error_) return ExitStatus(last_error_);
  if (done()) return kExitOk;
  if (lost_) {
    std::cerr << "qz3ctl: the device went away\n";
    return kExitTimeout;
  }
  std::cerr << "qz3ctl: the device did not answer in time\n";
  return kExitTimeout;
}

int CoreRun::WaitReady() {
  return Wait([this] { return core_.ready() && core_.idle(); });
}

int CoreRun::Run(const std::function<void(session::Session::Done)>& start) {
  std::optional<session::Answer> answer;
  start([&answer](const session::Answer& a) { answer = a; });
  if (const int rc = Wait([&] { return answer.has_value() && core_.idle(); })) return rc;
  return ExitStatus(*answer);
}

void CoreRun::OnDeviceError(const Error& error) {
  last_error_ = error;
  std::cerr << text::ErrorText(error, text::TextLanguage::kEnglish) << "\n";
}

void CoreRun::Trace(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void DeviceSession::Trace(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void QuitOnSignals(DeviceSession& session, std::function<void()> also) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, &session, also = std::move(also)] {
    int sig = 0;
    sigwait(&set, &sig);
    if (also) also();
    session.Quit();
  }).detach();
}

}  // namespace qz3::ctl
