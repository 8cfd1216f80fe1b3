#include "ui/single_instance.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "runtime/panel_bus.h"
#include "runtime/runtime_dir.h"

namespace qz3::ui {
namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
constexpr int kProbeMs = 1000;
// A first instance that holds the name may not have exported its object yet.
constexpr int kRetryMs = 50;

}  // namespace

QString InstanceName(const QString& app_name) {
  const Result<std::string> dir = runtime::RuntimeDir();
  // Without a private folder (not even in the home folder) the name stays relative, which
  // puts the socket in the temporary directory as before.
  if (!dir) return QStringLiteral("%1-%2").arg(app_name).arg(getuid());
  return QString::fromStdString(*dir) + QLatin1Char('/') + app_name + QStringLiteral(".instance");
}

SingleInstance::SingleInstance(QString name, QString bus_name, QObject* parent)
    : QObject(parent), name_(std::move(name)), bus_name_(std::move(bus_name)) {}

SingleInstance::~SingleInstance() {
  if (on_bus_) QDBusConnection::sessionBus().interface()->unregisterService(bus_name_);
}

bool SingleInstance::Listen() {
  server_ = new QLocalServer(this);
  // No access options: with them the socket is made elsewhere and renamed over whatever holds
  // the name, so a second instance would take it. A plain bind fails when the name is taken, and
  // the socket's file mode already keeps other users from connecting.
  server_->setSocketOptions(QLocalServer::NoOptions);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  if (server_->listen(name_)) return true;
  delete server_;
  server_ = nullptr;
  return false;
}

bool SingleInstance::Claim() {
  QDBusConnection connection = QDBusConnection::sessionBus();
  if (!bus_name_.isEmpty() && connection.isConnected()) {
    // The bus gives a name to one connection only, so of two programs started together only
    // one gets it.
    const auto reply = connection.interface()->registerService(
        bus_name_, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    on_bus_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    other_on_bus_ = !on_bus_;
    return on_bus_;
  }
  return ClaimSocket();
}

bool SingleInstance::RaiseOther(int timeout_ms) const {
  if (!other_on_bus_) return RaiseRunning(name_, timeout_ms);
  QDBusMessage call = QDBusMessage::createMethodCall(
      bus_name_, QString::fromLatin1(bus::kServicePath),
      QString::fromLatin1(bus::kServiceInterface), QStringLiteral("Show"));
  QElapsedTimer elapsed;
  elapsed.start();
  while (true) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    if (elapsed.elapsed() >= timeout_ms) return false;
    QThread::msleep(kRetryMs);
  }
}

bool SingleInstance::ClaimSocket() {
  // Binding the name is atomic, so of two programs started together only one gets it.
  if (Listen()) return true;
  QLocalSocket probe;
  probe.connectToServer(name_);
  if (probe.waitForConnected(kProbeMs)) return false;
  // Nobody answers: the name was left behind by an instance that did not end cleanly.
  QLocalServer::removeServer(name_);
  return Listen();
}

bool SingleInstance::RaiseRunning(const QString& name, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRaise);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(timeout_ms)) answer += socket.readAll();
  return answer == kRaised;
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      if (socket->readLine() != kRaise) {
        socket->disconnectFromServer();
        return;
      }
      emit raiseRequested();
      socket->write(kRaised);
      socket->flush();
      socket->disconnectFromServer();
    });
  }
}

}  // namespace qz3::ui
