#include "panel_client.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <iostream>
#include <thread>

#include "device_session.h"
#include "flash_runner.h"
#include "panel_proxy.h"
#include "panel_reply.h"
#include "protocol/firmware_checksum.h"
#include "runtime/panel_bus.h"
#include "session/answer_codes.h"
#include "text/gbk.h"

namespace qz3::ctl {

using model::Records;
using session::ImportReport;
using update::CheckSummary;

namespace {

using bus::FieldMap;
using bus::StringMap;

// How long a firmware check through the panel may take: the query, and two downloads.
constexpr auto kCheckTimeout = std::chrono::minutes(3);

// The panel may hold its name a moment before its object is there (it is starting).
constexpr auto kStartingRetry = std::chrono::milliseconds(50);

template <size_t N>
void CopyRecord(const QByteArray& bytes, std::array<uint8_t, N>& record) {
  record.fill(0);
  std::copy_n(bytes.begin(), std::min<size_t>(N, static_cast<size_t>(bytes.size())),
              record.begin());
}

protocol::DeviceInfo FromMap(const StringMap& map) {
  auto gbk = [&](const char* key) {
    return text::Utf8ToGbkLossy(map.value(QString::fromLatin1(key)).toStdString());
  };
  protocol::DeviceInfo info;
  info.name = gbk("name");
  info.model = gbk("model");
  info.manufacturer = gbk("manufacturer");
  info.serialNumber = gbk("serialNumber");
  info.firmwareVersion = gbk("firmwareVersion");
  info.hardwareVersion = gbk("hardwareVersion");
  info.cpSerial = gbk("cpSerial");
  info.batteryText = map.value(QStringLiteral("batteryText")).toStdString();
  return info;
}

// The records of a GetRecords reply.
Records ToRecords(const QDBusMessage& reply) {
  const auto args = reply.arguments();
  auto bytes = [&](int i) {
    const QByteArray data = args.value(i).toByteArray();
    return std::vector<uint8_t>(data.begin(), data.end());
  };
  return RecordsFromBytes(bytes(0), bytes(1), bytes(2));
}

// An error name with the exit status it stands for in one command, where that differs from
// the one the core's table of outcomes gives it (ReportBusError).
struct ExitOverride {
  const char* name;
  int status;
};
using Overrides = std::initializer_list<ExitOverride>;

// para.bin could not be written, or the preset list is full: as qz3ctl says it of para.bin.
constexpr Overrides kPresetFileExits = {{bus::kErrorWriteFailed, kExitFailure},
                                        {bus::kErrorRefused, kExitFailure}};
// The device refused or did not confirm a firmware write.
const Overrides kFirmwareExits = {
    {bus::kErrorWriteFailed, session::CodeOf(session::Outcome::kWriteFailed).exit_status}};

}  // namespace

void RegisterBusTypes() {
  // Before the first connection: no reply or signal can come in while a type it holds is not
  // yet known to Qt, whichever command runs.
  bus::RegisterTypes();
}

namespace {

// Closes the session bus connection while the program's static objects still stand. QtDBus
// holds back what the bus sends before an event loop runs (its NameAcquired signal) and
// delivers it when the connection closes; left to the exit handlers, that happens on QtDBus's
// own thread after Qt's registry of custom types has gone, and Qt prints "Trying to construct
// an instance of an invalid type" on stderr.
void CloseBus() {
  QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
}

// Threads inherit the mask: QtDBus's own must not take the signals a monitor waits for.
void BlockQuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Ends the event loop on SIGINT or SIGTERM (blocked beforehand): a thread waits for them.
void QuitOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }).detach();
}

// The application object QtDBus needs, ended with the client before the program's static
// objects go; null when there is one already.
std::unique_ptr<QCoreApplication> MakeApplication() {
  if (QCoreApplication::instance()) return nullptr;
  static int argc = 1;
  static char name[] = "qz3ctl";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

// Receives the service's signals and the end of the panel.
class PanelClient::Impl : public QObject {
  Q_OBJECT
 public:
  explicit Impl(std::chrono::milliseconds timeout)
      : timeout_(timeout),
        proxy_(QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
               QDBusConnection::sessionBus()) {}

  // One call of the proxy, made by `start`, and its reply or error.
  using Start = std::function<QDBusPendingCall(PanelProxy&)>;

  // `timeout`: how long the panel may take to answer; zero for --timeout.
  QDBusMessage Call(const Start& start, std::chrono::milliseconds timeout = {}) {
    const auto deadline =
        std::chrono::steady_clock::now() + (timeout.count() > 0 ? timeout : timeout_);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      proxy_.setTimeout(static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX)));
      QDBusPendingCall pending = start(proxy_);
      pending.waitForFinished();
      QDBusMessage reply = pending.reply();
      // No object yet: the panel is starting. A method unknown to an object that is there is
      // not retried (Status says the panel is older).
      const bool starting =
          reply.type() == QDBusMessage::ErrorMessage &&
          reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
      if (!starting || std::chrono::steady_clock::now() >= deadline) return reply;
      std::this_thread::sleep_for(kStartingRetry);
    }
  }

  // kExitOk, or the exit status of the error, which is printed.
  static int Status(const QDBusMessage& reply, Overrides overrides = {}) {
    if (reply.type() == QDBusMessage::ReplyMessage) return kExitOk;
    const std::string name = reply.errorName().toStdString();
    const int status = ReportBusError(name, reply.errorMessage().toStdString());
    for (const ExitOverride& o : overrides) {
      if (name == o.name) return o.status;
    }
    return status;
  }

  // A firmware write through the panel, its progress shown as flash shows it. The reply comes
  // at the end of the write; --timeout limits the silence between progress signals.
  int Write(const Start& start, size_t size, const std::string& checksum_text) {
    Progress progress;
    on_progress = [&](int percent, const QString& stage) {
      progress.Show(stage == QLatin1String("writing") ? percent : 100);
    };
    connect(&proxy_, &PanelProxy::Progress, this, &Impl::OnProgress, Qt::UniqueConnection);
    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(static_cast<int>(std::min<long long>(timeout_.count(), INT_MAX)));
    bool silent = false;
    connect(&silence, &QTimer::timeout, &loop, [&] {
      silent = true;
      loop.quit();
    });
    on_progress_seen = [&] { silence.start(); };
    proxy_.setTimeout(INT_MAX);
    QDBusPendingCallWatcher watcher(start(proxy_));
    connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    silence.start();
    loop.exec();
    on_progress = nullptr;
    on_progress_seen = nullptr;
    progress.Done();
    if (silent) {
      std::cerr << "qz3ctl: the device did not answer in time\n";
      return kExitTimeout;
    }
    if (const int rc = Status(watcher.reply(), kFirmwareExits)) return rc;
    ReportWritten(size, checksum_text);
    return kExitOk;
  }

  void Subscribe() {
    connect(&proxy_, &PanelProxy::ParametersChanged, this, &Impl::OnParameters);
    connect(&proxy_, &PanelProxy::BatteryChanged, this, &Impl::OnBattery);
    connect(&proxy_, &PanelProxy::Identified, this, &Impl::OnIdentified);
    connect(&proxy_, &PanelProxy::Disconnected, this, &Impl::OnRemoved);
    connect(&proxy_, &PanelProxy::FieldsChanged, this, &Impl::OnFieldsChanged);
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(bus::kServiceName),
                                       QDBusConnection::sessionBus(),
                                       QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &Impl::OnGone);
  }

  std::chrono::milliseconds timeout_;
  std::unique_ptr<QCoreApplication> app;
  std::function<void(int percent, const QString& stage)> on_progress;
  std::function<void()> on_progress_seen;
  EventFn on_event;
  std::function<void()> on_removed;
  FieldsFn on_fields;
  std::function<void(const QVariantMap& changed)> on_properties;
  protocol::DeviceInfo info;
  Records records;
  bool gone = false;

 public slots:
  void OnParameters(const QByteArray& setting, const QByteArray& advanced,
                    const QByteArray& texiao) {
    CopyRecord(setting, records.setting);
    CopyRecord(advanced, records.advanced);
    CopyRecord(texiao, records.texiao);
    if (on_event) on_event(protocol::kNotifyParams, info, records);
  }
  void OnBattery(const QString& text) {
    info.batteryText = text.toStdString();
    if (on_event) on_event(protocol::kNotifyBattery, info, records);
  }
  void OnIdentified(const StringMap& map) {
    info = FromMap(map);
    if (on_event) on_event(protocol::kNotifyIdentified, info, records);
  }
  void OnRemoved() {
    if (on_removed) on_removed();
  }
  void OnFieldsChanged(const FieldMap& map, const QString& from) {
    const std::string origin = from.toStdString();
    if (origin == "device" || !on_fields) return;
    std::vector<std::pair<std::string, int>> fields;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
      fields.emplace_back(it.key().toStdString(), it.value());
    }
    on_fields(fields, origin);
  }
  void OnGone() {
    gone = true;
    QCoreApplication::exit(0);
  }
  void OnPropertiesChanged(const QString& /*interface*/, const QVariantMap& changed,
                           const QStringList& /*invalidated*/) {
    if (on_properties) on_properties(changed);
  }
  void OnProgress(int percent, const QString& stage) {
    if (on_progress_seen) on_progress_seen();
    if (on_progress) on_progress(percent, stage);
  }

 private:
  // The panel's interface, generated from its XML.
  PanelProxy proxy_;
  QDBusServiceWatcher* watcher_ = nullptr;
};

PanelClient::PanelClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PanelClient::~PanelClient() {
  // The receiver goes before the application, which ends the bus connection.
  auto app = std::move(impl_->app);
  impl_.reset();
  CloseBus();
}

std::unique_ptr<PanelClient> PanelClient::ConnectToBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  RegisterBusTypes();
  BlockQuitSignals();
  std::unique_ptr<QCoreApplication> app = MakeApplication();
  if (!QDBusConnection::sessionBus().isConnected()) {
    CloseBus();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(std::chrono::seconds(10));
  impl->app = std::move(app);
  return std::unique_ptr<PanelClient>(new PanelClient(std::move(impl)));
}

std::unique_ptr<PanelClient> PanelClient::Connect(std::chrono::milliseconds timeout,
                                                  bool for_monitor) {
  // Without a session bus there is nobody to ask; QtDBus would only warn.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  RegisterBusTypes();
  if (for_monitor) BlockQuitSignals();
  std::unique_ptr<QCoreApplication> app = MakeApplication();
  const bool served = [] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const auto owned = bus.interface()->isServiceRegistered(QString::fromLatin1(bus::kServiceName));
    return owned.isValid() && owned.value();
  }();
  if (!served) {
    CloseBus();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(timeout);
  impl->app = std::move(app);
  return std::unique_ptr<PanelClient>(new PanelClient(std::move(impl)));
}

int PanelClient::Info(protocol::DeviceInfo* info) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) { return p.GetInfo(); });
  if (const int rc = Impl::Status(reply)) return rc;
  *info = FromMap(qdbus_cast<StringMap>(reply.arguments().value(0)));
  return kExitOk;
}

int PanelClient::GetRecords(Records* records) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) { return p.GetRecords(); });
  if (const int rc = Impl::Status(reply)) return rc;
  *records = ToRecords(reply);
  return kExitOk;
}

int PanelClient::Properties(QVariantMap* properties) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) {
    QDBusMessage get_all = QDBusMessage::createMethodCall(
        p.service(), p.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    get_all << p.interface();
    return p.connection().asyncCall(get_all, p.timeout());
  });
  if (const int rc = Impl::Status(reply)) return rc;
  *properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
  return kExitOk;
}

namespace {

// The status the panel's properties `p` say.
LiveStatus StatusOf(const QVariantMap& p) {
  LiveStatus live;
  DeviceStatus* status = &live.status;
  auto text = [&](const char* name) {
    return text::Utf8ToGbkLossy(p.value(QString::fromLatin1(name)).toString().toStdString());
  };
  auto number = [&](const char* name) { return p.value(QString::fromLatin1(name), -1).toInt(); };
  live.write_progress = number("FirmwareWriteProgress");
  status->connected = p.value(QStringLiteral("Connected")).toBool();
  if (!status->connected) return live;
  status->identity.name = text("Name");
  status->identity.model = text("Model");
  status->identity.serialNumber = text("SerialNumber");
  status->identity.firmwareVersion = text("FirmwareVersion");
  status->identity.hardwareVersion = text("HardwareVersion");
  status->battery_millivolts = number("BatteryMillivolts");
  status->active_quick_preset = number("ActiveQuickPreset");
  for (const QString& name : p.value(QStringLiteral("QuickPresets")).toStringList()) {
    status->quick_presets.push_back(name.toStdString());
  }
  status->firmware_offer = p.value(QStringLiteral("FirmwareOffer")).toString().toStdString();
  const QVariant fields = p.value(QStringLiteral("Fields"));
  const FieldMap map = fields.canConvert<QDBusArgument>()
                           ? qdbus_cast<FieldMap>(fields.value<QDBusArgument>())
                           : fields.value<FieldMap>();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    live.fields[it.key().toStdString()] = it.value();
  }
  return live;
}

}  // namespace

int PanelClient::Follow(const std::function<bool(const LiveStatus&)>& on_state) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QString::fromLatin1(bus::kServiceName);
  QVariantMap properties;
  bool ended = false;
  auto tell = [&] {
    if (!ended && !on_state(StatusOf(properties))) {
      ended = true;
      QCoreApplication::exit(0);
    }
  };
  // The state as it stands: all of it when the panel comes, none while it is not there.
  auto read_all = [&] {
    properties.clear();
    const auto owned = bus.interface()->isServiceRegistered(service);
    if (owned.isValid() && owned.value()) {
      QDBusMessage get_all = QDBusMessage::createMethodCall(
          service, QString::fromLatin1(bus::kServicePath),
          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
      get_all << QString::fromLatin1(bus::kServiceInterface);
      const QDBusMessage reply = bus.call(get_all, QDBus::Block, 10000);
      if (reply.type() == QDBusMessage::ReplyMessage) {
        properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
      }
    }
    tell();
  };
  QObject receiver;
  impl_->on_properties = [&](const QVariantMap& changed) {
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) properties[it.key()] = it.value();
    tell();
  };
  bus.connect(service, QString::fromLatin1(bus::kServicePath),
              QStringLiteral("org.freedesktop.DBus.Properties"),
              QStringLiteral("PropertiesChanged"), impl_.get(),
              SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
  QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &receiver,
                   [&](const QString&, const QString&, const QString&) { read_all(); });
  read_all();
  QuitOnSignals();
  // A status bar that ends closes the output: the module ends with it, even while nothing
  // changes (waybar leaves SIGPIPE ignored, so a write alone would not end it).
  std::thread([] {
    pollfd out{STDOUT_FILENO, 0, 0};
    while (::poll(&out, 1, -1) < 0 && errno == EINTR) {
    }
    if (out.revents & (POLLERR | POLLHUP)) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
  }).detach();
  if (!ended) QCoreApplication::exec();
  return kExitOk;
}

int PanelClient::State(DeviceStatus* status) {
  QVariantMap p;
  if (const int rc = Properties(&p)) return rc;
  *status = StatusOf(p).status;
  return kExitOk;
}

std::optional<std::string> PanelClient::ConnectedFirmware() {
  QVariantMap p;
  if (Properties(&p) != kExitOk || !p.value(QStringLiteral("Connected")).toBool()) {
    return std::nullopt;
  }
  return text::Utf8ToGbkLossy(p.value(QStringLiteral("FirmwareVersion")).toString().toStdString());
}

int PanelClient::SetFields(const std::vector<std::pair<std::string, int>>& fields) {
  FieldMap map;
  for (const auto& [name, value] : fields) map[QString::fromStdString(name)] = value;
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.SetFields(map); }));
}

int PanelClient::StepFields(const std::vector<std::pair<std::string, int>>& steps) {
  FieldMap map;
  for (const auto& [name, step] : steps) map[QString::fromStdString(name)] += step;
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.StepFields(map); }));
}

int PanelClient::ToggleFields(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list.append(QString::fromStdString(name));
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.ToggleFields(list); }));
}

int PanelClient::SetMix(bool on) {
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.SetMix(on); }));
}

int PanelClient::ToggleMix() {
  return Impl::Status(impl_->Call([](PanelProxy& p) { return p.ToggleMix(); }));
}

int PanelClient::SetCharge(bool on) {
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.SetCharge(on); }));
}

int PanelClient::TryListen(int clip) {
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.TryListen(clip); }));
}

namespace {

QString Utf8(const std::string& text) {
  return QString::fromStdString(text);
}

uint Index(size_t index) {
  return static_cast<uint>(index);
}

}  // namespace

int PanelClient::ListPresets(std::vector<presets::PresetEntry>* entries) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) { return p.ListPresets(); });
  if (const int rc = Impl::Status(reply)) return rc;
  for (const bus::PresetItem& item : qdbus_cast<bus::PresetList>(reply.arguments().value(0))) {
    protocol::SettingRecord record{};
    CopyRecord(item.setting, record);
    entries->push_back(
        presets::MakePresetEntry(record, text::Utf8ToGbkLossy(item.name.toStdString())));
  }
  return kExitOk;
}

int PanelClient::ApplyPreset(size_t index, const std::string& name) {
  return Impl::Status(
      impl_->Call([&](PanelProxy& p) { return p.ApplyPreset(Index(index), Utf8(name)); }));
}

int PanelClient::SavePreset(const std::string& name, size_t* index) {
  const QDBusMessage reply = impl_->Call([&](PanelProxy& p) { return p.SavePreset(Utf8(name)); });
  if (const int rc = Impl::Status(reply, kPresetFileExits)) return rc;
  *index = reply.arguments().value(0).toUInt();
  return kExitOk;
}

int PanelClient::DeletePreset(size_t index, const std::string& name) {
  return Impl::Status(
      impl_->Call([&](PanelProxy& p) { return p.DeletePreset(Index(index), Utf8(name)); }),
      kPresetFileExits);
}

int PanelClient::ExportPresets(std::vector<uint8_t>* bytes) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) { return p.ExportPresets(); });
  if (const int rc = Impl::Status(reply)) return rc;
  const QByteArray data = reply.arguments().value(0).toByteArray();
  bytes->assign(data.begin(), data.end());
  return kExitOk;
}

int PanelClient::ImportPresets(std::span<const uint8_t> bytes, ImportReport* report) {
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  const QDBusMessage reply = impl_->Call([&](PanelProxy& p) { return p.ImportPresets(data); });
  if (const int rc = Impl::Status(reply, kPresetFileExits)) return rc;
  const auto args = reply.arguments();
  report->records = bytes.size() / presets::kParaRecordSize;
  report->added = args.value(0).toUInt();
  report->first = args.value(1).toUInt();
  for (const bus::SkippedItem& item : qdbus_cast<bus::SkippedList>(args.value(2))) {
    report->skipped.emplace_back(item.record, item.reason.toStdString());
  }
  return kExitOk;
}

int PanelClient::ListQuickPresets(std::vector<std::string>* names, size_t* active) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) { return p.ListQuickPresets(); });
  if (const int rc = Impl::Status(reply)) return rc;
  for (const QString& name : reply.arguments().value(0).toStringList()) {
    names->push_back(name.toStdString());
  }
  *active = reply.arguments().value(1).toUInt();
  return kExitOk;
}

int PanelClient::SelectQuickPreset(size_t slot) {
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.SelectQuickPreset(Index(slot)); }));
}

int PanelClient::StepQuickPreset(int step) {
  return Impl::Status(impl_->Call([&](PanelProxy& p) { return p.StepQuickPreset(step); }));
}

int PanelClient::ReplaceQuickPreset(size_t slot, size_t index, const std::string& name) {
  return Impl::Status(impl_->Call(
      [&](PanelProxy& p) { return p.ReplaceQuickPreset(Index(slot), Index(index), Utf8(name)); }));
}

int PanelClient::ListPads(std::array<int, 6>* clips) {
  const QDBusMessage reply = impl_->Call([](PanelProxy& p) { return p.ListPads(); });
  if (const int rc = Impl::Status(reply)) return rc;
  size_t slot = 0;
  for (const bus::PadItem& pad : qdbus_cast<bus::PadList>(reply.arguments().value(0))) {
    if (slot < clips->size()) (*clips)[slot++] = pad.clip;
  }
  return kExitOk;
}

int PanelClient::SetPad(size_t slot, int clip) {
  return Impl::Status(
      impl_->Call([&](PanelProxy& p) { return p.SetPad(Index(slot), static_cast<uint>(clip)); }));
}

int PanelClient::PlayPad(size_t slot) {
  std::array<int, 6> clips{};
  if (const int rc = ListPads(&clips)) return rc;
  return TryListen(clips[slot]);
}

int PanelClient::CheckFirmware(CheckSummary* s) {
  // The panel asks its update service, which may take longer than the device would.
  const QDBusMessage reply =
      impl_->Call([](PanelProxy& p) { return p.CheckFirmware(); }, kCheckTimeout);
  if (const int rc = Impl::Status(reply)) return rc;
  const QVariantMap map = qdbus_cast<QVariantMap>(reply.arguments().value(0));
  auto text = [&](const char* key) {
    return map.value(QLatin1String(key)).toString().toStdString();
  };
  s->offered = map.value(QStringLiteral("offered")).toBool();
  s->outcome = text("outcome");
  s->problem = text("problem");
  s->status = text("status");
  s->current_version = text("currentVersion");
  s->hardware_version = text("hardwareVersion");
  s->new_version = text("newVersion");
  s->description = text("description");
  s->size = map.value(QStringLiteral("size")).toUInt();
  s->checksum = text("checksum");
  s->url = text("url");
  return kExitOk;
}

int PanelClient::InstallFirmware(const CheckSummary& offered) {
  return impl_->Write([](PanelProxy& p) { return p.InstallFirmware(); }, offered.size,
                      offered.checksum);
}

int PanelClient::Flash(std::span<const uint8_t> image) {
  const QByteArray data(reinterpret_cast<const char*>(image.data()),
                        static_cast<qsizetype>(image.size()));
  return impl_->Write([&](PanelProxy& p) { return p.Flash(data); }, image.size(),
                      protocol::FirmwareChecksumText(protocol::FirmwareChecksum(image)));
}

int PanelClient::Monitor(const EventFn& on_event, const std::function<void()>& on_removed,
                         const FieldsFn& on_fields) {
  impl_->on_event = on_event;
  impl_->on_removed = on_removed;
  impl_->on_fields = on_fields;
  impl_->Subscribe();
  // The state as it stands, as a bring-up of the device shows it. Without a device yet it
  // comes with its first events.
  const QDBusMessage info = impl_->Call([](PanelProxy& p) { return p.GetInfo(); });
  const QDBusMessage records = impl_->Call([](PanelProxy& p) { return p.GetRecords(); });
  if (info.type() == QDBusMessage::ReplyMessage && records.type() == QDBusMessage::ReplyMessage) {
    impl_->info = FromMap(qdbus_cast<StringMap>(info.arguments().value(0)));
    impl_->records = ToRecords(records);
    on_event(protocol::kNotifyIdentified, impl_->info, impl_->records);
    if (!impl_->info.batteryText.empty()) {
      on_event(protocol::kNotifyBattery, impl_->info, impl_->records);
    }
    on_event(protocol::kNotifyParams, impl_->info, impl_->records);
  }

  // Ctrl-C and SIGTERM end the monitor (Connect blocked them).
  QuitOnSignals();
  QCoreApplication::exec();
  if (impl_->gone) {
    std::cerr << "qz3ctl: the panel went away\n";
    return kExitTimeout;
  }
  return kExitOk;
}

}  // namespace qz3::ctl

#include "panel_client.moc"
