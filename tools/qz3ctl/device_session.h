// One command line session with a device, on the session core: open it, run the core until
// what the command waits for has happened, the device reports invalid data, or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/mfi.h"
#include "runtime/event_loop.h"
#include "session/answer_codes.h"
#include "session/session.h"

namespace qz3::ctl {

using ExitCode = session::ExitCode;
using enum session::ExitCode;

// The exit status an error or an operation of the core ends the command with: the core's
// table of outcomes.
using session::ExitStatus;
// Prints "qz3ctl: " and the error's words on stderr, with its context in brackets where the
// words are not the context itself; returns its exit status.
int Fail(const Error& error);

// The session core on the command line's own loop: every command that talks to the device
// runs on it, so that `--direct` sends what the panel sends.
class CoreRun final : private protocol::TraceSink, private session::SessionObserver {
 public:
  CoreRun(std::chrono::milliseconds timeout, bool trace);
  ~CoreRun() override;
  CoreRun(const CoreRun&) = delete;
  CoreRun& operator=(const CoreRun&) = delete;

  // Opens the device named by `uri`, or the first one found when it is empty, and starts the
  // link as the window does at start-up. kExitOk, kExitNoDevice, or kExitBusy when another
  // program owns it (the reason on stderr).
  int Open(const std::string& uri);
  // Runs the core until `done` holds. kExitOk; kExitTimeout when the time runs out or the
  // device goes away; kExitInvalidData when the device reports a message (printed on
  // stderr); kExitFailure when interrupted by Quit.
  int Wait(const std::function<bool()>& done);
  // Waits until the device has identified itself.
  int WaitIdentified();
  // Waits until the identification is complete, its CP serial included.
  int WaitIdentityComplete();
  // Waits until the device's values are on the core's controls and nothing is under way.
  int WaitReady();
  // Starts an operation and waits for its answer and for everything it set going (the
  // parameters read back after a quick preset switch); its exit status. `answer`, when
  // given, gets the core's answer.
  int Run(const std::function<void(session::Session::Done)>& start,
          session::Answer* answer = nullptr);
  // After the device went away: tries to open it again every `poll` until it can be opened,
  // then starts its link. kExitOk once open; kExitFailure when interrupted by Quit.
  int WaitForDevice(std::chrono::milliseconds poll);
  bool lost() const { return lost_; }
  // Starts the time allowed anew: for long work, where the limit is on silence.
  void Touch() { deadline_ = std::chrono::steady_clock::now() + timeout_; }
  // Makes a Wait return; safe from any thread.
  void Quit() { loop_.Quit(); }
  // Messages end Wait unless this is cleared; they are always printed.
  void set_messages_fatal(bool fatal) { messages_fatal_ = fatal; }
  bool message_seen() const { return message_seen_; }

  session::Session& core() { return core_; }

 private:
  void Trace(std::string_view text) override;
  void OnConnected(const protocol::DeviceInfo& /*identity*/) override { identified_ = true; }
  void OnRemoved() override;
  void OnDeviceError(const Error& error) override;

  runtime::BlockingLoop loop_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  bool trace_enabled_;
  session::Session core_;
  bool messages_fatal_ = true;
  bool message_seen_ = false;
  Error last_error_;
  bool lost_ = false;
  bool identified_ = false;
};

// Ctrl-C and SIGTERM end the run's waits (and run `also` first): a thread waits for them,
// so long work and monitors end cleanly.
void QuitOnSignals(CoreRun& run, std::function<void()> also = {});

}  // namespace qz3::ctl
