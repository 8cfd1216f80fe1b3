#include "ui/panel_service.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QTimer>
#include <string>

#include "record_fields.h"
#include "text/gbk.h"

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

ctl::Records ToCtl(const PanelRecords& r) {
  return {r.setting, r.advanced, r.texiao};
}

}  // namespace

PanelService::PanelService(PanelBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {
  qDBusRegisterMetaType<StringMap>();
  qDBusRegisterMetaType<FieldMap>();
  // The slots and signals name the types by these aliases.
  qRegisterMetaType<StringMap>("StringMap");
  qRegisterMetaType<FieldMap>("FieldMap");
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  connect(poll_, &QTimer::timeout, this, &PanelService::CheckWaiting);
}

PanelService::~PanelService() {
  FailWaiting(bus::kErrorNoDevice, QStringLiteral("the panel is ending"));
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
  std::vector<ctl::Assignment> assignments;
  std::vector<std::string> names;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    std::string error;
    const auto a =
        ctl::ParseAssignment(it.key().toStdString() + "=" + std::to_string(it.value()), &error);
    if (!a || it.value() < 0) {
      Fail(bus::kErrorInvalidArgs,
           QString::fromStdString(a ? it.key().toStdString() + ": a value is 0 to 255" : error));
      return;
    }
    assignments.push_back(*a);
    names.push_back(it.key().toStdString());
  }
  if (!Ready()) return;

  const PanelRecords before = backend_.control_records();
  ctl::Records after = ToCtl(before);
  for (const auto& a : assignments) ctl::Apply(a, after);
  // A record the device would refuse is refused here, with the device's error number, and
  // nothing is sent.
  const bool newer = backend_.engine().FirmwareNewerThan(101);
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
    const std::string field = ctl::FailingField(c.kind, c.record, c.error);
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
  if (clip < 1 || clip > 36) {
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
  emit Disconnected();
}

void PanelService::EngineError(std::string_view text) {
  FailWaiting(bus::kErrorInvalidData,
              QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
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
