#include "panel_client.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <iostream>
#include <thread>

#include "device_session.h"
#include "runtime/panel_bus.h"
#include "text/gbk.h"

namespace qz3::ctl {
namespace {

using StringMap = QMap<QString, QString>;
using FieldMap = QMap<QString, int>;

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
  Records records;
  CopyRecord(args.value(0).toByteArray(), records.setting);
  CopyRecord(args.value(1).toByteArray(), records.advanced);
  CopyRecord(args.value(2).toByteArray(), records.texiao);
  return records;
}

// The exit status for an error of the service, as qz3ctl gives it when it opens the device.
int ExitFor(const QString& name) {
  if (name == QLatin1String(bus::kErrorNoDevice)) return kExitNoDevice;
  if (name == QLatin1String(bus::kErrorBusy)) return kExitBusy;
  if (name == QLatin1String(bus::kErrorRefused)) return kExitRefused;
  if (name == QLatin1String(bus::kErrorInvalidData)) return kExitInvalidData;
  if (name == QLatin1String(bus::kErrorInvalidArgs)) return kExitUsage;
  // NoAnswer, WriteFailed (the device went away), and a panel that did not answer.
  return kExitTimeout;
}

}  // namespace

// Receives the service's signals and the end of the panel.
class PanelClient::Impl : public QObject {
  Q_OBJECT
 public:
  explicit Impl(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  QDBusMessage Call(const char* method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kServicePath),
        QString::fromLatin1(bus::kServiceInterface), QString::fromLatin1(method));
    call.setArguments(args);
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      QDBusMessage reply = QDBusConnection::sessionBus().call(
          call, QDBus::Block, static_cast<int>(std::max<long long>(left.count(), 1)));
      const bool starting =
          reply.type() == QDBusMessage::ErrorMessage &&
          (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"));
      if (!starting || std::chrono::steady_clock::now() >= deadline) return reply;
      std::this_thread::sleep_for(kStartingRetry);
    }
  }

  // kExitOk, or the exit status of the error, which is printed.
  static int Status(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) return kExitOk;
    const QString name = reply.errorName();
    QString text = reply.errorMessage();
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
      text = QStringLiteral("the device did not answer in time");
    }
    std::cerr << "qz3ctl: " << text.toStdString() << "\n";
    return ExitFor(name);
  }

  void Subscribe() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(bus::kServiceName);
    const QString path = QString::fromLatin1(bus::kServicePath);
    const QString iface = QString::fromLatin1(bus::kServiceInterface);
    bus.connect(service, path, iface, QStringLiteral("ParametersChanged"), this,
                SLOT(OnParameters(QByteArray, QByteArray, QByteArray)));
    bus.connect(service, path, iface, QStringLiteral("BatteryChanged"), this,
                SLOT(OnBattery(QString)));
    bus.connect(service, path, iface, QStringLiteral("Identified"), this,
                SLOT(OnIdentified(QDBusMessage)));
    bus.connect(service, path, iface, QStringLiteral("Disconnected"), this, SLOT(OnGone()));
    watcher_ =
        new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &Impl::OnGone);
  }

  std::chrono::milliseconds timeout_;
  std::unique_ptr<QCoreApplication> app;
  EventFn on_event;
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
  void OnIdentified(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.isEmpty()) return;
    info = FromMap(qdbus_cast<StringMap>(args[0]));
    if (on_event) on_event(protocol::kNotifyIdentified, info, records);
  }
  void OnGone() {
    gone = true;
    QCoreApplication::exit(0);
  }

 private:
  QDBusServiceWatcher* watcher_ = nullptr;
};

PanelClient::PanelClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PanelClient::~PanelClient() {
  // The receiver goes before the application, which ends the bus connection.
  auto app = std::move(impl_->app);
  impl_.reset();
}

std::unique_ptr<PanelClient> PanelClient::Connect(std::chrono::milliseconds timeout,
                                                  bool for_monitor) {
  // Without a session bus there is nobody to ask; QtDBus would only warn.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  if (for_monitor) {
    // Threads inherit the mask: QtDBus's own must not take the signals Monitor waits for.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  // Ended with the client, before the program's static objects go.
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "qz3ctl";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  const auto owned = bus.interface()->isServiceRegistered(QString::fromLatin1(bus::kServiceName));
  if (!owned.isValid() || !owned.value()) return nullptr;
  qDBusRegisterMetaType<StringMap>();
  qDBusRegisterMetaType<FieldMap>();
  auto impl = std::make_unique<Impl>(timeout);
  impl->app = std::move(app);
  return std::unique_ptr<PanelClient>(new PanelClient(std::move(impl)));
}

int PanelClient::Info(protocol::DeviceInfo* info) {
  const QDBusMessage reply = impl_->Call("GetInfo");
  if (const int rc = Impl::Status(reply)) return rc;
  *info = FromMap(qdbus_cast<StringMap>(reply.arguments().value(0)));
  return kExitOk;
}

int PanelClient::GetRecords(Records* records) {
  const QDBusMessage reply = impl_->Call("GetRecords");
  if (const int rc = Impl::Status(reply)) return rc;
  *records = ToRecords(reply);
  return kExitOk;
}

int PanelClient::SetFields(const std::vector<std::pair<std::string, int>>& fields) {
  FieldMap map;
  for (const auto& [name, value] : fields) map[QString::fromStdString(name)] = value;
  return Impl::Status(impl_->Call("SetFields", {QVariant::fromValue(map)}));
}

int PanelClient::SetMix(bool on) {
  return Impl::Status(impl_->Call("SetMix", {on}));
}

int PanelClient::SetCharge(bool on) {
  return Impl::Status(impl_->Call("SetCharge", {on}));
}

int PanelClient::TryListen(int clip) {
  return Impl::Status(impl_->Call("TryListen", {clip}));
}

int PanelClient::Monitor(const EventFn& on_event) {
  impl_->on_event = on_event;
  impl_->Subscribe();
  // The identification and records as they stand, for the events that carry only a part.
  // Without a device yet they come with its first events.
  const QDBusMessage info = impl_->Call("GetInfo");
  if (info.type() == QDBusMessage::ReplyMessage) {
    impl_->info = FromMap(qdbus_cast<StringMap>(info.arguments().value(0)));
  }
  const QDBusMessage records = impl_->Call("GetRecords");
  if (records.type() == QDBusMessage::ReplyMessage) {
    impl_->records = ToRecords(records);
  }

  // Ctrl-C and SIGTERM end the monitor (Connect blocked them): a thread waits for them and
  // ends the event loop.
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
  QCoreApplication::exec();
  if (impl_->gone) {
    std::cerr << "qz3ctl: the device went away\n";
    return kExitTimeout;
  }
  return kExitOk;
}

}  // namespace qz3::ctl

#include "panel_client.moc"
