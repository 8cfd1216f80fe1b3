// One panel per user and program name: the first instance listens on a local socket named
// after them; a later one asks it to come to the front and ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qz3::ui {

// The local socket name for a program name: "<name>-<uid>".
QString InstanceName(const QString& app_name);

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when no other instance of this name runs; this one then listens until destroyed.
  bool Claim();
  // Asks the running instance to come to the front. True when it confirmed.
  static bool RaiseRunning(const QString& name, int timeout_ms);

 signals:
  // Another start of the program asked this instance to come to the front.
  void raiseRequested();

 private:
  void OnConnection();
  bool Listen();

  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace qz3::ui
