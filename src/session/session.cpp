/*
 * Drives one device session for every front end. A field or preset request becomes a ticket
 * (Begin), and its change runs against the panel model (Run). The records the model then sends
 * through this class's engine-facing methods are queued as Commands tied to that ticket. Pump
 * sends one command at a time. Its acknowledgement (OnCommandEnded), a timeout (OnTick), an engine
 * error or a new or lost link (DropAll) ends it. A ticket is answered once all its records are
 * acknowledged, or at once when refused. A firmware write takes the engine over through flash_.
 * The preset book and the firmware check hang off the same event flow, and observers hear each
 * outcome.
 */
#include "session/session.h"

#include <algorithm>
#include <utility>

#include "model/control_ids.h"
#include "model/field_catalogue.h"
#include "model/value_rules.h"
#include "presets/pads.h"
#include "protocol/firmware_checksum.h"

namespace qz3::session {
namespace {

// The controls' copy of a record.
std::span<const uint8_t> ControlRecordOf(const model::PanelModel& m, protocol::RecordKind kind) {
  // An unknown kind yields an empty span, which Targets treats as a record with no controllable
  // fields.
  switch (kind) {
    case protocol::RecordKind::kSetting:
      return m.control_setting();
    case protocol::RecordKind::kAdvanced:
      return m.control_advanced();
    case protocol::RecordKind::kTexiao:
      return m.control_texiao();
  }
  return {};
}

using protocol::RecordKind;

// Every field of a record whose value differs between two copies.
template <class Record>
void Diff(RecordKind kind, const Record& before, const Record& after,
          std::vector<model::FieldValue>& out) {
  // Walks after's indices; each differing byte becomes one FieldValue carrying the new value, so
  // the list is in record order.
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i] != after[i]) out.push_back({kind, i, after[i]});
  }
}

}  // namespace

Session::Session(runtime::EventLoop& loop, runtime::EngineTimer& timer, protocol::TraceSink* trace,
                 std::optional<update::UpdateSettings> update)
    : loop_(loop), trace_(trace), runtime_(loop, timer), model_(*this, trace), presets_(trace) {
  // Without update settings firmware_check_ stays null, and StartFirmwareCheck and
  // CheckFirmwareAgain do nothing.
  if (update) {
    // The check writes its "dwError" lines to the debug trace as well.
    update->http.trace = trace;
    firmware_check_ = std::make_unique<update::FirmwareCheck>(std::move(*update));
  }
  presets_.Load();
  runtime_.host().set_observer(this);
  runtime_.set_observer(this);
  if (trace_) runtime_.set_trace(trace_);
  model_.AddObserver(this);
  // No device yet: its controls are off, and the controls show the model's first values.
  model_.DisableDeviceControls();
  model_.LoadControls();
}

Session::~Session() {
  *alive_ = false;
  // Resetting the check first lets its thread end while the session's members still exist; a
  // result it posts meanwhile is dropped through alive_.
  firmware_check_.reset();
  // Observers are detached before Disconnect, so the disconnect does not call back into a session
  // being destroyed.
  runtime_.set_observer(nullptr);
  runtime_.host().set_observer(nullptr);
  runtime_.Disconnect();
}

void Session::AddObserver(SessionObserver* observer) {
  // Adding the same observer twice keeps one entry, so it hears each event once.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Session::RemoveObserver(SessionObserver* observer) {
  std::erase(observers_, observer);
}

bool Session::Open(const std::string& uri) {
  runtime_.set_device_uri(uri);
  return runtime_.ConnectDevice(1);
}

void Session::Close() {
  // Read before Disconnect so it reflects the state before closing; removal events are raised only
  // when a device was open.
  const bool was_open = runtime_.connected();
  runtime_.Disconnect();
  runtime_.host().Reset();
  if (was_open) OnDeviceRemoved();
}

bool Session::ready() const {
  // Ready means connected, parameters received, no firmware write, and the device controls
  // enabled; requests that need it are refused otherwise.
  return runtime_.connected() && runtime_.engine().ParamsReceived() && !flash_ &&
         model_.DeviceControlsEnabled();
}

bool Session::idle() const {
  // Idle needs no queued or in-flight command, no write, no pump waiting on the loop, and the
  // engine itself idle.
  return queue_.empty() && !in_flight_ && !flash_ && !pump_posted_ &&
         runtime_.engine().state() == protocol::kStateIdle;
}

std::vector<std::string> Session::QuickPresetNames() const {
  std::vector<std::string> names;
  for (const auto& n : runtime_.engine().preset_names()) names.emplace_back(n.text());
  // A rename queued by ReplaceQuickPreset overrides the device's name for its slot until the
  // device reports names again or the link changes; names beyond either list keep the device's
  // text.
  for (size_t i = 0; i < names.size() && i < renamed_.size(); ++i) {
    if (renamed_[i]) names[i] = *renamed_[i];
  }
  return names;
}

void Session::SelectEffect(int list_selection) {
  // Kept so ShowDeviceParams can re-enable the controls with the same selection.
  effect_selection_ = list_selection;
  model_.SelectEffect(list_selection);
}

// --- Operations ---

Ticket Session::Begin(Done done, Origin /*origin*/, bool needs_ready) {
  const Ticket ticket = next_ticket_++;
  // Every ticket is registered with no records outstanding; even a refused request gets one and is
  // answered through done on the loop.
  tickets_[ticket] = Waiting{0, std::move(done), {}};
  // kBusy while a firmware write runs, kNoDevice for any other not-ready state.
  if (needs_ready && !ready()) {
    AnswerSoon(ticket, {flash_ ? Status::kBusy : Status::kNoDevice});
    return ticket;
  }
  return ticket;
}

void Session::Run(Ticket ticket, Origin origin, const std::function<void()>& change) {
  const auto it = tickets_.find(ticket);
  // An already answered ticket (records -1) runs no change, so a refused request never touches the
  // model.
  if (it == tickets_.end() || it->second.records < 0) return;
  // The snapshot lets AnnounceFields report just the bytes this change altered.
  const Snapshot before = Take();
  // current_ ties every record the model enqueues during change() to this ticket (see Enqueue).
  current_ = ticket;
  change();
  current_ = 0;
  AnnounceFields(before, origin);
  AnnounceQuickPreset();
  const auto w = tickets_.find(ticket);
  // No records queued leaves nothing to wait for: the ticket answers now with whatever the change
  // stored, ok or a refusal.
  if (w != tickets_.end() && w->second.records == 0) AnswerSoon(ticket, w->second.answer);
}

// Answers on the loop, after the current call has returned; later acknowledgements of the
// operation's records no longer count.
void Session::AnswerSoon(Ticket ticket, Answer answer) {
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return;
  it->second.answer = answer;
  it->second.records = -1;  // answered already; acknowledgements no longer count
  loop_.Post([this, alive = alive_, ticket] {
    // The answer is read again at delivery; a ticket that Finish already took is ignored by Finish
    // itself.
    if (*alive) Finish(ticket, tickets_.count(ticket) ? tickets_[ticket].answer : Answer{});
  });
}

void Session::Finish(Ticket ticket, Answer answer) {
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return;
  Done done = std::move(it->second.done);
  // Erased before done runs, so a callback that looks the ticket up, or starts a new request,
  // finds it gone.
  tickets_.erase(it);
  if (done) done(answer);
  // Observers hear the end of every ticket, refused ones included.
  Each([&](SessionObserver& o) { o.OnCommandDone(ticket, answer); });
}

void Session::SetFieldsOf(Ticket t, std::span<const model::FieldValue> changes) {
  const model::SetFieldsResult r = model_.SetFields(changes);
  if (!r.ok()) {
    Answer a;
    // Only kNoDevice keeps its own status; every other field error becomes invalid arguments, with
    // the error and the failing change's index kept.
    a.status = r.error == model::FieldError::kNoDevice ? Status::kNoDevice : Status::kInvalidArgs;
    a.field_error = r.error;
    a.index = r.index;
    // Stored, not sent: the answer goes out when Run or the last acknowledgement ends the ticket.
    tickets_[t].answer = a;
  }
}

Ticket Session::SetFields(std::span<const model::FieldValue> changes, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] { SetFieldsOf(t, changes); });
  return t;
}

bool Session::Targets(std::span<const model::FieldValue> steps, bool toggle,
                      std::vector<model::FieldValue>* targets, Answer* refusal) const {
  const bool newer_live = runtime_.engine().FirmwareNewerThan(model::kLiveVolumeFirmware);
  for (size_t i = 0; i < steps.size(); ++i) {
    const model::FieldValue& step = steps[i];
    const std::span<const uint8_t> record = ControlRecordOf(model_, step.record);
    // A field past the record's end or without a control range refuses the whole request at that
    // step's index; no target is applied.
    const auto range = step.field < record.size()
                           ? model::ControlRangeOf(step.record, step.field, newer_live)
                           : std::nullopt;
    // A toggle is only allowed on a control whose range is exactly 0 to 1.
    const bool on_off = range && range->min == 0 && range->max == 1;
    if (!range || (toggle && !on_off)) {
      refusal->status = Status::kInvalidArgs;
      refusal->field_error = range ? model::FieldError::kNotOnOff : model::FieldError::kNoControl;
      refusal->index = i;
      return false;
    }
    const int now = record[step.field];
    // For example, a step of +5 on a field at 60 with range 0..63 gives 63; a toggle turns any
    // nonzero value into 0 and 0 into 1.
    const int target =
        toggle ? (now != 0 ? 0 : 1) : std::clamp(now + step.value, range->min, range->max);
    targets->push_back({step.record, step.field, static_cast<uint8_t>(target)});
  }
  return true;
}

Ticket Session::StepFields(std::span<const model::FieldValue> steps, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] {
    std::vector<model::FieldValue> targets;
    // Targets writes its refusal straight into the ticket's answer; nothing is queued, so Run
    // answers at once.
    if (Targets(steps, false, &targets, &tickets_[t].answer)) SetFieldsOf(t, targets);
  });
  return t;
}

Ticket Session::ToggleFields(std::span<const model::FieldValue> fields, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] {
    std::vector<model::FieldValue> targets;
    if (Targets(fields, true, &targets, &tickets_[t].answer)) SetFieldsOf(t, targets);
  });
  return t;
}

Ticket Session::MoveSlider(int slider, int position, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] { model_.MoveSlider(slider, position); });
  return t;
}

Ticket Session::ClickSwitch(int control, int value, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] { model_.ClickSwitch(control, value); });
  return t;
}

Ticket Session::SetMix(bool on, Origin origin, Done done) {
  return ClickSwitch(ctl::kStereoMix, on ? 1 : 0, origin, std::move(done));
}

Ticket Session::ToggleMix(Origin origin, Done done) {
  // Asks for 1 when the model shows the stereo-mix switch off, 0 otherwise.
  return SetMix(model_.CheckValue(ctl::kStereoMix) == 0, origin, std::move(done));
}

Ticket Session::SetCharge(bool on, Origin origin, Done done) {
  return ClickSwitch(ctl::kChargeSwitch, on ? 1 : 0, origin, std::move(done));
}

Ticket Session::RestoreDefaults(Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] { model_.RestoreDefaults(); });
  return t;
}

Ticket Session::SelectQuickPreset(size_t slot, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  // When the device is also not ready, this later AnswerSoon replaces the stored answer, and the
  // caller hears kInvalidArgs once.
  if (slot >= protocol::kPresetSlots) {
    AnswerSoon(t, {Status::kInvalidArgs});
    return t;
  }
  Run(t, origin, [&] { model_.SelectQuickPreset(slot); });
  return t;
}

Ticket Session::StepQuickPreset(int step, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  Run(t, origin, [&] {
    const int slots = static_cast<int>(protocol::kPresetSlots);
    // A negative active preset counts as slot 0. The double modulo wraps both ways: with 4 slots,
    // active 0 and step -1 give ((-1 % 4) + 4) % 4 = 3.
    const int active = std::max(model_.ActiveQuickPreset(), 0);
    model_.SelectQuickPreset(static_cast<size_t>(((active + step) % slots + slots) % slots));
  });
  return t;
}

Ticket Session::ReplaceQuickPreset(size_t slot, const protocol::SettingRecord& setting,
                                   std::string gbk_name, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  // The name is GBK bytes, so kPresetNameMax limits bytes, not characters.
  if (slot >= protocol::kPresetSlots || gbk_name.size() > protocol::kPresetNameMax) {
    AnswerSoon(t, {Status::kInvalidArgs});
    return t;
  }
  if (const int v = protocol::ValidateSetting(setting)) {
    // The validation code v travels in the answer with kRefused.
    AnswerSoon(t, {Status::kRefused, v});
    return t;
  }
  Run(t, origin, [&] {
    // The record and name go straight to the queue without the model; the slot rides in value.
    Command c{CommandKind::kReplaceQuickPreset};
    c.setting = setting;
    c.value = static_cast<int>(slot);
    c.name = gbk_name;
    Enqueue(std::move(c));
  });
  // The new name shows at once once the command is queued; the device's acknowledgement is
  // not waited for. A refused operation (no device ready) renames nothing.
  const auto queued = tickets_.find(t);
  if (queued == tickets_.end() || queued->second.records <= 0) return t;
  renamed_[slot] = std::move(gbk_name);
  Each([](SessionObserver& o) { o.OnPresetsChanged(PresetsChange::kQuickPresetNames); });
  return t;
}

Ticket Session::AssignPad(size_t slot, int clip, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  // Clips count from 1 to kClipCount; pad slots count from 0.
  if (slot >= protocol::texiao::kPads || clip < 1 || clip > presets::kClipCount) {
    AnswerSoon(t, {Status::kInvalidArgs});
    return t;
  }
  Run(t, origin, [&] { model_.AssignPad(slot, clip); });
  return t;
}

Ticket Session::TryListen(int clip, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  if (clip < 1 || clip > presets::kClipCount) {
    AnswerSoon(t, {Status::kInvalidArgs});
    return t;
  }
  Run(t, origin, [&] {
    Command c{CommandKind::kTryListen};
    c.value = clip;
    Enqueue(std::move(c));
  });
  return t;
}

Ticket Session::ApplyPreset(const protocol::SettingRecord& settings, Origin origin, Done done) {
  const Ticket t = Begin(std::move(done), origin, true);
  if (const int v = protocol::ValidateSetting(settings)) {
    AnswerSoon(t, {Status::kRefused, v});
    return t;
  }
  Run(t, origin, [&] { model_.ApplyPreset(settings); });
  return t;
}

Ticket Session::WriteFirmware(std::span<const uint8_t> image, Origin origin, Done done) {
  // The device's parameters are not needed: a write asked for during the bring-up starts once
  // the bring-up has ended.
  const Ticket t = Begin(std::move(done), origin, false);
  if (flash_ || !runtime_.connected()) {
    AnswerSoon(t, {flash_ ? Status::kBusy : Status::kNoDevice});
    return t;
  }
  // An empty or oversized image is refused before any write state is set.
  if (image.empty() || image.size() > protocol::kFirmwareImageMax) {
    AnswerSoon(t, {Status::kInvalidArgs});
    return t;
  }
  // From here flash_ marks the write: ready() turns false, so field requests are refused with
  // kBusy, and ShowDeviceParams leaves the controls off.
  flash_.emplace(t);
  // Restored by OnFlashEnded if the write fails.
  flash_->enabled_before = model_.EnabledControls();
  firmware_offer_.FlashingStarted();
  // A single pseudo-record that EndInFlight never counts down; OnFlashEnded or DropAll answers the
  // ticket.
  tickets_[t].records = 1;  // answered by the write's end
  model_.DisableDeviceControls();
  // Records still waiting go first; the write starts once the engine is free.
  pending_image_.assign(image.begin(), image.end());
  SchedulePump();
  return t;
}

// --- Presets ---

Ticket Session::ApplyPresetAt(size_t index, std::string_view gbk_name, Origin origin, Done done) {
  // Rereading first makes index refer to the table as it is on disk now.
  FollowPresets();
  const presets::PresetEntry* entry = presets_.table().Find(static_cast<long>(index));
  // A non-empty gbk_name must match the entry's name bytes, so an index that now names a different
  // preset is refused.
  if (!entry || (!gbk_name.empty() && entry->NameBytes() != gbk_name)) {
    const Ticket t = Begin(std::move(done), origin, false);
    AnswerSoon(t, {Status::kInvalidArgs});
    return t;
  }
  // Observers hear the choice before ApplyPreset, even when that then refuses (not ready, or
  // invalid settings).
  Each([&](SessionObserver& o) { o.OnPresetChosen(index); });
  return ApplyPreset(entry->settings, origin, std::move(done));
}

bool Session::FollowPresets() {
  if (!presets_.Follow()) return false;
  Each([](SessionObserver& o) { o.OnPresetsChanged(PresetsChange::kTable); });
  return true;
}

presets::AddResult Session::SavePreset(std::string_view gbk_name, size_t* index,
                                       presets::SaveResult* saved) {
  // Following here lets observers hear of another program's rewrite even when the save itself adds
  // nothing.
  const bool followed = presets_.Follow();
  const presets::AddResult result = presets_.Save(model_.control_setting(), gbk_name, index, saved);
  if (followed || result == presets::AddResult::kAdded) {
    Each([](SessionObserver& o) { o.OnPresetsChanged(PresetsChange::kTable); });
  }
  return result;
}

presets::DeleteOutcome Session::DeletePreset(size_t index, presets::SaveResult* saved) {
  FollowPresets();
  const presets::DeleteOutcome outcome = presets_.Delete(index, saved);
  if (outcome.deleted) {
    // Deletion is announced with its outcome before the general table change.
    Each([&](SessionObserver& o) { o.OnPresetDeleted(index, outcome); });
    Each([](SessionObserver& o) { o.OnPresetsChanged(PresetsChange::kTable); });
  }
  return outcome;
}

ImportReport Session::ImportPresets(const presets::ParaFileContents& contents,
                                    presets::SaveResult* saved) {
  const bool followed = presets_.Follow();
  ImportReport report = presets_.Import(contents, saved);
  if (followed || report.added > 0) {
    Each([](SessionObserver& o) { o.OnPresetsChanged(PresetsChange::kTable); });
  }
  return report;
}

// --- Firmware from the update service ---

void Session::StartFirmwareCheck() {
  if (!firmware_check_) return;
  // While held, a start is only remembered; ReleaseFirmwareCheck makes it.
  if (firmware_check_held_) {
    firmware_check_deferred_ = true;
    return;
  }
  // Once per connection: a second CP serial on the same connection finds the check started.
  firmware_check_waiting_ |= firmware_check_->Start(
      runtime_.engine().device_info(), firmware_offer_.generation(),
      [this, alive = alive_](uint64_t connection, update::FirmwareCheckResult result) {
        // On the check's thread: hand the result over and return; the destructor may be
        // waiting for this thread.
        auto handed = std::make_shared<update::FirmwareCheckResult>(std::move(result));
        loop_.Post([this, alive, connection, handed] {
          if (*alive) OnFirmwareCheckResult(connection, std::move(*handed));
        });
      });
}

void Session::OnFirmwareCheckResult(uint64_t connection, update::FirmwareCheckResult result) {
  // The answer of a connection that has ended is never offered to the next one.
  if (connection != firmware_offer_.generation()) return;
  firmware_check_waiting_ = false;
  if (result.package) {
    last_check_.package = std::unique_ptr<update::FirmwarePackage>();
  } else {
    last_check_.package = result.package.error();
  }
  last_check_.status = result.status;
  last_check_.url = result.url;
  last_check_.checksum = result.checksum;
  // Accept's verdict is what observers hear as offered.
  const bool offered = firmware_offer_.Accept(connection, std::move(result));
  Each([&](SessionObserver& o) { o.OnFirmwareChecked(offered); });
}

void Session::ReleaseFirmwareCheck() {
  firmware_check_held_ = false;
  // exchange clears the deferral before starting, so one release makes at most one start.
  if (std::exchange(firmware_check_deferred_, false)) StartFirmwareCheck();
}

void Session::ForgetFirmwarePackage() {
  if (firmware_check_) firmware_check_->Reset();
  // Clearing the waiting and deferred flags lets the next connection's CP serial start a check
  // afresh.
  firmware_check_waiting_ = false;
  firmware_check_deferred_ = false;
  firmware_offer_.NewConnection();
}

bool Session::CheckFirmwareAgain() {
  if (!firmware_check_) return false;
  // While a check still waits, no second one starts; the true result only says that a check
  // exists.
  if (!firmware_check_waiting_) {
    // Allows one more check on this connection; its answer is taken like the first one's.
    firmware_check_->Reset();
    StartFirmwareCheck();
  }
  return true;
}

Ticket Session::InstallOfferedFirmware(Origin origin, Done done) {
  // kBusy during a write; otherwise kInvalidArgs when nothing is offered.
  if (!firmware_offer_.button().enabled || flash_) {
    const Ticket t = Begin(std::move(done), origin, false);
    AnswerSoon(t, {flash_ ? Status::kBusy : Status::kInvalidArgs});
    return t;
  }
  return WriteFirmware(firmware_offer_.image(), origin, std::move(done));
}

// --- The queue ---

void Session::Enqueue(Command command) {
  // Outside Run current_ is 0: the record belongs to no ticket and nothing waits for it.
  if (current_ != 0) {
    command.tickets.push_back(current_);
    // Each record adds one to its ticket's count; EndInFlight counts down on each acknowledgement
    // and answers at zero.
    ++tickets_[current_].records;
  }
  // Every record offered goes, in order: a slider dragged over three positions sends three.
  queue_.push_back(std::move(command));
  SchedulePump();
}

void Session::SchedulePump() {
  // At most one pump waits on the loop; further requests fold into it.
  if (pump_posted_) return;
  pump_posted_ = true;
  loop_.Post([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before Pump, so a Pump that schedules again posts a new one.
    pump_posted_ = false;
    Pump();
  });
}

void Session::Pump() {
  protocol::mfi& engine = runtime_.engine();
  // After a timeout the engine may still sit in the given-up command's state; that state counts as
  // free only while more records wait.
  const bool free = engine.state() == protocol::kStateIdle ||
                    (engine.state() == given_up_state_ && !queue_.empty());
  // One command in flight at a time, and nothing is sent before the device's parameters have
  // arrived.
  if (in_flight_ || !runtime_.connected() || !engine.ParamsReceived() || !free) return;
  given_up_state_ = protocol::kStateIdle;
  // The firmware image starts only once the queue is empty, so records offered before the write go
  // first.
  if (queue_.empty()) {
    if (flash_ && !pending_image_.empty()) {
      // Moving the image out empties pending_image_, which WatchWriteHeadway reads as the write
      // having started.
      const std::vector<uint8_t> image = std::move(pending_image_);
      pending_image_.clear();
      if (!engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0)) {
        // An engine that will not start the write ends it at once as failed.
        OnFlashEnded(false);
      }
    }
    return;
  }
  Command c = std::move(queue_.front());
  queue_.pop_front();
  int refused = 0;
  switch (c.kind) {
    case CommandKind::kSetting:
      // Record sends return nonzero on refusal; for the boolean engine calls, failure becomes -1.
      refused = engine.SendSetting(c.setting);
      // The engine state whose end acknowledges this command (matched in OnCommandEnded).
      in_flight_state_ = protocol::kStateSetPara;
      break;
    case CommandKind::kAdvanced:
      refused = engine.SendAdvanced(c.advanced);
      in_flight_state_ = protocol::kStateSetAdvanced;
      break;
    case CommandKind::kTexiao:
      refused = engine.SendTexiao(c.texiao);
      in_flight_state_ = protocol::kStateSetTexiao;
      break;
    case CommandKind::kMix:
      refused = engine.SetMixSwitch(c.value) ? 0 : -1;
      in_flight_state_ = protocol::kStateSetMix;
      break;
    case CommandKind::kCharge:
      refused = engine.SetChargeSwitch(c.value) ? 0 : -1;
      in_flight_state_ = protocol::kStateSetCharge;
      break;
    case CommandKind::kTryListen:
      refused = engine.TryListen(c.value) ? 0 : -1;
      in_flight_state_ = protocol::kStateTryListen;
      break;
    case CommandKind::kReplaceQuickPreset: {
      // The GBK name goes as raw bytes.
      const auto* bytes = reinterpret_cast<const uint8_t*>(c.name.data());
      refused =
          engine.ReplaceQuickPreset(c.setting, std::span(bytes, c.name.size()), c.value) ? 0 : -1;
      in_flight_state_ = protocol::kStateSetRepPara;
      break;
    }
  }
  if (refused != 0) {
    // A refusal answers every ticket of the command, and the pump moves on to the next.
    for (const Ticket t : c.tickets) AnswerSoon(t, {Status::kRefused, refused});
    SchedulePump();
    return;
  }
  // params_after, set by GetParamsWhenAcknowledged, asks the engine to fetch the device's
  // parameters once this command is acknowledged.
  if (c.params_after) engine.GetParamsWhenAcknowledged();
  in_flight_ = std::move(c);
  in_flight_since_ = std::chrono::steady_clock::now();
}

void Session::OnTick() {
  runtime_.OnTick();
  WatchWriteHeadway();
  // A check that was put off for missing parameters starts once its wait has run out.
  if (firmware_check_due_ && std::chrono::steady_clock::now() >= *firmware_check_due_) {
    firmware_check_due_.reset();
    StartFirmwareCheck();
  }
  if (!in_flight_ ||
      std::chrono::steady_clock::now() - in_flight_since_ < kAcknowledgementTimeout) {
    return;
  }
  // The device has not acknowledged in time: the operations waiting for it are told, and the
  // next record, if any, takes its place in the engine.
  const Command c = std::move(*in_flight_);
  in_flight_.reset();
  given_up_state_ = in_flight_state_;
  // Answered kNoAnswer; a late acknowledgement no longer matches in OnCommandEnded, since nothing
  // is in flight.
  for (const Ticket t : c.tickets) AnswerSoon(t, {Status::kNoAnswer});
  SchedulePump();
}

void Session::WatchWriteHeadway() {
  if (!flash_) return;
  const protocol::mfi& engine = runtime_.engine();
  // The engine state fills the high 32 bits and the sent offset the low ones, or all ones while
  // the image still waits; state 5 at offset 0x400 gives 0x0000000500000400. Any change restarts
  // the timer.
  const uint64_t headway =
      (uint64_t{engine.state()} << 32) |
      static_cast<uint32_t>(pending_image_.empty() ? engine.sent_offset() : -1);
  const auto now = std::chrono::steady_clock::now();
  if (headway != flash_->headway) {
    flash_->headway = headway;
    flash_->headway_at = now;
    return;
  }
  // Only a headway unchanged for write_timeout_ ends the write.
  if (now - flash_->headway_at < write_timeout_) return;
  // The device has left the same step or block unanswered all this time. The write ends, and
  // the link starts again, which stops the engine sending it: the device's identification and
  // parameters follow as after any bring-up.
  flash_->failure = WriteFailure::kNoHeadway;
  pending_image_.clear();
  runtime_.host().Start(2);
  OnFlashEnded(false);
}

void Session::EndInFlight(bool acknowledged) {
  if (!in_flight_) return;
  Command c = std::move(*in_flight_);
  in_flight_.reset();
  if (!acknowledged) {
    // Replaced before the device took it (a new bring-up): it goes again, first.
    queue_.push_front(std::move(c));
    return;
  }
  // Counts every acknowledged command.
  ++acknowledged_;
  for (const Ticket t : c.tickets) {
    const auto it = tickets_.find(t);
    // Tickets already answered (refused, timed out) or gone are not counted down.
    if (it == tickets_.end() || it->second.records < 0) continue;
    if (--it->second.records == 0) Finish(t, it->second.answer);
  }
}

void Session::DropAll(Status why) {
  // Collected first because Finish erases from tickets_ and runs callbacks that may add tickets;
  // answered tickets (records -1) keep their posted answer.
  std::vector<Ticket> waiting;
  for (auto& [ticket, w] : tickets_) {
    if (w.records >= 0) waiting.push_back(ticket);
  }
  queue_.clear();
  in_flight_.reset();
  pending_image_.clear();
  for (const Ticket t : waiting) {
    const auto it = tickets_.find(t);
    if (it == tickets_.end()) continue;
    Answer a = it->second.answer;
    // A stored failure is kept; only an ok answer becomes why.
    if (a.ok()) a.status = why;
    Finish(t, a);
  }
}

template <class Record>
const Record* Session::Pending(CommandKind kind, Record Command::*member) const {
  // The newest queued record of the kind wins, searched from the back, then the in-flight one;
  // null when neither exists.
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    if (it->kind == kind) return &((*it).*member);
  }
  if (in_flight_ && in_flight_->kind == kind) return &((*in_flight_).*member);
  return nullptr;
}

// --- Events ---

Session::Snapshot Session::Take() const {
  return {model_.control_setting(), model_.control_advanced(), model_.control_texiao()};
}

void Session::AnnounceFields(const Snapshot& before, Origin origin) {
  std::vector<model::FieldValue> fields;
  Diff(RecordKind::kSetting, before.setting, model_.control_setting(), fields);
  Diff(RecordKind::kAdvanced, before.advanced, model_.control_advanced(), fields);
  Diff(RecordKind::kTexiao, before.texiao, model_.control_texiao(), fields);
  if (fields.empty()) return;
  Each([&](SessionObserver& o) { o.OnFieldsChanged(fields, origin); });
}

void Session::AnnounceQuickPreset() {
  const int active = model_.ActiveQuickPreset();
  // Observers hear the active quick preset only when it changed.
  if (active == active_quick_preset_) return;
  active_quick_preset_ = active;
  Each([&](SessionObserver& o) { o.OnActiveQuickPreset(active); });
}

void Session::ShowDeviceParams() {
  const protocol::mfi& engine = runtime_.engine();
  // A record that waits to be sent or acknowledged is what the device will hold next: a report
  // that predates it does not take it back.
  const auto* setting = Pending(CommandKind::kSetting, &Command::setting);
  const auto* advanced = Pending(CommandKind::kAdvanced, &Command::advanced);
  const auto* texiao = Pending(CommandKind::kTexiao, &Command::texiao);
  const Snapshot before = Take();
  model_.TraceDeviceRecords(engine.received_setting(), engine.received_advanced(),
                            engine.received_texiao());
  // Controls come on with the device's first parameters, but never during a write.
  if (!model_.DeviceControlsEnabled() && !flash_) model_.EnableDeviceControls(effect_selection_);
  model_.ShowDeviceRecords(setting ? *setting : engine.received_setting(),
                           advanced ? *advanced : engine.received_advanced(),
                           texiao ? *texiao : engine.received_texiao());
  AnnounceFields(before, Origin::kDevice);
  AnnounceQuickPreset();
}

void Session::OnEngineNotify(int code, int value) {
  const protocol::mfi& engine = runtime_.engine();
  switch (code) {
    case protocol::kNotifyIdentified:
      // A new identification resets the per-connection flags, so the firmware check waits again
      // for both the CP serial and the parameters.
      cp_serial_seen_ = false;
      params_seen_ = false;
      firmware_check_due_.reset();
      model_.OnIdentified();
      Each([&](SessionObserver& o) { o.OnConnected(engine.device_info()); });
      break;
    case protocol::kNotifyCpSerial:
      cp_serial_seen_ = true;
      // The check (libcurl, TLS and a request, on a thread of its own) waits until the device's
      // values are on the controls, or a while where they never come.
      if (params_seen_) {
        StartFirmwareCheck();
      } else {
        // OnTick starts the check when this deadline passes without parameters.
        firmware_check_due_ = std::chrono::steady_clock::now() + kFirmwareCheckWait;
      }
      break;
    case protocol::kNotifyBattery:
      Each([&](SessionObserver& o) { o.OnBattery(engine.device_info().batteryMillivolts); });
      break;
    case protocol::kNotifyParams:
      ShowDeviceParams();
      Each([&](SessionObserver& o) {
        o.OnDeviceRecords(engine.received_setting(), engine.received_advanced(),
                          engine.received_texiao());
      });
      // Parameters can unblock Pump, which waits for ParamsReceived.
      SchedulePump();
      params_seen_ = true;
      // A check waiting for parameters starts now instead of at its deadline.
      if (firmware_check_due_) {
        firmware_check_due_.reset();
        StartFirmwareCheck();
      }
      break;
    case protocol::kNotifyPresetNames:
      // Names reported by the device replace every local rename.
      renamed_ = {};
      Each([](SessionObserver& o) { o.OnPresetsChanged(PresetsChange::kQuickPresetNames); });
      break;
    case protocol::kNotifyOutput:
      if (value == protocol::kOutputProgress) {
        Each([&](SessionObserver& o) {
          o.OnWriteProgress(engine.progress(), WriteStage::kTransfer);
        });
      } else if (value == protocol::kOutputTransferDone) {
        Each([](SessionObserver& o) { o.OnWriteProgress(100, WriteStage::kWaitingForWrite); });
      } else if (value == protocol::kOutputWriteConfirmed && flash_) {
        flash_->confirmed = true;
      }
      break;
    default:
      break;
  }
}

void Session::OnEngineError(const Error& error) {
  // The engine stops waiting for the record it was sending: its operations end with the error
  // (the device may have taken the record; it is not sent again).
  if (in_flight_ && !flash_) {
    const Command c = std::move(*in_flight_);
    in_flight_.reset();
    // Answered kInvalidData, and the pump moves on to the next record.
    for (const Ticket t : c.tickets) AnswerSoon(t, {Status::kInvalidData});
    SchedulePump();
  }
  // Only these four step errors mark kStepRefused; a failed write with no failure set is reported
  // as kImageRefused.
  if (flash_ &&
      (error.kind == ErrorKind::kUpdateStartFailed || error.kind == ErrorKind::kEraseFailed ||
       error.kind == ErrorKind::kUnlockFailed || error.kind == ErrorKind::kSelectAreaFailed)) {
    flash_->failure = WriteFailure::kStepRefused;
  }
  Each([&](SessionObserver& o) { o.OnDeviceError(error); });
}

void Session::OnCommandEnded(uint8_t state, bool acknowledged) {
  // Only the end of the state the in-flight command set counts; the end of any other state just
  // pumps again.
  if (in_flight_ && state == in_flight_state_) EndInFlight(acknowledged);
  SchedulePump();
}

void Session::OnFlashEnded(bool confirmed) {
  if (!flash_) return;
  const Flash flash = std::move(*flash_);
  // Cleared before observers run, so ready() and idle() already see the write over.
  flash_.reset();
  if (!confirmed) {
    model_.RestoreEnabled(flash.enabled_before);
    firmware_offer_.FlashingFailed();
    const WriteFailure why = flash.failure.value_or(WriteFailure::kImageRefused);
    Each([why](SessionObserver& o) { o.OnWriteFailed(why); });
  }
  Each([&](SessionObserver& o) { o.OnWriteEnded(confirmed); });
  // The ticket may already have been answered and erased.
  if (const auto it = tickets_.find(flash.ticket); it != tickets_.end()) {
    Finish(flash.ticket, {confirmed ? Status::kDone : Status::kWriteFailed});
  }
  if (confirmed) {
    // The device restarts with its new firmware: the link starts again, and its identification
    // and parameters bring the controls back.
    loop_.Post([this, alive = alive_] {
      // Skipped when the session is gone or the link closed in the meantime.
      if (!*alive || !runtime_.connected()) return;
      // A new link: the firmware check asks about the device as it comes back.
      ForgetFirmwarePackage();
      runtime_.host().Start(2);
    });
  }
}

void Session::OnDeviceConnected() {
  // A new connection ends every open ticket with kGone, unless it already holds a failure, and
  // clears quick preset renames.
  DropAll(Status::kGone);
  ForgetFirmwarePackage();
  renamed_ = {};
  Each([](SessionObserver& o) { o.OnOpened(); });
}

void Session::OnDeviceRemoved() {
  cp_serial_seen_ = false;
  params_seen_ = false;
  firmware_check_due_.reset();
  firmware_check_deferred_ = false;
  const bool was_writing = flash_.has_value();
  // A write in progress ends first as failed with kDeviceRemoved, restoring the controls before
  // the model drops the device.
  if (was_writing) {
    flash_->failure = WriteFailure::kDeviceRemoved;
    OnFlashEnded(false);
  }
  // The snapshot lets observers hear the fields that the removal resets.
  const Snapshot before = Take();
  model_.OnDeviceRemoved();
  renamed_ = {};
  DropAll(Status::kGone);
  ForgetFirmwarePackage();
  AnnounceFields(before, Origin::kDevice);
  AnnounceQuickPreset();
  Each([](SessionObserver& o) { o.OnRemoved(); });
}

void Session::OnDeviceOpenFailed(const Error& why) {
  Each([&](SessionObserver& o) { o.OnOpenFailed(why); });
}

// --- The model's engine ---

bool Session::ParamsReceived() const {
  return runtime_.engine().ParamsReceived();
}

bool Session::FirmwareNewerThan(int level) const {
  return runtime_.engine().FirmwareNewerThan(level);
}

void Session::SendSetting(const protocol::SettingRecord& record) {
  // Invalid records never reach the queue; inside Run the refusal lands in the ticket's answer,
  // outside it nothing is answered.
  if (const int v = protocol::ValidateSetting(record)) {
    if (current_) tickets_[current_].answer = {Status::kRefused, v};
    return;
  }
  Command c{CommandKind::kSetting};
  c.setting = record;
  Enqueue(std::move(c));
}

void Session::SendAdvanced(const protocol::AdvancedRecord& record) {
  const bool extended = FirmwareNewerThan(protocol::kExtendedRecordsFirmware);
  // Records whether this Advanced record was queued, for GetParamsWhenAcknowledged.
  last_advanced_queued_ = false;
  if (const int v = protocol::ValidateAdvanced(record, extended)) {
    if (current_) tickets_[current_].answer = {Status::kRefused, v};
    return;
  }
  last_advanced_queued_ = true;
  Command c{CommandKind::kAdvanced};
  c.advanced = record;
  Enqueue(std::move(c));
}

void Session::SendTexiao(const protocol::TexiaoRecord& record) {
  if (const int v = protocol::ValidateTexiao(record)) {
    if (current_) tickets_[current_].answer = {Status::kRefused, v};
    return;
  }
  Command c{CommandKind::kTexiao};
  c.texiao = record;
  Enqueue(std::move(c));
}

void Session::SetMixSwitch(int on) {
  Command c{CommandKind::kMix};
  c.value = on;
  Enqueue(std::move(c));
}

void Session::SetChargeSwitch(int on) {
  Command c{CommandKind::kCharge};
  c.value = on;
  Enqueue(std::move(c));
}

void Session::GetParamsWhenAcknowledged() {
  // The model asks right after offering the Advanced record of another quick preset.
  if (last_advanced_queued_ && !queue_.empty()) queue_.back().params_after = true;
}

void Session::OnPanelChanged(unsigned changes) {
  Each([&](SessionObserver& o) { o.OnViewChanged(changes); });
}

void Session::OnRefreshWanted() {
  // Posted to the loop, so the refresh runs after the model call that asked for it has returned.
  loop_.Post([this, alive = alive_] {
    if (!*alive) return;
    const Snapshot before = Take();
    model_.Refresh();
    AnnounceFields(before, Origin::kDevice);
  });
}

}  // namespace qz3::session
