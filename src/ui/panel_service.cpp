/*
 * Serves the session's device over the session bus. Each method call checks its arguments first
 * and the device's readiness second. It then either answers at once from the control-side model,
 * or starts a session operation and holds the call as a delayed reply until the operation's Answer
 * arrives. As a session observer it turns device events into signals, and through Touch and Flush
 * into one PropertiesChanged per event-loop pass, built by comparing a fresh LiveState snapshot
 * with the one last told. Pending calls wait in replies_ and checks_, and the shared alive_ flag
 * lets callbacks that outlive the object do nothing.
 */
#include "ui/panel_service.h"

#include "panel_adaptor.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QTimer>
#include <optional>
#include <string>

#include "model/control_ids.h"
#include "model/field_catalogue.h"
#include "model/record_fields.h"
#include "model/value_rules.h"
#include "presets/pads.h"
#include "session/answer_codes.h"
#include "session/preset_import.h"
#include "text/control_chars.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "update/check_summary.h"

namespace qz3::ui {
namespace {

using protocol::RecordKind;

// Device identity strings and preset names arrive as GBK bytes and are converted to UTF-8 before
// they go on the bus; batteryText is passed on without this conversion.
QString Utf8(std::string_view gbk) {
  return QString::fromStdString(text::GbkToUtf8(gbk));
}

// Copies the record's bytes into a QByteArray that owns its own buffer, so the bus value does not
// depend on the model's storage afterwards.
QByteArray Bytes(std::span<const uint8_t> record) {
  return QByteArray(reinterpret_cast<const char*>(record.data()),
                    static_cast<qsizetype>(record.size()));
}

using session::Answer;
using session::Origin;
using session::Status;

// The words of an answer that is not done, where the operation has none of its own.
QString DefaultWords(const Answer& answer) {
  // Each status maps to an English text; kRefused carries the answer's number, so number 3 gives
  // "the device would refuse it (error 3)".
  switch (answer.status) {
    case Status::kDone:
    case Status::kNoDevice:
      return QStringLiteral("no device connected");
    case Status::kBusy:
      return QStringLiteral("the panel is writing firmware into the device");
    case Status::kRefused:
      return QStringLiteral("the device would refuse it (error %1)").arg(answer.number);
    case Status::kInvalidArgs:
      return QStringLiteral("invalid arguments");
    case Status::kGone:
      return QStringLiteral("the device went away before it acknowledged");
    case Status::kWriteFailed:
      return QStringLiteral("the device did not confirm the new firmware");
    case Status::kNoAnswer:
      return QStringLiteral("the device did not answer in time");
    case Status::kInvalidData:
      return QStringLiteral("the device reported invalid data");
  }
  // A status outside the listed enumerators yields an empty text.
  return {};
}

QString Text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// "eqGain[2]": a field by name, an element of an array with its index.
QString FieldName(const protocol::FieldSpec& f, size_t i) {
  std::string name(f.name);
  // A field with count 1 keeps its bare name whatever i is; only arrays get the index suffix.
  if (f.count > 1) name += "[" + std::to_string(i) + "]";
  return QString::fromStdString(name);
}

QString OriginName(Origin origin) {
  switch (origin) {
    case Origin::kDevice:
      return QStringLiteral("device");
    case Origin::kWindow:
      return QStringLiteral("window");
    case Origin::kClient:
      return QStringLiteral("client");
    case Origin::kCommandLine:
      return QStringLiteral("command-line");
  }
  return {};
}

// Picks the control-side copy of one record kind; a kind outside the three gives an empty span.
std::span<const uint8_t> ControlRecord(const model::PanelModel& m, RecordKind kind) {
  switch (kind) {
    case RecordKind::kSetting:
      return m.control_setting();
    case RecordKind::kAdvanced:
      return m.control_advanced();
    case RecordKind::kTexiao:
      return m.control_texiao();
  }
  return {};
}

// Every field by name with its value in the control-side copy.
FieldMap AllFields(const model::PanelModel& m) {
  FieldMap fields;
  for (RecordKind kind : {RecordKind::kSetting, RecordKind::kAdvanced, RecordKind::kTexiao}) {
    const std::span<const uint8_t> record = ControlRecord(m, kind);
    for (const protocol::FieldSpec& f : protocol::FieldsOf(kind)) {
      // Each element is one byte at offset + i of its record, so an array of count 7 at offset 10
      // fills name[0] to name[6] from bytes 10 to 16.
      for (size_t i = 0; i < f.count; ++i) fields[FieldName(f, i)] = record[f.offset + i];
    }
  }
  return fields;
}

}  // namespace

PanelService::PanelService(session::Session& session, std::function<void()> show_window,
                           bool updates_configured, QObject* parent)
    : QObject(parent),
      session_(session),
      show_window_(std::move(show_window)),
      updates_configured_(updates_configured) {
  // Registration comes first, ahead of the adaptor and of the first observer callback that could
  // emit a signal.
  bus::RegisterTypes();
  // The generated adaptor: the interface as the XML describes it, served by this object.
  new PanelAdaptor(this);
  session_.AddObserver(this);
}

PanelService::~PanelService() {
  *alive_ = false;
  session_.RemoveObserver(this);
  // Every call still held in replies_ gets an error, so no client is left waiting for an answer
  // that can no longer come.
  FailAll(bus::kErrorNoDevice, QStringLiteral("the panel is ending"));
  // Firmware checks are held apart from replies_, so FailAll does not reach them; they are failed
  // here instead.
  for (const QDBusMessage& call : checks_) {
    QDBusConnection::sessionBus().send(call.createErrorReply(
        QString::fromLatin1(bus::kErrorNoDevice), QStringLiteral("the panel is ending")));
  }
  if (registered_)
    QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(bus::kServicePath));
}

bool PanelService::Register(QString* error) {
  QDBusConnection connection = QDBusConnection::sessionBus();
  // ExportAdaptors exports the PanelAdaptor made in the constructor rather than this object's own
  // slots.
  registered_ = connection.registerObject(QString::fromLatin1(bus::kServicePath), this,
                                          QDBusConnection::ExportAdaptors);
  // error is written only on failure, and must then point to a QString.
  if (!registered_) *error = connection.lastError().message();
  // PropertiesChanged tells what changes from now on.
  told_ = State();
  return registered_;
}

// Reads identity without any readiness check, so with no device the strings are whatever identity
// holds at that moment.
StringMap PanelService::Info() const {
  const protocol::DeviceInfo& info = session_.identity();
  StringMap map;
  map[QStringLiteral("name")] = Utf8(info.name);
  map[QStringLiteral("model")] = Utf8(info.model);
  map[QStringLiteral("manufacturer")] = Utf8(info.manufacturer);
  map[QStringLiteral("serialNumber")] = Utf8(info.serialNumber);
  map[QStringLiteral("firmwareVersion")] = Utf8(info.firmwareVersion);
  map[QStringLiteral("hardwareVersion")] = Utf8(info.hardwareVersion);
  map[QStringLiteral("cpSerial")] = Utf8(info.cpSerial);
  map[QStringLiteral("batteryText")] = QString::fromStdString(info.batteryText);
  return map;
}

// QDBusContext::sendErrorReply marks the current call's reply as delayed and sends the error, so
// whatever the method then returns is dropped; it is only usable while a bus call is being
// handled.
void PanelService::Fail(const char* name, const QString& text) {
  sendErrorReply(QString::fromLatin1(name), text);
}

bool PanelService::Ready() {
  // A firmware write is checked first, so callers hear Busy during a write even if the device
  // would otherwise count as not ready.
  if (session_.writing_firmware()) {
    Fail(bus::kErrorBusy, QStringLiteral("the panel is writing firmware into the device"));
    return false;
  }
  if (!session_.ready()) {
    // Being connected without parameters and not being connected at all give different texts under
    // the same error name.
    Fail(bus::kErrorNoDevice, session_.connected()
                                  ? QStringLiteral("the device's parameters have not arrived")
                                  : QStringLiteral("no device connected"));
    return false;
  }
  return true;
}

void PanelService::ReplyWhenDone(const std::function<void(session::Session::Done)>& start,
                                 AnswerWords words) {
  // setDelayedReply tells Qt not to answer with the method's return value; the reply goes out
  // later through Send, using message(), the call being handled, which is saved in the Reply.
  setDelayedReply(true);
  auto reply = std::make_shared<Reply>(Reply{message()});
  // Kept in replies_ so FailAll can answer it if the service ends first; the callback holds its
  // own shared_ptr, which keeps the Reply alive after Send erases it from the list.
  replies_.push_back(reply);
  // start runs before ReplyWhenDone returns, which is why the callers' start functions may capture
  // locals by reference; this callback may run later, so it takes copies.
  start([this, alive = alive_, reply, words = std::move(words)](const Answer& answer) {
    if (!*alive) return;
    if (answer.ok()) {
      Send(*reply, reply->call.createReply());
      return;
    }
    // The text comes first from the operation's words, then from the last device error when the
    // data was invalid, then from DefaultWords; a kNoAnswer with no words ends as "the device did
    // not answer in time".
    QString text = words ? words(answer) : QString();
    if (text.isEmpty() && answer.status == Status::kInvalidData) text = device_error_;
    if (text.isEmpty()) text = DefaultWords(answer);
    Send(*reply,
         reply->call.createErrorReply(QString::fromLatin1(session::BusError(answer)), text));
  });
}

void PanelService::Send(Reply& reply, const QDBusMessage& message) {
  // The sent flag answers each call at most once when both FailAll and the session's answer reach
  // it.
  if (reply.sent) return;
  reply.sent = true;
  QDBusConnection::sessionBus().send(message);
  // Erasing after each send keeps replies_ down to the calls still waiting.
  std::erase_if(replies_, [](const std::shared_ptr<Reply>& r) { return r->sent; });
}

void PanelService::FailAll(const char* name, const QString& text) {
  // Iterates over a copy, because Send erases from replies_ while the loop runs.
  const std::vector<std::shared_ptr<Reply>> waiting = replies_;
  for (const auto& reply : waiting) {
    Send(*reply, reply->call.createErrorReply(QString::fromLatin1(name), text));
  }
}

bool PanelService::DeviceConnected() const {
  // A device counts as connected only once its parameters have been received, not merely once it
  // is open.
  return session_.connected() && session_.engine().ParamsReceived();
}

bool PanelService::IsConnected() {
  return DeviceConnected();
}

PanelService::LiveState PanelService::State() const {
  LiveState s;
  s.presets_generation = presets_generation_;
  // -1 means no write is under way; during a write the value is the last percent from
  // OnWriteProgress.
  s.firmware_write_progress = session_.writing_firmware() ? write_percent_ : -1;
  s.connected = DeviceConnected();
  // Without a device nothing of one is shown: a status bar never shows the last device's.
  if (!s.connected) return s;
  const protocol::DeviceInfo& info = session_.identity();
  s.name = Utf8(info.name);
  s.model = Utf8(info.model);
  s.serial_number = Utf8(info.serialNumber);
  s.firmware_version = Utf8(info.firmwareVersion);
  s.hardware_version = Utf8(info.hardwareVersion);
  s.battery_millivolts = info.batteryMillivolts;
  // The mix flag is the stereo-mix check box's value in the model, and any nonzero value counts as
  // on.
  s.mix = session_.model().CheckValue(ctl::kStereoMix) != 0;
  s.fields = AllFields(session_.model());
  s.active_quick_preset = session_.model().ActiveQuickPreset();
  for (const std::string& name : session_.QuickPresetNames()) s.quick_presets.append(Utf8(name));
  // FirmwareOffer stays empty while no package is offered.
  if (const update::FirmwarePackage* package = session_.firmware_offer().package()) {
    s.firmware_offer = Utf8(package->newVersion);
  }
  return s;
}

void PanelService::Touch() {
  // Many observer callbacks in one event-loop pass post a single Flush, and later passes post
  // again.
  if (flush_posted_) return;
  flush_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before Flush, so a change made during Flush posts a new pass. The queued call
        // has this object as its context, so Qt drops it if the object is destroyed first.
        flush_posted_ = false;
        Flush();
      },
      Qt::QueuedConnection);
}

void PanelService::Flush() {
  // A property goes into changed only when it differs from told_; with only the battery falling
  // from 4100 to 4080 mV, the signal carries just BatteryMillivolts = 4080.
  const LiveState now = State();
  QVariantMap changed;
  auto note = [&](const char* name, const auto& before, const auto& after) {
    if (before != after) changed[QString::fromLatin1(name)] = QVariant::fromValue(after);
  };
  note("Connected", told_.connected, now.connected);
  note("Name", told_.name, now.name);
  note("Model", told_.model, now.model);
  note("SerialNumber", told_.serial_number, now.serial_number);
  note("FirmwareVersion", told_.firmware_version, now.firmware_version);
  note("HardwareVersion", told_.hardware_version, now.hardware_version);
  note("BatteryMillivolts", told_.battery_millivolts, now.battery_millivolts);
  note("Mix", told_.mix, now.mix);
  note("Fields", told_.fields, now.fields);
  note("ActiveQuickPreset", told_.active_quick_preset, now.active_quick_preset);
  note("QuickPresets", told_.quick_presets, now.quick_presets);
  note("FirmwareOffer", told_.firmware_offer, now.firmware_offer);
  note("FirmwareWriteProgress", told_.firmware_write_progress, now.firmware_write_progress);
  note("PresetsGeneration", told_.presets_generation, now.presets_generation);
  const bool connected_changed = told_.connected != now.connected;
  // told_ is updated even when nothing is sent, so changes seen while unregistered are never
  // replayed later.
  told_ = now;
  if (changed.isEmpty() || !registered_) return;
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(bus::kServicePath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // PropertiesChanged takes the interface name, the changed values and a list of invalidated
  // names, which is empty here because every change carries its value.
  signal.setArguments({QString::fromLatin1(bus::kServiceInterface), changed, QStringList()});
  QDBusConnection::sessionBus().send(signal);
  // The signals of old say the same, when the property has said it.
  if (connected_changed) now.connected ? emit Connected() : emit Disconnected();
}

StringMap PanelService::GetInfo() {
  // Complete once the device's parameters have arrived, the end of its bring-up.
  if (!IsConnected()) Fail(bus::kErrorNoDevice, QStringLiteral("no device connected"));
  // After Fail the returned map is ignored, so the fields reach the caller only when a device is
  // connected.
  return Info();
}

// The setting record is the return value and the other two leave through the reference parameters
// as further outputs of the call; on refusal the references are not set.
QByteArray PanelService::GetRecords(QByteArray& advanced, QByteArray& texiao) {
  if (!Ready()) return {};
  const model::PanelModel& m = session_.model();
  advanced = Bytes(m.control_advanced());
  texiao = Bytes(m.control_texiao());
  return Bytes(m.control_setting());
}

FieldMap PanelService::GetFields() {
  if (!Ready()) return {};
  return AllFields(session_.model());
}

CatalogueList PanelService::GetFieldCatalogue() {
  // With a device, what its firmware has; without one, the newest firmware's ranges.
  const bool connected = DeviceConnected();
  // Without a device the version is never consulted, because has then answers true.
  const std::string firmware = session_.identity().firmwareVersion;
  auto has = [&](int newer_than) {
    // A newer_than of 0 marks a field that every firmware has. A connected device whose firmware
    // is not newer than a field's newer_than makes has false, so that field is reported as
    // unsupported.
    return newer_than == 0 || !connected || protocol::FirmwareNewerThan(firmware, newer_than);
  };
  const bool newer_live = has(model::kLiveVolumeFirmware);
  CatalogueList list;
  for (const model::FieldInfo& f : model::FieldCatalog()) {
    for (size_t i = 0; i < f.spec->count; ++i) {
      QVariantMap item;
      item[QStringLiteral("name")] = FieldName(*f.spec, i);
      item[QStringLiteral("record")] = QString::fromLatin1(protocol::RecordName(f.record));
      item[QStringLiteral("offset")] = uint(f.spec->offset + i);
      item[QStringLiteral("min")] = int(f.spec->min);
      item[QStringLiteral("max")] = int(f.spec->max);
      item[QStringLiteral("step")] = 1;
      item[QStringLiteral("meaning")] = QString::fromUtf8(f.meaning.data(), f.meaning.size());
      item[QStringLiteral("firmwareAbove")] = f.newer_than;
      // supported appears only when a device is connected; without one, firmwareAbove alone tells
      // which firmware a field needs.
      if (connected) item[QStringLiteral("supported")] = has(f.newer_than);
      // The control range depends on newer_live, which is worked out once above for all fields.
      const auto control = model::ControlRangeOf(f.record, f.spec->offset + i, newer_live);
      item[QStringLiteral("control")] = control.has_value();
      if (control) {
        item[QStringLiteral("controlMin")] = control->min;
        item[QStringLiteral("controlMax")] = control->max;
      }
      list.append(item);
    }
  }
  return list;
}

void PanelService::SetFields(const FieldMap& fields) {
  // Names and values are checked before anything else, whatever the device's state.
  std::vector<model::Assignment> assignments;
  std::vector<std::string> names;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    // Each pair is checked by building "name=value" and parsing it, so {"eqGain[2]": 5} becomes
    // "eqGain[2]=5".
    const auto a =
        model::ParseAssignment(it.key().toStdString() + "=" + std::to_string(it.value()));
    // Negative values are refused with the 0 to 255 message even where the parser accepts the
    // text, and the first bad pair ends the call.
    if (!a || it.value() < 0) {
      Fail(bus::kErrorInvalidArgs,
           QString::fromStdString(a ? it.key().toStdString() + ": a value is 0 to 255"
                                    : a.error().context));
      return;
    }
    assignments.push_back(*a);
    names.push_back(it.key().toStdString());
  }
  if (!Ready()) return;

  const model::PanelModel& m = session_.model();
  model::Records after{m.control_setting(), m.control_advanced(), m.control_texiao()};
  // The assignments are applied to a Records value built from the control-side records, so the
  // refusal check judges the records as they would stand after the change.
  for (const auto& a : assignments) model::Apply(a, after);
  // A record the device would refuse is refused here, with the device's error number and the
  // field at fault, and nothing is sent.
  const model::RecordsRefusal refusal = model::RefusalOf(
      after, session_.engine().FirmwareNewerThan(protocol::kExtendedRecordsFirmware));
  if (refusal.error != 0) {
    Fail(bus::kErrorRefused, Text(refusal.text));
    return;
  }
  std::vector<model::FieldValue> changes;
  // Only kind, offset and value go to the session; the names stay here for the error texts.
  for (const auto& a : assignments) changes.push_back({a.kind, a.offset, a.value});
  // Answered when the device has acknowledged the records this change sent.
  ReplyWhenDone(
      [&](session::Session::Done done) {
        session_.SetFields(changes, Origin::kClient, std::move(done));
      },
      [names, assignments](const Answer& answer) -> QString {
        if (answer.field_error == model::FieldError::kNone || answer.index >= names.size()) {
          return {};
        }
        return Text(model::FieldErrorText(answer.field_error, names[answer.index],
                                          assignments[answer.index].value));
      });
}

std::optional<std::vector<model::FieldValue>> PanelService::FieldsNamed(const QStringList& names) {
  // A value of 0 is a placeholder that StepFields overwrites with each step; ToggleFields leaves
  // it as it is.
  std::vector<model::FieldValue> fields;
  for (const QString& name : names) {
    const auto field = model::ParseFieldName(name.toStdString());
    // One unknown name fails the whole call before anything reaches the session.
    if (!field) {
      Fail(bus::kErrorInvalidArgs, Text(field.error().context));
      return std::nullopt;
    }
    fields.push_back({field->kind, field->offset, 0});
  }
  return fields;
}

void PanelService::ChangeRelatively(const std::vector<model::FieldValue>& fields,
                                    const QStringList& names, bool toggle) {
  // Names have already been checked by FieldsNamed, so a bad name is reported even with no device.
  if (!Ready()) return;
  ReplyWhenDone(
      [&](session::Session::Done done) {
        // toggle chooses between the two session operations; both report a bad field by its index
        // into fields, which lines up with names.
        toggle ? session_.ToggleFields(fields, Origin::kClient, std::move(done))
               : session_.StepFields(fields, Origin::kClient, std::move(done));
      },
      [names](const Answer& answer) -> QString {
        if (answer.field_error == model::FieldError::kNone ||
            answer.index >= size_t(names.size())) {
          return {};
        }
        return Text(model::FieldErrorText(answer.field_error,
                                          names[qsizetype(answer.index)].toStdString(), 0));
      });
}

void PanelService::StepFields(const FieldMap& steps) {
  auto fields = FieldsNamed(steps.keys());
  if (!fields) return;
  size_t i = 0;
  // steps.keys() and this loop walk the same map in the same order, so the i-th step lands on the
  // i-th parsed name: {a: 1, b: -2} steps a by 1 and b by -2.
  for (const int step : steps) (*fields)[i++].value = step;
  ChangeRelatively(*fields, steps.keys(), false);
}

void PanelService::ToggleFields(const QStringList& names) {
  if (const auto fields = FieldsNamed(names)) ChangeRelatively(*fields, names, true);
}

void PanelService::SetMix(bool on) {
  if (!Ready()) return;
  ReplyWhenDone([&](auto done) { session_.SetMix(on, Origin::kClient, std::move(done)); });
}

void PanelService::ToggleMix() {
  if (!Ready()) return;
  ReplyWhenDone([&](auto done) { session_.ToggleMix(Origin::kClient, std::move(done)); });
}

void PanelService::SetCharge(bool on) {
  if (!Ready()) return;
  ReplyWhenDone([&](auto done) { session_.SetCharge(on, Origin::kClient, std::move(done)); });
}

void PanelService::TryListen(int clip) {
  // The clip range is checked before readiness, so a bad argument is reported even with no device.
  if (clip < 1 || clip > protocol::kClipCount) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("a clip is 1 to 36"));
    return;
  }
  if (!Ready()) return;
  ReplyWhenDone([&](auto done) { session_.TryListen(clip, Origin::kClient, std::move(done)); });
}

QString PanelService::GetBattery() {
  // No readiness check: with no device the text is whatever identity holds.
  return QString::fromStdString(session_.identity().batteryText);
}

void PanelService::Show() {
  // show_window_ may be empty, in which case Show does nothing.
  if (show_window_) show_window_();
}

bool PanelService::NothingWriting() {
  // Busy both during a firmware write and while the session has an operation that has not
  // finished.
  if (session_.writing_firmware() || !session_.idle()) {
    Fail(bus::kErrorBusy, QStringLiteral("a write into the device is under way"));
    return false;
  }
  return true;
}

const presets::PresetEntry* PanelService::PresetAt(uint index, const QString& name) {
  // The table is brought up to date before the index and name are checked against it.
  session_.FollowPresets();
  const auto entries = session_.presets().table().entries();
  // An index past the end is refused, and the text gives the valid range.
  if (index >= entries.size()) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("no preset has index %1 (the list has 0 to %2)")
                                     .arg(index)
                                     .arg(entries.size() - 1));
    return nullptr;
  }
  const presets::PresetEntry& entry = entries[index];
  const QString actual = Utf8(entry.NameBytes());
  // The list may have changed since the caller read it: act only on the preset it meant.
  if (!name.isEmpty() && name != actual) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("preset %1 is now %2, not %3; the list has changed")
                                     .arg(index)
                                     .arg(actual, name));
    return nullptr;
  }
  // The returned pointer points into the session's preset table.
  return &entry;
}

const presets::PresetEntry* PanelService::SendablePreset(uint index, const QString& name) {
  const presets::PresetEntry* entry = PresetAt(index, name);
  if (!entry) return nullptr;
  // 使用 would send nothing and say nothing, and a quick preset would keep whatever it is
  // given: the caller hears why instead.
  if (const std::string refusal = session::PresetRefusal(*entry, index); !refusal.empty()) {
    Fail(bus::kErrorRefused, Text(refusal));
    return nullptr;
  }
  return entry;
}

bool PanelService::QuickPresetSlot(uint slot) {
  // Slots run from 0 to kPresetSlots - 1.
  if (slot < protocol::kPresetSlots) return true;
  Fail(bus::kErrorInvalidArgs, QStringLiteral("a quick preset slot is 0 to 5"));
  return false;
}

bool PanelService::Saved(const presets::SaveResult& saved) {
  if (saved.ok()) return true;
  // A save failure reports the result's text followed by its detail, joined by a space.
  Fail(bus::kErrorWriteFailed, Text(std::string(saved.text()) + " " + saved.detail));
  return false;
}

PresetList PanelService::ListPresets() {
  session_.FollowPresets();
  PresetList list;
  const auto entries = session_.presets().table().entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Built-in presets come first in the table, so indexes below kBuiltinCount are marked as built
    // in.
    list.append(bus::PresetItem{Utf8(entries[i].NameBytes()), i < presets::kBuiltinCount,
                                Bytes(entries[i].settings)});
  }
  return list;
}

void PanelService::ApplyPreset(uint index, const QString& name) {
  // Readiness comes before the preset check, so with no device the caller hears that rather than a
  // preset error.
  if (!Ready()) return;
  const presets::PresetEntry* entry = SendablePreset(index, name);
  if (!entry) return;
  // The name is copied out as GBK bytes before the session call is started.
  const std::string gbk(entry->NameBytes());
  ReplyWhenDone(
      [&](auto done) { session_.ApplyPresetAt(index, gbk, Origin::kClient, std::move(done)); });
}

uint PanelService::SavePreset(const QString& name) {
  // Three checks run in order: control characters, then conversion to GBK with a valid name, then
  // the device's readiness.
  if (text::HasControlCharacters(name.toStdString())) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("a preset name cannot hold control characters"));
    return 0;
  }
  const std::optional<std::string> gbk = text::Utf8ToGbk(name.toStdString());
  if (!gbk || !presets::IsValidPresetName(*gbk)) {
    Fail(bus::kErrorInvalidArgs,
         QStringLiteral("a preset name has 1 to 10 GBK bytes, a Chinese character taking two"));
    return 0;
  }
  // The effect controls' values are saved: they stand for the device's only while it is there.
  if (!Ready()) return 0;
  size_t index = 0;
  presets::SaveResult saved;
  // On a full table the index means nothing; otherwise the save result decides, and index holds
  // the new preset's place in the list.
  if (session_.SavePreset(*gbk, &index, &saved) == presets::AddResult::kTableFull) {
    Fail(bus::kErrorRefused,
         QStringLiteral("the preset list is full (at most %1 presets of your own): delete one "
                        "you no longer use first")
             .arg(presets::kMaxUserPresets));
    return 0;
  }
  if (!Saved(saved)) return 0;
  return static_cast<uint>(index);
}

void PanelService::DeletePreset(uint index, const QString& name) {
  // Deleting needs no device, since only the preset list is touched.
  const presets::PresetEntry* entry = PresetAt(index, name);
  if (!entry) return;
  presets::SaveResult saved;
  // A deletion that did not happen is reported as a built-in preset.
  if (!session_.DeletePreset(index, &saved).deleted) {
    Fail(bus::kErrorInvalidArgs,
         QStringLiteral("preset %1 is built in and cannot be deleted").arg(index));
    return;
  }
  // Saved sends its own error if writing the list failed; the method returns nothing either way.
  Saved(saved);
}

QByteArray PanelService::ExportPresets() {
  session_.FollowPresets();
  // Only the user's presets are encoded; the built-in ones stay out of the file.
  const std::vector<uint8_t> bytes =
      presets::EncodeParaFile(session_.presets().table().user_entries());
  return Bytes(bytes);
}

uint PanelService::ImportPresets(const QByteArray& data, uint& first, SkippedList& skipped) {
  const presets::ParaFileContents contents = presets::ParseParaFile(
      std::span(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
  // The file is parsed whole before anything is added, so a file that does not load fails with its
  // status text and reaches no session call.
  if (contents.status != presets::FileStatus::kLoaded) {
    Fail(bus::kErrorInvalidArgs, Text(std::string(presets::FileStatusText(contents.status))));
    return 0;
  }
  presets::SaveResult saved;
  const session::ImportReport report = session_.ImportPresets(contents, &saved);
  if (!Saved(saved)) return 0;
  // first is the index of the first preset added, skipped lists each record left out with its
  // reason, and the return value counts the presets added.
  first = static_cast<uint>(report.first);
  for (const auto& [record, why] : report.skipped) {
    skipped.append(bus::SkippedItem{static_cast<uint>(record), Text(why)});
  }
  return static_cast<uint>(report.added);
}

QStringList PanelService::ListQuickPresets(uint& active) {
  if (!Ready()) return {};
  QStringList names;
  for (const std::string& name : session_.QuickPresetNames()) names.append(Utf8(name));
  // The active slot is read straight from the effectState byte of the advanced record.
  active = session_.model().control_advanced()[protocol::advanced::effectState];
  return names;
}

void PanelService::SelectQuickPreset(uint slot) {
  // The slot is checked before readiness, so an out-of-range slot is refused even without a
  // device.
  if (!QuickPresetSlot(slot) || !Ready()) return;
  ReplyWhenDone(
      [&](auto done) { session_.SelectQuickPreset(slot, Origin::kClient, std::move(done)); });
}

void PanelService::StepQuickPreset(int step) {
  // step is not range-checked here.
  if (!Ready()) return;
  ReplyWhenDone(
      [&](auto done) { session_.StepQuickPreset(step, Origin::kClient, std::move(done)); });
}

void PanelService::ReplaceQuickPreset(uint slot, uint index, const QString& name) {
  if (!QuickPresetSlot(slot) || !Ready()) return;
  const presets::PresetEntry* entry = SendablePreset(index, name);
  if (!entry) return;
  // A quick preset slot takes at most kPresetNameMax bytes of name, counted on the GBK bytes.
  if (entry->NameBytes().size() > protocol::kPresetNameMax) {
    Fail(bus::kErrorRefused, QStringLiteral("the preset's name is longer than 10 bytes"));
    return;
  }
  ReplyWhenDone([&](auto done) {
    // entry is read only while start runs, which happens inside this call.
    session_.ReplaceQuickPreset(slot, entry->settings, std::string(entry->NameBytes()),
                                Origin::kClient, std::move(done));
  });
}

PadList PanelService::ListPads() {
  if (!Ready()) return {};
  const protocol::TexiaoRecord& texiao = session_.model().control_texiao();
  PadList pads;
  // Each pad has one byte from texiaoIdx onward, so pad slot 2 reads the byte at texiaoIdx + 2 as
  // its clip.
  for (size_t slot = 0; slot < presets::kPadCount; ++slot) {
    const int clip = texiao[protocol::texiao::texiaoIdx + slot];
    pads.append(bus::PadItem{Utf8(presets::PadName(slot)), clip, Utf8(presets::ClipCaption(clip))});
  }
  return pads;
}

void PanelService::SetPad(uint slot, uint clip) {
  // Slot and clip are both checked before readiness.
  if (slot >= presets::kPadCount || clip < 1 || clip > static_cast<uint>(presets::kClipCount)) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("a pad slot is 0 to 5 and a clip 1 to 36"));
    return;
  }
  if (!Ready()) return;
  ReplyWhenDone([&](auto done) {
    session_.AssignPad(slot, static_cast<int>(clip), Origin::kClient, std::move(done));
  });
}

QVariantMap PanelService::CheckAnswer() const {
  const update::FirmwareCheckResult& last = session_.last_firmware_check();
  const update::FirmwarePackage* package = session_.firmware_offer().package();
  // A fresh result is assembled from the last check's status and url, keeping its error if the
  // check failed; when it succeeded, the package holds a copy of the package offered now, or null.
  update::FirmwareCheckResult result;
  result.status = last.status;
  result.url = last.url;
  if (!last.package) {
    result.package = last.package.error();
  } else {
    result.package = package ? std::make_unique<update::FirmwarePackage>(*package) : nullptr;
  }
  const update::CheckSummary s = update::Summarize(result, session_.identity(), {});
  QVariantMap map;
  map[QStringLiteral("offered")] = s.offered;
  map[QStringLiteral("outcome")] = Text(s.outcome);
  map[QStringLiteral("problem")] = Text(s.problem);
  map[QStringLiteral("status")] = Text(s.status);
  map[QStringLiteral("currentVersion")] = Text(s.current_version);
  map[QStringLiteral("hardwareVersion")] = Text(s.hardware_version);
  // The package details are added only when something is offered.
  if (s.offered) {
    map[QStringLiteral("newVersion")] = Text(s.new_version);
    map[QStringLiteral("description")] = Text(s.description);
    map[QStringLiteral("size")] = s.size;
    map[QStringLiteral("checksum")] = Text(s.checksum);
    map[QStringLiteral("url")] = Text(s.url);
  }
  return map;
}

QVariantMap PanelService::CheckFirmware() {
  if (!Ready()) return {};
  // Without update configuration, or when the session does not start a new check, the call is
  // answered at once with offered false and the not-configured outcome.
  if (!updates_configured_ || !session_.CheckFirmwareAgain()) {
    QVariantMap map;
    map[QStringLiteral("offered")] = false;
    map[QStringLiteral("outcome")] =
        QString::fromLatin1(update::OutcomeName(ErrorKind::kCheckNotConfigured));
    return map;
  }
  // Otherwise the call waits in checks_ until OnFirmwareChecked answers it, or until device
  // removal or destruction fails it.
  setDelayedReply(true);
  checks_.push_back(message());
  return {};
}

void PanelService::OnFirmwareChecked(bool offered) {
  Touch();
  const update::FirmwarePackage* package = session_.firmware_offer().package();
  // FirmwareOffered fires on every check that offers a package, whether or not a bus call asked
  // for it.
  if (offered && package) emit FirmwareOffered(Utf8(package->newVersion));
  if (checks_.empty()) return;
  const QVariantMap answer = CheckAnswer();
  // Every waiting check receives the same answer, which is built once.
  for (const QDBusMessage& call : checks_) {
    QDBusConnection::sessionBus().send(call.createReply(QVariant(answer)));
  }
  checks_.clear();
}

void PanelService::InstallFirmware() {
  // Both checks must pass: a device with its parameters, and no write or other operation under
  // way.
  if (!Ready() || !NothingWriting()) return;
  if (!session_.firmware_offer().button().enabled) {
    Fail(bus::kErrorRefused, QStringLiteral("no new firmware is offered for the device"));
    return;
  }
  // Cleared so that the words after this write come only from errors during it.
  write_error_.clear();
  ReplyWhenDone(
      [&](auto done) { session_.InstallOfferedFirmware(Origin::kClient, std::move(done)); },
      [this](const Answer&) { return WriteWords(); });
}

void PanelService::Flash(const QByteArray& image) {
  // The size is checked before readiness, so an empty image, or one larger than
  // kFirmwarePackageCapacity, is refused with its size in the text.
  if (image.isEmpty() || image.size() > qsizetype(update::kFirmwarePackageCapacity)) {
    Fail(bus::kErrorInvalidArgs,
         QStringLiteral("a firmware image has 1 to 98,304 bytes, not %1").arg(image.size()));
    return;
  }
  if (!Ready() || !NothingWriting()) return;
  write_error_.clear();
  const std::span bytes(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size()));
  ReplyWhenDone([&](auto done) { session_.WriteFirmware(bytes, Origin::kClient, std::move(done)); },
                [this](const Answer&) { return WriteWords(); });
}

QString PanelService::WriteWords() const {
  // A device error during the write comes first, then a lost device; an empty result lets
  // ReplyWhenDone fall back to its own words.
  if (!write_error_.isEmpty()) return write_error_;
  if (!session_.connected())
    return QStringLiteral("the device went away during the firmware write");
  return {};
}

void PanelService::OnOpened() {
  // A newly opened device starts with no progress.
  write_percent_ = 0;
  Touch();
}

void PanelService::OnFieldsChanged(const std::vector<model::FieldValue>& fields,
                                   session::Origin origin) {
  FieldMap changed;
  for (const model::FieldValue& v : fields) {
    for (const protocol::FieldSpec& f : protocol::FieldsOf(v.record)) {
      // A value at f.offset + 3 of an array field is named name[3].
      if (v.field >= f.offset && v.field < f.offset + f.count) {
        changed[FieldName(f, v.field - f.offset)] = v.value;
      }
    }
  }
  // A value that matches no spec is left out, and the signal goes out only when at least one field
  // was named.
  if (!changed.isEmpty()) emit FieldsChanged(changed, OriginName(origin));
  Touch();
}

void PanelService::OnViewChanged(unsigned /*changes*/) {
  Touch();
}

void PanelService::OnActiveQuickPreset(int /*slot*/) {
  Touch();
}

void PanelService::OnPresetsChanged(session::PresetsChange what) {
  // Only changes to the table raise the generation, so clients can tell a changed list from other
  // preset changes and list again.
  if (what == session::PresetsChange::kTable) ++presets_generation_;
  Touch();
}

void PanelService::OnRemoved() {
  // Waiting firmware checks are failed at once when the device goes away.
  for (const QDBusMessage& call : checks_) {
    QDBusConnection::sessionBus().send(call.createErrorReply(
        QString::fromLatin1(bus::kErrorNoDevice), QStringLiteral("the device went away")));
  }
  checks_.clear();
  Touch();
}

void PanelService::OnConnected(const protocol::DeviceInfo& /*identity*/) {
  // Identified carries the same map that GetInfo returns.
  emit Identified(Info());
  Touch();
}

void PanelService::OnDeviceRecords(const protocol::SettingRecord& setting,
                                   const protocol::AdvancedRecord& advanced,
                                   const protocol::TexiaoRecord& texiao) {
  emit ParametersChanged(Bytes(setting), Bytes(advanced), Bytes(texiao));
  Touch();
}

void PanelService::OnBattery(int /*millivolts*/) {
  emit BatteryChanged(QString::fromStdString(session_.identity().batteryText));
  Touch();
}

void PanelService::OnWriteProgress(int percent, session::WriteStage stage) {
  // Any stage other than kTransfer is reported as written.
  emit Progress(percent, stage == session::WriteStage::kTransfer ? QStringLiteral("writing")
                                                                 : QStringLiteral("written"));
  write_percent_ = percent;
  Touch();
}

void PanelService::OnWriteEnded(bool confirmed) {
  // A write that ends unconfirmed emits no final Progress, and write_percent_ returns to 0 either
  // way.
  if (confirmed) emit Progress(100, QStringLiteral("confirmed"));
  write_percent_ = 0;
  Touch();
}

void PanelService::OnDeviceError(const Error& error) {
  // Programs on the bus get the English words, as qz3ctl prints them: the calls that wait for
  // the device hear them (a write that was under way, or the firmware write at its end).
  device_error_ = QString::fromStdString(text::ErrorText(error, text::TextLanguage::kEnglish));
  // The device error is copied into write_error_ only while a firmware write is under way;
  // device_error_ itself serves replies whose status is invalid data.
  if (session_.writing_firmware()) write_error_ = device_error_;
}

}  // namespace qz3::ui
