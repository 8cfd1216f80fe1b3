// The session core: for one device at a time it owns the runtime (transport, reader thread,
// engine timer), the engine, the panel's model, quick presets, pads and the firmware write.
// The window, the session bus service and the command line are front ends: each operation is
// one method here, and what changed comes back as typed events to any number of observers.
//
// Theory of operation
// -------------------
// The engine does one command at a time, and a new request replaces a command that still waits
// for the device. So the session never hands the engine a command while another waits: every
// record the model offers goes into a queue, and the next one goes out once the engine tells
// that the one before was acknowledged (and any parameters asked for after it have arrived).
// Every record offered goes, in the order offered (a slider dragged over three positions sends
// three records, as the device has always been sent them).
//
// A record that waits in the queue or for its acknowledgement is what the device will hold
// next, whatever it reports meanwhile: a parameter report that predates it is shown with the
// waiting record in its place, so the model's control-side copy (from which the next record of
// any operation is built: a quick preset switch, a preset, a pad) never falls back to an older
// value. An operation is answered when every record it offered has been acknowledged.
//
// Everything runs on the loop's thread; the reader thread only posts reports into the loop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/panel_model.h"
#include "protocol/mfi.h"
#include "protocol/records.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"
#include "session/preset_book.h"
#include "session/session_events.h"
#include "update/firmware_check.h"
#include "update/firmware_offer.h"
#include "update/update_settings.h"

namespace qz3::session {

// How long a record handed to the engine may wait for the device's acknowledgement. Then its
// operations are answered kNoAnswer and the next record goes out in its place (the engine
// replaces a command that still waits).
inline constexpr std::chrono::milliseconds kAcknowledgementTimeout{5000};

// How long a firmware write may go without headway (no step of the procedure, no block taken)
// before it is given up: the engine itself sends an unanswered step again for ever.
inline constexpr std::chrono::milliseconds kWriteSilenceTimeout{30000};

// How long after the CP serial the firmware check waits for the device's records before it
// starts anyway. It normally starts as soon as they have come, so that loading libcurl and its
// TLS on the check's thread does not hold up the values' way to the window.
inline constexpr std::chrono::milliseconds kFirmwareCheckWait{2000};

class Session final : private protocol::EngineListener,
                      private runtime::RuntimeObserver,
                      private model::PanelEngine,
                      private model::PanelObserver {
 public:
  using Done = std::function<void(const Answer&)>;

  // The loop runs the engine; its timer's ticks must reach OnTick. With `update`, each
  // connection asks that update service for newer firmware once the device has identified
  // itself; without it nothing is asked.
  Session(runtime::EventLoop& loop, runtime::EngineTimer& timer,
          protocol::TraceSink* trace = nullptr,
          std::optional<update::UpdateSettings> update = std::nullopt);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void AddObserver(SessionObserver* observer);
  void RemoveObserver(SessionObserver* observer);

  // --- The device ---
  // Opens the device (`uri`, or the first found when empty) and starts its link; false when
  // none could be opened (OnOpenFailed says why).
  bool Open(const std::string& uri = {});
  void HandleArrival() { runtime_.HandleArrival(); }
  void HandleRemoval() { runtime_.HandleRemoval(); }
  // Closes the device; every operation waiting for it ends with kGone.
  void Close();
  void OnTick();
  bool connected() const { return runtime_.connected(); }
  // Why the last Open found no usable device.
  const Error& last_open_error() const { return runtime_.last_open_error(); }
  // Nothing waits: no record queued or unacknowledged, the engine idle (the parameters asked
  // for after a quick preset switch have arrived).
  bool idle() const;
  // The device's values have arrived and no firmware write runs: operations are taken.
  bool ready() const;
  bool writing_firmware() const { return flash_.has_value(); }
  // How long a firmware write may go without headway before it ends with
  // WriteFailure::kNoHeadway and the link starts again (kWriteSilenceTimeout by default).
  std::chrono::milliseconds write_timeout() const { return write_timeout_; }
  void set_write_timeout(std::chrono::milliseconds timeout) { write_timeout_ = timeout; }
  const protocol::DeviceInfo& identity() const { return runtime_.engine().device_info(); }
  // The engine as it stands: the records the device last reported, its state.
  const protocol::mfi& engine() const { return runtime_.engine(); }
  // Output reports written to the device so far.
  uint64_t reports_written() const { return runtime_.host().reports_written(); }
  // The identification is complete: the CP serial, the last of it, has arrived on this link.
  bool identity_complete() const { return cp_serial_seen_; }
  const model::PanelModel& model() const { return model_; }
  // The device's quick preset names, GBK; a quick preset just replaced shows its new name
  // until the device reports its names again.
  std::vector<std::string> QuickPresetNames() const;
  // Commands handed to the engine and acknowledged so far (for tests and benchmarks).
  uint64_t acknowledged() const { return acknowledged_; }
  // Operations whose records have not all been acknowledged yet.
  size_t waiting() const { return tickets_.size(); }

  // --- Operations; each answers through `done` and OnCommandDone, never before it returns ---
  Ticket SetFields(std::span<const model::FieldValue> changes, Origin origin, Done done = {});
  Ticket MoveSlider(int slider, int position, Origin origin, Done done = {});
  Ticket ClickSwitch(int control, int value, Origin origin, Done done = {});
  Ticket SetMix(bool on, Origin origin, Done done = {});
  // The stereo mix switch turned to the other state than the controls show.
  Ticket ToggleMix(Origin origin, Done done = {});
  Ticket SetCharge(bool on, Origin origin, Done done = {});
  Ticket RestoreDefaults(Origin origin, Done done = {});
  // Relative changes, worked out here when they run so that two sent at once both count: each
  // field moves by its `value` from what the controls hold (unacknowledged writes included),
  // kept within what its control takes. A field no control stands for is kInvalidArgs.
  Ticket StepFields(std::span<const model::FieldValue> steps, Origin origin, Done done = {});
  // On/off fields (their control takes 0 and 1) turned to the other state; any other field is
  // kInvalidArgs with FieldError::kNotOnOff.
  Ticket ToggleFields(std::span<const model::FieldValue> fields, Origin origin, Done done = {});
  // The device switches to quick preset `slot` (0 to 5) and its parameters are read back.
  Ticket SelectQuickPreset(size_t slot, Origin origin, Done done = {});
  // The quick preset `step` slots after the active one (before it for a negative step), round
  // the six; from slot 0 when none is active.
  Ticket StepQuickPreset(int step, Origin origin, Done done = {});
  // Quick preset `slot` is overwritten with `setting` under `gbk_name` (at most 10 bytes).
  Ticket ReplaceQuickPreset(size_t slot, const protocol::SettingRecord& setting,
                            std::string gbk_name, Origin origin, Done done = {});
  // A pad (0 to 5) plays `clip` (1 to 36).
  Ticket AssignPad(size_t slot, int clip, Origin origin, Done done = {});
  // A clip (1 to 36) played once.
  Ticket TryListen(int clip, Origin origin, Done done = {});
  // A preset's settings go to the device and onto the controls.
  Ticket ApplyPreset(const protocol::SettingRecord& settings, Origin origin, Done done = {});
  // A firmware write of `image` (1 to 98,304 bytes): progress and its end come as events; the
  // answer comes with its end (kWriteFailed when the device did not confirm it).
  Ticket WriteFirmware(std::span<const uint8_t> image, Origin origin, Done done = {});

  // The effect list's selection (-1 for none): 删除 is enabled only for a user preset, also
  // when the controls come back with the device's values.
  void SelectEffect(int list_selection);
  // The list's selection moved without the user choosing (after a delete): 删除 stays as it is.
  void NoteEffectSelection(int list_selection) { effect_selection_ = list_selection; }
  // The last user preset was deleted: 删除 waits for the next selection.
  void DisableDelete() { model_.DisableDelete(); }

  // --- The preset table and para.bin ---
  PresetBook& presets() { return presets_; }
  const PresetBook& presets() const { return presets_; }
  // Reads para.bin again when another program changed it (OnPresetsChanged(kTable) follows);
  // true when it did.
  bool FollowPresets();
  // Preset `index` of the table, when its name is `gbk_name` (any when empty), applied.
  Ticket ApplyPresetAt(size_t index, std::string_view gbk_name, Origin origin, Done done = {});
  // The controls' Setting record saved as a user preset; OnPresetsChanged(kTable) follows.
  presets::AddResult SavePreset(std::string_view gbk_name, size_t* index,
                                presets::SaveResult* saved);
  presets::DeleteOutcome DeletePreset(size_t index, presets::SaveResult* saved);
  // The good presets of a para.bin-format file added after the user presets; when any was,
  // OnPresetsChanged(kTable) follows.
  ImportReport ImportPresets(const presets::ParaFileContents& contents, presets::SaveResult* saved);

  // --- Firmware from the update service ---
  // Asks the service again about the connected device unless a check of this connection still
  // runs; OnFirmwareChecked answers. False when no service is configured.
  bool CheckFirmwareAgain();
  const update::FirmwareOffer& firmware_offer() const { return firmware_offer_; }
  // The last answer of the check on this connection, without its package (the offer has it).
  const update::FirmwareCheckResult& last_firmware_check() const { return last_check_; }
  // The package on offer written into the device; kInvalidArgs when none is offered.
  Ticket InstallOfferedFirmware(Origin origin, Done done = {});
  // While held, a check that falls due waits, and starts on the release (unless its connection
  // has ended by then). The panel holds it until its window's first frame is painted: loading
  // libcurl takes the dynamic loader's lock, which the window's thread needs as well.
  void HoldFirmwareCheck() { firmware_check_held_ = true; }
  void ReleaseFirmwareCheck();

 private:
  // The absolute changes `steps` stand for, on the controls' values as they are now; false
  // with `refusal` set when one cannot be made.
  bool Targets(std::span<const model::FieldValue> steps, bool toggle,
               std::vector<model::FieldValue>* targets, Answer* refusal) const;
  // As SetFields, within Run of ticket `t`.
  void SetFieldsOf(Ticket t, std::span<const model::FieldValue> changes);

  enum class CommandKind : uint8_t {
    kSetting,
    kAdvanced,
    kTexiao,
    kMix,
    kCharge,
    kTryListen,
    kReplaceQuickPreset
  };
  struct Command {
    explicit Command(CommandKind k) : kind(k) {}
    CommandKind kind;
    protocol::SettingRecord setting{};
    protocol::AdvancedRecord advanced{};
    protocol::TexiaoRecord texiao{};
    int value = 0;  // switch, clip or quick preset slot
    std::string name;
    bool params_after = false;
    std::vector<Ticket> tickets;
  };
  struct Waiting {
    int records = 0;  // records not yet acknowledged
    Done done;
    Answer answer;
  };
  struct Flash {
    // A constructor of its own: clang decides whether std::optional<Flash> can make one before
    // the default member values below are known.
    explicit Flash(Ticket t) : ticket(t) {}
    Ticket ticket = 0;
    std::vector<bool> enabled_before;
    bool confirmed = false;
    // The engine's state and block offset when the write last made headway, and when.
    uint64_t headway = ~uint64_t{0};
    std::chrono::steady_clock::time_point headway_at = std::chrono::steady_clock::now();
    // Why it ends, when that is known before the engine tells of the end.
    std::optional<WriteFailure> failure;
  };
  struct Snapshot {
    protocol::SettingRecord setting;
    protocol::AdvancedRecord advanced;
    protocol::TexiaoRecord texiao;
  };

  // Starts an operation: refused at once (posted) unless the device is ready.
  Ticket Begin(Done done, Origin origin, bool needs_ready);
  // Runs `change` on the model for `ticket`, then announces what changed and answers the
  // ticket when it sent nothing.
  void Run(Ticket ticket, Origin origin, const std::function<void()>& change);
  void Finish(Ticket ticket, Answer answer);
  void AnswerSoon(Ticket ticket, Answer answer);
  void Enqueue(Command command);
  void SchedulePump();
  void Pump();
  void EndInFlight(bool acknowledged);
  void DropAll(Status why);
  template <class Record>
  const Record* Pending(CommandKind kind, Record Command::*member) const;
  Snapshot Take() const;
  void AnnounceFields(const Snapshot& before, Origin origin);
  void AnnounceQuickPreset();
  template <class Fn>
  void Each(Fn fn) {
    for (SessionObserver* o : std::vector<SessionObserver*>(observers_)) fn(*o);
  }
  void ShowDeviceParams();
  // Gives up a firmware write that has made no headway for write_timeout_.
  void WatchWriteHeadway();
  void StartFirmwareCheck();
  void OnFirmwareCheckResult(uint64_t connection, update::FirmwareCheckResult result);
  void ForgetFirmwarePackage();

  // EngineListener.
  void OnEngineNotify(int code, int value) override;
  void OnEngineError(const Error& error) override;
  void OnCommandEnded(uint8_t state, bool acknowledged) override;
  void OnFlashEnded(bool confirmed) override;
  // RuntimeObserver.
  void OnDeviceConnected() override;
  void OnDeviceRemoved() override;
  void OnDeviceOpenFailed(const Error& why) override;
  // PanelEngine: the model's records go into the queue.
  bool ParamsReceived() const override;
  bool FirmwareNewerThan(int level) const override;
  void SendSetting(const protocol::SettingRecord& record) override;
  void SendAdvanced(const protocol::AdvancedRecord& record) override;
  void SendTexiao(const protocol::TexiaoRecord& record) override;
  void SetMixSwitch(int on) override;
  void SetChargeSwitch(int on) override;
  void GetParamsWhenAcknowledged() override;
  // PanelObserver.
  void OnPanelChanged(unsigned changes) override;
  void OnRefreshWanted() override;

  runtime::EventLoop& loop_;
  protocol::TraceSink* trace_;
  runtime::Runtime runtime_;
  model::PanelModel model_;
  PresetBook presets_;
  update::FirmwareOffer firmware_offer_;
  update::FirmwareCheckResult last_check_;
  bool firmware_check_waiting_ = false;
  bool firmware_check_held_ = false;
  bool firmware_check_deferred_ = false;  // fell due while held
  // The check's worker thread; the destructor ends it before anything else goes.
  std::unique_ptr<update::FirmwareCheck> firmware_check_;
  std::vector<SessionObserver*> observers_;

  std::deque<Command> queue_;         // not yet handed to the engine
  std::optional<Command> in_flight_;  // handed to the engine, not yet acknowledged
  uint8_t in_flight_state_ = protocol::kStateIdle;
  std::chrono::steady_clock::time_point in_flight_since_;
  // The engine's state of a command given up on (kNoAnswer) that it still sends again: the
  // next record replaces it.
  uint8_t given_up_state_ = protocol::kStateIdle;
  bool pump_posted_ = false;
  bool last_advanced_queued_ = false;  // the last Advanced record offered went into the queue
  std::map<Ticket, Waiting> tickets_;
  Ticket next_ticket_ = 1;
  Ticket current_ = 0;  // the operation whose model call runs now; 0: none
  std::optional<Flash> flash_;
  std::chrono::milliseconds write_timeout_ = kWriteSilenceTimeout;
  std::vector<uint8_t> pending_image_;  // a firmware write waiting for the engine
  int active_quick_preset_ = -1;
  int effect_selection_ = -1;
  // Quick presets replaced since the device last reported its names: their new names.
  std::array<std::optional<std::string>, protocol::kPresetSlots> renamed_;
  bool cp_serial_seen_ = false;
  bool params_seen_ = false;  // the device's records have come on this connection
  // When the firmware check of this connection starts at the latest (it starts earlier once the
  // records have come); unset: started, or no CP serial yet.
  std::optional<std::chrono::steady_clock::time_point> firmware_check_due_;
  uint64_t acknowledged_ = 0;
  // Set while the object lives: posted tasks that outlive it do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qz3::session
