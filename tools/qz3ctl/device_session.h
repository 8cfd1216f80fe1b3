// One command line session with a device: open it, run the engine until what the command
// waits for has happened, the device reports invalid data, or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/mfi.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"
#include "session/session.h"

namespace qz3::ctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitNoDevice = 3,
  kExitTimeout = 4,
  kExitInvalidData = 5,
  kExitRefused = 6,
  kExitFirmwareFailed = 7,
  // Another program owns the device and offers it no service; the device was not touched.
  kExitBusy = 8,
  kExitUpdateNotConfigured = 9,  // no update service is configured
  // The running panel owns the device and is busy with it (a firmware write); try again later.
  kExitPanelBusy = 10,
  // The running panel does not know the command: it is older than this qz3ctl.
  kExitPanelTooOld = 11,
};

// The exit status an error ends the command with: the one place that chooses it.
int ExitStatus(const Error& error);
// Prints "qz3ctl: " and the error's words on stderr, with its context in brackets where the
// words are not the context itself; returns its exit status.
int Fail(const Error& error);

class DeviceSession final : private protocol::EngineListener,
                            private protocol::TraceSink,
                            private runtime::RuntimeObserver {
 public:
  DeviceSession(std::chrono::milliseconds timeout, bool trace);
  ~DeviceSession() override;

  // Opens the device named by `uri`, or the first one found when it is empty, and starts the
  // link as a window does at start-up. kExitOk, kExitNoDevice, or kExitBusy when another
  // program owns it (the reason on stderr).
  int Open(const std::string& uri);
  // Runs the engine until `done` holds. kExitOk; kExitTimeout when the time runs out or the
  // device goes away; kExitInvalidData when the engine reports a message (printed on stderr);
  // kExitFailure when interrupted by Quit.
  int Wait(const std::function<bool()>& done);
  // After the device went away: tries to open it again every `poll` until it can be opened,
  // then starts its link. kExitOk once open; kExitFailure when interrupted by Quit.
  int WaitForDevice(std::chrono::milliseconds poll);
  bool lost() const { return lost_; }
  // Waits until the device's parameters have arrived and the engine is idle.
  int WaitReady();
  // Waits until the engine has finished its current command.
  int WaitIdle();
  // Starts the time allowed anew: for long work, where the limit is on silence.
  void Touch() { deadline_ = std::chrono::steady_clock::now() + timeout_; }
  // Makes a Wait return; safe from any thread.
  void Quit() { loop_.Quit(); }
  // Messages end Wait unless this is set; they are always printed.
  void set_messages_fatal(bool fatal) { messages_fatal_ = fatal; }
  bool message_seen() const { return message_seen_; }

  protocol::mfi& engine() { return runtime_.engine(); }
  // Called for every engine notification, after the session's own bookkeeping.
  std::function<void(int code, int value)> on_notify;

 private:
  void OnEngineNotify(int code, int value) override;
  void OnEngineError(const Error& error) override;
  void Trace(std::string_view text) override;
  void OnDeviceRemoved() override;

  runtime::BlockingLoop loop_;
  runtime::Runtime runtime_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  bool trace_enabled_;
  bool messages_fatal_ = true;
  bool message_seen_ = false;
  Error last_error_;
  bool lost_ = false;
  int params_seen_ = 0;
};

// The exit status an operation of the session core ends with.
int ExitStatus(const session::Answer& answer);

// The session core on the command line's own loop: the commands that the running panel also
// serves run on it, so that `--direct` sends what the panel sends.
class CoreRun final : private protocol::TraceSink, private session::SessionObserver {
 public:
  CoreRun(std::chrono::milliseconds timeout, bool trace);
  ~CoreRun() override;

  // As DeviceSession::Open.
  int Open(const std::string& uri);
  // Waits until the device's values are on the core's controls.
  int WaitReady();
  // Starts an operation and waits for its answer and for everything it set going (the
  // parameters read back after a quick preset switch); its exit status.
  int Run(const std::function<void(session::Session::Done)>& start);
  session::Session& core() { return core_; }

 private:
  int Wait(const std::function<bool()>& done);
  void Trace(std::string_view text) override;
  void OnRemoved() override { lost_ = true; }
  void OnDeviceError(const Error& error) override;

  runtime::BlockingLoop loop_;
  std::chrono::milliseconds timeout_;
  session::Session core_;
  bool lost_ = false;
  Error last_error_;
};

// Ctrl-C and SIGTERM end the session's waits (and run `also` first): a thread waits for them,
// so long work and monitors end cleanly.
void QuitOnSignals(DeviceSession& session, std::function<void()> also = {});

}  // namespace qz3::ctl
