// One panel per user. On the session bus the first instance owns the
// panel's D-Bus name and a later one asks it, through that name, to come to the front.
// Without a session bus (ssh, CI) the first instance listens on a local socket in the user's
// private runtime folder instead, where no other user can take the name first. Another start
// writes "raise\n" there; the instance answers "raised\n" and comes to the front.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace qz3::ui {

// The local socket for a program name: "<runtime folder>/<name>.instance".
QString InstanceName(const QString& app_name);

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  // `bus_name` empty: the local socket only.
  explicit SingleInstance(QString name, QString bus_name = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when no other instance of this name runs; this one then holds the name until
  // destroyed.
  bool Claim();
  // After a failed Claim: asks the running instance to come to the front, through the bus
  // when it holds the bus name. True when it confirmed.
  bool RaiseOther(int timeout_ms) const;
  // The name was claimed on the session bus (and the panel's service belongs there).
  bool on_bus() const { return on_bus_; }

  // Asks the instance listening on the local socket `name` to come to the front; true when it
  // confirmed within `timeout_ms`.
  static bool RaiseRunning(const QString& name, int timeout_ms);

 signals:
  // Another start of the program asked this instance to come to the front (local socket).
  void raiseRequested();

 private:
  // One accepted connection, until it has asked or ended.
  class Peer;

  void OnConnection();
  bool Listen();
  bool ClaimSocket();

  QString name_;
  QString bus_name_;
  bool on_bus_ = false;
  bool other_on_bus_ = false;
  // While listening: the socket, its file and the notifier that accepts connections.
  int listen_fd_ = -1;
  QByteArray path_;
  QSocketNotifier* listener_ = nullptr;
};

}  // namespace qz3::ui
