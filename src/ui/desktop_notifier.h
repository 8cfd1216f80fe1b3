// Desktop notifications through the session bus's org.freedesktop.Notifications service.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace qz3::ui {

class DesktopNotifier {
 public:
  // On the session bus of this process.
  DesktopNotifier();
  explicit DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

  // Sends one notification without waiting for its answer. False, sending nothing, when there
  // is no bus or no notification service on it (neither running nor startable).
  bool Notify(const QString& summary, const QString& body);

 private:
  QDBusConnection bus_;
};

}  // namespace qz3::ui
