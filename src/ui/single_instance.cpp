#include "ui/single_instance.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

namespace qz3::ui {
namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
constexpr int kProbeMs = 1000;

}  // namespace

QString InstanceName(const QString& app_name) {
  return QStringLiteral("%1-%2").arg(app_name).arg(getuid());
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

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
