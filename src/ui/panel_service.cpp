#include "ui/panel_service.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QTimer>
#include <string>

#include "model/record_fields.h"
#include "presets/pads.h"
#include "protocol/firmware_checksum.h"
#include "text/control_chars.h"
#include "text/gbk.h"
#include "update/check_summary.h"

namespace qz3::ui {
namespace {

using protocol::RecordKind;

// How often a waiting command looks at the engine.
constexpr int kPollMs = 10;

QString Utf8(std::string_view gbk) {
  return QString::fromStdString(text::GbkToUtf8(gbk));
}

QByteArray Bytes(std::span<const uint8_t> record) {
  return QByteArray(reinterpret_cast<const char*>(record.data()),
                    static_cast<qsizetype>(record.size()));
}

bool Flashing(uint8_t state) {
  return state >= protocol::kStateUnlockRequest && state <= protocol::kStateUpdateErase;
}

model::Records ToCtl(const PanelRecords& r) {
  return {r.setting, r.advanced, r.texiao};
}

QString Text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// A D-Bus structure of the given fields, in their order.
template <class... Fields>
QDBusArgument& WriteStructure(QDBusArgument& out, const Fields&... fields) {
  out.beginStructure();
  (out << ... << fields);
  out.endStructure();
  return out;
}

template <class... Fields>
const QDBusArgument& ReadStructure(const QDBusArgument& in, Fields&... fields) {
  in.beginStructure();
  (in >> ... >> fields);
  in.endStructure();
  return in;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& out, const PresetItem& item) {
  return WriteStructure(out, item.name, item.builtin, item.setting);
}

const QDBusArgument& operator>>(const QDBusArgument& in, PresetItem& item) {
  return ReadStructure(in, item.name, item.builtin, item.setting);
}

QDBusArgument& operator<<(QDBusArgument& out, const SkippedItem& item) {
  return WriteStructure(out, item.record, item.reason);
}

const QDBusArgument& operator>>(const QDBusArgument& in, SkippedItem& item) {
  return ReadStructure(in, item.record, item.reason);
}

QDBusArgument& operator<<(QDBusArgument& out, const PadItem& item) {
  return WriteStructure(out, item.pad, item.clip, item.caption);
}

const QDBusArgument& operator>>(const QDBusArgument& in, PadItem& item) {
  return ReadStructure(in, item.pad, item.clip, item.caption);
}

PanelService::PanelService(PanelBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {
  qDBusRegisterMetaType<StringMap>();
  qDBusRegisterMetaType<FieldMap>();
  qDBusRegisterMetaType<PresetItem>();
  qDBusRegisterMetaType<PresetList>();
  qDBusRegisterMetaType<SkippedItem>();
  qDBusRegisterMetaType<SkippedList>();
  qDBusRegisterMetaType<PadItem>();
  qDBusRegisterMetaType<PadList>();
  // The slots and signals name the types by these aliases.
  qRegisterMetaType<StringMap>("StringMap");
  qRegisterMetaType<FieldMap>("FieldMap");
  qRegisterMetaType<PresetList>("PresetList");
  qRegisterMetaType<SkippedList>("SkippedList");
  qRegisterMetaType<PadList>("PadList");
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  connect(poll_, &QTimer::timeout, this, &PanelService::CheckWaiting);
}

PanelService::~PanelService() {
  FailWaiting(bus::kErrorNoDevice, QStringLiteral("the panel is ending"));
  write_error_ = QStringLiteral("the panel ended during the firmware write");
  FirmwareWriteEnded(false);
  if (registered_)
    QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(bus::kServicePath));
}

bool PanelService::Register(QString* error) {
  QDBusConnection connection = QDBusConnection::sessionBus();
  registered_ = connection.registerObject(QString::fromLatin1(bus::kServicePath), this,
                                          QDBusConnection::ExportScriptableContents);
  if (!registered_) *error = connection.lastError().message();
  return registered_;
}

StringMap PanelService::Info() const {
  const protocol::DeviceInfo& info = backend_.engine().device_info();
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

void PanelService::Fail(const char* name, const QString& text) {
  sendErrorReply(QString::fromLatin1(name), text);
}

bool PanelService::Ready() {
  const auto& engine = backend_.engine();
  if (!backend_.connected() || !engine.ParamsReceived()) {
    Fail(bus::kErrorNoDevice, backend_.connected()
                                  ? QStringLiteral("the device's parameters have not arrived")
                                  : QStringLiteral("no device connected"));
    return false;
  }
  if (Flashing(engine.state())) {
    Fail(bus::kErrorBusy, QStringLiteral("the panel is writing firmware into the device"));
    return false;
  }
  return true;
}

bool PanelService::IsConnected() {
  return backend_.connected() && backend_.engine().ParamsReceived();
}

StringMap PanelService::GetInfo() {
  // Complete once the device's parameters have arrived, the end of its bring-up.
  if (!IsConnected()) Fail(bus::kErrorNoDevice, QStringLiteral("no device connected"));
  return Info();
}

QByteArray PanelService::GetRecords(QByteArray& advanced, QByteArray& texiao) {
  if (!Ready()) return {};
  const PanelRecords records = backend_.control_records();
  advanced = Bytes(records.advanced);
  texiao = Bytes(records.texiao);
  return Bytes(records.setting);
}

FieldMap PanelService::GetFields() {
  if (!Ready()) return {};
  const PanelRecords records = backend_.control_records();
  FieldMap fields;
  auto add = [&](RecordKind kind, std::span<const uint8_t> record) {
    for (const protocol::FieldSpec& f : protocol::FieldsOf(kind)) {
      for (size_t i = 0; i < f.count; ++i) {
        std::string name(f.name);
        if (f.count > 1) name += "[" + std::to_string(i) + "]";
        fields[QString::fromStdString(name)] = record[f.offset + i];
      }
    }
  };
  add(RecordKind::kSetting, records.setting);
  add(RecordKind::kAdvanced, records.advanced);
  add(RecordKind::kTexiao, records.texiao);
  return fields;
}

void PanelService::SetFields(const FieldMap& fields) {
  // Names and values are checked before anything else, whatever the device's state.
  std::vector<model::Assignment> assignments;
  std::vector<std::string> names;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    const auto a =
        model::ParseAssignment(it.key().toStdString() + "=" + std::to_string(it.value()));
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

  const PanelRecords before = backend_.control_records();
  model::Records after = ToCtl(before);
  for (const auto& a : assignments) model::Apply(a, after);
  // A record the device would refuse is refused here, with the device's error number, and
  // nothing is sent.
  const bool newer = backend_.engine().FirmwareNewerThan(protocol::kExtendedRecordsFirmware);
  const struct {
    RecordKind kind;
    std::span<const uint8_t> record;
    int error;
  } checks[] = {
      {RecordKind::kSetting, after.setting, protocol::ValidateSetting(after.setting)},
      {RecordKind::kAdvanced, after.advanced, protocol::ValidateAdvanced(after.advanced, newer)},
      {RecordKind::kTexiao, after.texiao, protocol::ValidateTexiao(after.texiao)},
  };
  for (const auto& c : checks) {
    if (c.error == 0) continue;
    const std::string field = model::FailingField(c.kind, c.record, c.error);
    Fail(bus::kErrorRefused,
         QString::fromStdString(std::string(protocol::RecordName(c.kind)) + " record refused: " +
                                (field.empty() ? std::string("a field") : field) +
                                " is out of range (error " + std::to_string(c.error) + ")"));
    return;
  }
  std::vector<model::FieldValue> changes;
  for (const auto& a : assignments) changes.push_back({a.kind, a.offset, a.value});
  const model::SetFieldsResult result = backend_.SetFields(changes);
  if (!result.ok()) {
    const std::string& field = names[result.index];
    switch (result.error) {
      case model::FieldError::kNoDevice:
        Fail(bus::kErrorNoDevice, QStringLiteral("no device connected"));
        break;
      case model::FieldError::kNoControl:
        Fail(bus::kErrorInvalidArgs,
             QString::fromStdString(field + ": the panel has no control for this field"));
        break;
      case model::FieldError::kOutOfRange:
        Fail(bus::kErrorRefused,
             QString::fromStdString(field + ": no position of its control stands for " +
                                    std::to_string(assignments[result.index].value)));
        break;
      case model::FieldError::kUnavailable:
      case model::FieldError::kNone:
        Fail(bus::kErrorRefused,
             QString::fromStdString(field + ": the device's firmware lacks this feature"));
        break;
    }
    return;
  }
  AnswerWhenIdle();
}

void PanelService::SetMix(bool on) {
  if (!Ready()) return;
  backend_.SetMix(on);
  AnswerWhenIdle();
}

void PanelService::SetCharge(bool on) {
  if (!Ready()) return;
  backend_.SetCharge(on);
  AnswerWhenIdle();
}

void PanelService::TryListen(int clip) {
  if (clip < 1 || clip > protocol::kClipCount) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("a clip is 1 to 36"));
    return;
  }
  if (!Ready()) return;
  backend_.TryListen(clip);
  AnswerWhenIdle();
}

QString PanelService::GetBattery() {
  return QString::fromStdString(backend_.engine().device_info().batteryText);
}

void PanelService::Show() {
  backend_.ShowWindow();
}

bool PanelService::NothingWriting() {
  if (write_ || !waiting_.empty() || backend_.engine().state() != protocol::kStateIdle) {
    Fail(bus::kErrorBusy, QStringLiteral("a write into the device is under way"));
    return false;
  }
  return true;
}

const presets::PresetEntry* PanelService::PresetAt(uint index, const QString& name) {
  const auto entries = backend_.presets().entries();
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
  if (slot < protocol::kPresetSlots) return true;
  Fail(bus::kErrorInvalidArgs, QStringLiteral("a quick preset slot is 0 to 5"));
  return false;
}

bool PanelService::Saved(const presets::SaveResult& saved) {
  if (saved.ok()) return true;
  Fail(bus::kErrorWriteFailed, Text(std::string(saved.text()) + " " + saved.detail));
  return false;
}

PresetList PanelService::ListPresets() {
  PresetList list;
  const auto entries = backend_.presets().entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    list.append(PresetItem{Utf8(entries[i].NameBytes()), i < presets::kBuiltinCount,
                           Bytes(entries[i].settings)});
  }
  return list;
}

void PanelService::ApplyPreset(uint index, const QString& name) {
  if (!Ready() || !SendablePreset(index, name)) return;
  backend_.ApplyPreset(index);
  AnswerWhenIdle();
}

uint PanelService::SavePreset(const QString& name) {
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
  if (backend_.SavePreset(*gbk, &index, &saved) == presets::AddResult::kTableFull) {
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
  const presets::PresetEntry* entry = PresetAt(index, name);
  if (!entry) return;
  presets::SaveResult saved;
  if (!backend_.DeletePreset(index, &saved)) {
    Fail(bus::kErrorInvalidArgs,
         QStringLiteral("preset %1 is built in and cannot be deleted").arg(index));
    return;
  }
  Saved(saved);
}

QByteArray PanelService::ExportPresets() {
  const std::vector<uint8_t> bytes = presets::EncodeParaFile(backend_.presets().user_entries());
  return Bytes(bytes);
}

uint PanelService::ImportPresets(const QByteArray& data, uint& first, SkippedList& skipped) {
  const presets::ParaFileContents contents = presets::ParseParaFile(
      std::span(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
  if (contents.status != presets::FileStatus::kLoaded) {
    Fail(bus::kErrorInvalidArgs, Text(std::string(presets::FileStatusText(contents.status))));
    return 0;
  }
  presets::SaveResult saved;
  const session::ImportReport report = backend_.ImportPresets(contents, &saved);
  if (!Saved(saved)) return 0;
  first = static_cast<uint>(report.first);
  for (const auto& [record, why] : report.skipped) {
    skipped.append(SkippedItem{static_cast<uint>(record), Text(why)});
  }
  return static_cast<uint>(report.added);
}

QStringList PanelService::ListQuickPresets(uint& active) {
  if (!Ready()) return {};
  QStringList names;
  for (const auto& name : backend_.engine().preset_names()) names.append(Utf8(name.text()));
  active = backend_.control_records().advanced[protocol::advanced::effectState];
  return names;
}

void PanelService::SelectQuickPreset(uint slot) {
  if (!QuickPresetSlot(slot) || !Ready()) return;
  backend_.SelectQuickPreset(slot);
  AnswerWhenIdle();
}

void PanelService::ReplaceQuickPreset(uint slot, uint index, const QString& name) {
  if (!QuickPresetSlot(slot) || !Ready()) return;
  const presets::PresetEntry* entry = SendablePreset(index, name);
  if (!entry) return;
  if (!backend_.ReplaceQuickPreset(slot, *entry)) {
    Fail(bus::kErrorRefused, QStringLiteral("the preset's name is longer than 10 bytes"));
    return;
  }
  AnswerWhenIdle();
}

PadList PanelService::ListPads() {
  if (!Ready()) return {};
  const protocol::TexiaoRecord texiao = backend_.control_records().texiao;
  PadList pads;
  for (size_t slot = 0; slot < presets::kPadCount; ++slot) {
    const int clip = texiao[protocol::texiao::texiaoIdx + slot];
    pads.append(PadItem{Utf8(presets::PadName(slot)), clip, Utf8(presets::ClipCaption(clip))});
  }
  return pads;
}

void PanelService::SetPad(uint slot, uint clip) {
  if (slot >= presets::kPadCount || clip < 1 || clip > static_cast<uint>(presets::kClipCount)) {
    Fail(bus::kErrorInvalidArgs, QStringLiteral("a pad slot is 0 to 5 and a clip 1 to 36"));
    return;
  }
  if (!Ready()) return;
  backend_.AssignPad(slot, static_cast<int>(clip));
  AnswerWhenIdle();
}

QVariantMap PanelService::CheckAnswer() const {
  const update::FirmwareCheckResult& last = backend_.last_firmware_check();
  const update::FirmwarePackage* package = backend_.offered_firmware();
  update::FirmwareCheckResult result;
  result.status = last.status;
  result.url = last.url;
  if (!last.package) {
    result.package = last.package.error();
  } else {
    result.package = package ? std::make_unique<update::FirmwarePackage>(*package) : nullptr;
  }
  const update::CheckSummary s = update::Summarize(result, backend_.engine().device_info(), {});
  QVariantMap map;
  map[QStringLiteral("offered")] = s.offered;
  map[QStringLiteral("outcome")] = Text(s.outcome);
  map[QStringLiteral("problem")] = Text(s.problem);
  map[QStringLiteral("status")] = Text(s.status);
  map[QStringLiteral("currentVersion")] = Text(s.current_version);
  map[QStringLiteral("hardwareVersion")] = Text(s.hardware_version);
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
  if (!backend_.CheckFirmware()) {
    QVariantMap map;
    map[QStringLiteral("offered")] = false;
    map[QStringLiteral("outcome")] =
        QString::fromLatin1(update::OutcomeName(ErrorKind::kCheckNotConfigured));
    return map;
  }
  setDelayedReply(true);
  checks_.push_back(message());
  return {};
}

void PanelService::FirmwareChecked() {
  if (checks_.empty()) return;
  const QVariantMap answer = CheckAnswer();
  for (const QDBusMessage& call : checks_) {
    QDBusConnection::sessionBus().send(call.createReply(QVariant(answer)));
  }
  checks_.clear();
}

void PanelService::InstallFirmware() {
  if (!Ready() || !NothingWriting()) return;
  if (!backend_.InstallFirmware()) {
    Fail(bus::kErrorRefused, QStringLiteral("no new firmware is offered for the device"));
    return;
  }
  setDelayedReply(true);
  write_ = message();
  write_error_.clear();
}

void PanelService::Flash(const QByteArray& image) {
  if (image.isEmpty() || image.size() > qsizetype(update::kFirmwarePackageCapacity)) {
    Fail(bus::kErrorInvalidArgs,
         QStringLiteral("a firmware image has 1 to 98,304 bytes, not %1").arg(image.size()));
    return;
  }
  if (!Ready() || !NothingWriting()) return;
  if (!backend_.WriteFirmware(
          std::span(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())))) {
    Fail(bus::kErrorRefused, QStringLiteral("the image was refused"));
    return;
  }
  setDelayedReply(true);
  write_ = message();
  write_error_.clear();
}

void PanelService::FirmwareWriteEnded(bool confirmed) {
  if (!write_) return;
  const QDBusMessage call = *write_;
  write_.reset();
  if (confirmed) {
    QDBusConnection::sessionBus().send(call.createReply());
    return;
  }
  const QString text = write_error_.isEmpty()
                           ? QStringLiteral("the device did not confirm the new firmware")
                           : write_error_;
  QDBusConnection::sessionBus().send(
      call.createErrorReply(QString::fromLatin1(bus::kErrorWriteFailed), text));
}

void PanelService::AnswerWhenIdle() {
  setDelayedReply(true);
  waiting_.push_back({message(), std::chrono::steady_clock::now() + kServiceAnswerTimeout});
  poll_->start();
  CheckWaiting();
}

void PanelService::CheckWaiting() {
  if (waiting_.empty()) {
    poll_->stop();
    return;
  }
  if (!backend_.connected()) {
    FailWaiting(bus::kErrorWriteFailed,
                QStringLiteral("the device went away before it acknowledged"));
    return;
  }
  if (backend_.engine().state() == protocol::kStateIdle) {
    for (const Waiting& w : waiting_) QDBusConnection::sessionBus().send(w.call.createReply());
    waiting_.clear();
    poll_->stop();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  while (!waiting_.empty() && waiting_.front().deadline <= now) {
    QDBusConnection::sessionBus().send(waiting_.front().call.createErrorReply(
        QString::fromLatin1(bus::kErrorNoAnswer),
        QStringLiteral("the device did not answer in time")));
    waiting_.pop_front();
  }
}

void PanelService::FailWaiting(const char* name, const QString& text) {
  for (const Waiting& w : waiting_) {
    QDBusConnection::sessionBus().send(w.call.createErrorReply(QString::fromLatin1(name), text));
  }
  waiting_.clear();
  if (poll_) poll_->stop();
}

void PanelService::DeviceConnected() {
  emit Connected();
}

void PanelService::DeviceRemoved() {
  FailWaiting(bus::kErrorWriteFailed,
              QStringLiteral("the device went away before it acknowledged"));
  write_error_ = QStringLiteral("the device went away during the firmware write");
  FirmwareWriteEnded(false);
  for (const QDBusMessage& call : checks_) {
    QDBusConnection::sessionBus().send(call.createErrorReply(
        QString::fromLatin1(bus::kErrorNoDevice), QStringLiteral("the device went away")));
  }
  checks_.clear();
  emit Disconnected();
}

void PanelService::EngineError(std::string_view text) {
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // A refusal during a firmware write ends the write: its caller hears it at the end.
  if (write_) write_error_ = message;
  FailWaiting(bus::kErrorInvalidData, message);
}

void PanelService::FirmwareOffer(const QString& version) {
  emit FirmwareOffered(version);
}

void PanelService::EngineNotified(int code, int value) {
  const auto& engine = backend_.engine();
  switch (code) {
    case protocol::kNotifyParams:
      emit ParametersChanged(Bytes(engine.received_setting()), Bytes(engine.received_advanced()),
                             Bytes(engine.received_texiao()));
      break;
    case protocol::kNotifyBattery:
      emit BatteryChanged(QString::fromStdString(engine.device_info().batteryText));
      break;
    case protocol::kNotifyIdentified:
      emit Identified(Info());
      break;
    case protocol::kNotifyOutput:
      if (value == protocol::kOutputProgress) {
        emit Progress(engine.progress(), QStringLiteral("writing"));
      } else if (value == protocol::kOutputTransferDone) {
        emit Progress(100, QStringLiteral("written"));
      } else if (value == protocol::kOutputWriteConfirmed) {
        emit Progress(100, QStringLiteral("confirmed"));
      }
      break;
    default:
      break;
  }
}

}  // namespace qz3::ui
