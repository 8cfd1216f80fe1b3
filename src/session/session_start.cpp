/*
 * Records every event the session reports while it starts on a thread of its own, so the window
 * can hear them later. The Log observer turns each call into a closure that holds a copy of its
 * arguments. The constructor registers the log and holds the firmware check. Begin runs the open
 * on the start loop until the predicate says the start is over. HandOver moves the session onto
 * the caller's loop. Replay detaches the log and plays the closures on the window's observer, in
 * the order they came.
 */
#include "session/session_start.h"

#include <utility>

namespace qz3::session {

// What the session told during the start, each event with its own copy of what came with it.
class SessionStart::Log final : public SessionObserver {
 public:
  using Event = std::function<void(SessionObserver&)>;

  // std::exchange moves the recorded events out and leaves events_ empty, so each event is handed
  // out only once.
  std::vector<Event> Take() { return std::exchange(events_, {}); }

  void OnOpened() override {
    Keep([](SessionObserver& o) { o.OnOpened(); });
  }
  void OnConnected(const protocol::DeviceInfo& identity) override {
    // The lambda keeps its own copy of the argument because it runs only at Replay, after the
    // caller's reference may be gone; every other handler copies its arguments the same way.
    Keep([identity](SessionObserver& o) { o.OnConnected(identity); });
  }
  void OnRemoved() override {
    Keep([](SessionObserver& o) { o.OnRemoved(); });
  }
  void OnOpenFailed(const Error& why) override {
    Keep([why](SessionObserver& o) { o.OnOpenFailed(why); });
  }
  void OnFieldsChanged(const std::vector<model::FieldValue>& fields, Origin origin) override {
    Keep([fields, origin](SessionObserver& o) { o.OnFieldsChanged(fields, origin); });
  }
  void OnDeviceRecords(const protocol::SettingRecord& setting,
                       const protocol::AdvancedRecord& advanced,
                       const protocol::TexiaoRecord& texiao) override {
    Keep([setting, advanced, texiao](SessionObserver& o) {
      o.OnDeviceRecords(setting, advanced, texiao);
    });
  }
  void OnViewChanged(unsigned changes) override {
    Keep([changes](SessionObserver& o) { o.OnViewChanged(changes); });
  }
  void OnActiveQuickPreset(int slot) override {
    Keep([slot](SessionObserver& o) { o.OnActiveQuickPreset(slot); });
  }
  void OnBattery(int millivolts) override {
    Keep([millivolts](SessionObserver& o) { o.OnBattery(millivolts); });
  }
  void OnPresetsChanged(PresetsChange what) override {
    Keep([what](SessionObserver& o) { o.OnPresetsChanged(what); });
  }
  void OnPresetChosen(size_t index) override {
    Keep([index](SessionObserver& o) { o.OnPresetChosen(index); });
  }
  void OnPresetDeleted(size_t index, const presets::DeleteOutcome& outcome) override {
    Keep([index, outcome](SessionObserver& o) { o.OnPresetDeleted(index, outcome); });
  }
  void OnFirmwareChecked(bool offered) override {
    Keep([offered](SessionObserver& o) { o.OnFirmwareChecked(offered); });
  }
  void OnWriteProgress(int percent, WriteStage stage) override {
    Keep([percent, stage](SessionObserver& o) { o.OnWriteProgress(percent, stage); });
  }
  void OnWriteEnded(bool confirmed) override {
    Keep([confirmed](SessionObserver& o) { o.OnWriteEnded(confirmed); });
  }
  void OnWriteFailed(WriteFailure why) override {
    Keep([why](SessionObserver& o) { o.OnWriteFailed(why); });
  }
  void OnDeviceError(const Error& error) override {
    Keep([error](SessionObserver& o) { o.OnDeviceError(error); });
  }
  void OnCommandDone(Ticket ticket, const Answer& answer) override {
    Keep([ticket, answer](SessionObserver& o) { o.OnCommandDone(ticket, answer); });
  }

 private:
  // Events are appended, so their order in events_ is the order in which the session reported
  // them.
  void Keep(Event event) { events_.push_back(std::move(event)); }

  std::vector<Event> events_;
};

// loop_ is passed twice, as both the session's event loop and its timer, while the start thread
// owns the session; log_ is created before session_ because of the member order.
SessionStart::SessionStart(protocol::TraceSink* trace, std::optional<update::UpdateSettings> update)
    : log_(std::make_unique<Log>()), session_(loop_, loop_, trace, std::move(update)) {
  // The log is registered before Begin can open anything, so no event from the start is missed.
  session_.AddObserver(log_.get());
  // Its libcurl would be loaded while the window is built and first painted.
  session_.HoldFirmwareCheck();
}

SessionStart::~SessionStart() {
  // The session must not be running on the start thread while it goes.
  loop_.Stop();
}

void SessionStart::Begin(std::string uri) {
  // The first callable runs once, on the start thread; the second decides when the start is over;
  // the third drives the session's timed work while it runs.
  loop_.Start([this, uri = std::move(uri)] { session_.Open(uri); },
              // The device's values have come, or there is no device to wait for.
              [this] { return !session_.connected() || session_.ready(); },
              [this] { session_.OnTick(); });
}

Session& SessionStart::HandOver(runtime::EventLoop& loop, runtime::EngineTimer& timer,
                                std::chrono::milliseconds wait) {
  // From this call on, the session is driven by `loop` and `timer` instead of the start thread.
  loop_.HandOver(loop, timer, wait);
  return session_;
}

void SessionStart::Replay(SessionObserver& to) {
  // Detaching the log before draining it stops later events from landing in a log that is never
  // read again; from here on the caller hears them directly.
  session_.RemoveObserver(log_.get());
  // Each closure calls the same observer method on `to` with the arguments it copied.
  for (const Log::Event& event : log_->Take()) event(to);
}

}  // namespace qz3::session
