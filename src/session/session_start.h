// A session whose device is opened on a thread of its own while the window is being built, and
// then handed over to the window's loop.
//
// The device's bring-up is a row of round trips, each waiting for the one before: run on the
// window's thread, they could only begin once its first frame was painted. Here the start thread
// runs the session from the open until the device's values have come (or no device could be
// opened); nothing else touches the session meanwhile. HandOver ends the thread and moves the
// session onto the window's loop; what the session told in the meantime is kept, and Replay
// tells it again to the window, in order, once the window is ready to hear it. The session's
// firmware check is held (Session::HoldFirmwareCheck) until the taker releases it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/mfi.h"
#include "runtime/event_loop.h"
#include "session/session.h"
#include "session/session_events.h"
#include "update/update_settings.h"

namespace qz3::session {

class SessionStart final {
 public:
  SessionStart(protocol::TraceSink* trace, std::optional<update::UpdateSettings> update);
  // Ends the start thread if it still runs, before the session goes.
  ~SessionStart();
  SessionStart(const SessionStart&) = delete;
  SessionStart& operator=(const SessionStart&) = delete;

  // Opens the device (`uri`, or the first found when empty) on the start thread.
  void Begin(std::string uri);
  // Waits up to `wait` for the start to end, then from now on the session runs on `loop`,
  // whose timer ticks must reach Session::OnTick. Before this returns, only the start thread
  // may touch the session.
  Session& HandOver(runtime::EventLoop& loop, runtime::EngineTimer& timer,
                    std::chrono::milliseconds wait);
  // Tells `to` what the session told before the handover, in order, and forgets it.
  void Replay(SessionObserver& to);
  // The start thread has ended: the device's values came, or no device could be opened.
  // Safe from any thread.
  bool ended() { return loop_.finished(); }

  Session& session() { return session_; }

 private:
  class Log;

  runtime::StartLoop loop_;
  // Before the session, which it observes until Replay, so that it goes after it.
  std::unique_ptr<Log> log_;
  Session session_;
};

}  // namespace qz3::session
