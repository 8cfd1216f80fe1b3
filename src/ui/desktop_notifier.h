// Desktop notifications through the session bus's org.freedesktop.Notifications service.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace qz3::ui {

// What a notification tells of, sent as its "category" hint so that a notification centre can
// group and theme the panel's notifications.
inline constexpr char kCategoryDeviceAdded[] = "device.added";
inline constexpr char kCategoryDeviceRemoved[] = "device.removed";
inline constexpr char kCategoryFirmwareOffered[] = "x-qz3panel.update";

class DesktopNotifier {
 public:
  // On the session bus of this process.
  DesktopNotifier();
  explicit DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

  // Sends one notification without waiting for its answer, with the hints "desktop-entry" (the
  // panel's desktop file) and "category" (when not empty). False, sending nothing, when there
  // is no bus or no notification service on it (neither running nor startable).
  bool Notify(const QString& summary, const QString& body, const QString& category = QString());

 private:
  QDBusConnection bus_;
};

}  // namespace qz3::ui
