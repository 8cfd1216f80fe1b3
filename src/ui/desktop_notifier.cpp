#include "ui/desktop_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace qz3::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Shown for this long, in milliseconds; the server may choose otherwise.
constexpr int kExpireMs = 8000;
// The panel's desktop file, qz3-panel.desktop, by its id.
const QString kDesktopEntry = QStringLiteral("qz3-panel");

}  // namespace

DesktopNotifier::DesktopNotifier() : bus_(QDBusConnection::sessionBus()) {}

bool DesktopNotifier::Notify(const QString& summary, const QString& body, const QString& category) {
  if (!bus_.isConnected()) return false;
  QDBusConnectionInterface* bus = bus_.interface();
  if (bus == nullptr) return false;
  const bool present = bus->isServiceRegistered(kService).value() ||
                       bus->activatableServiceNames().value().contains(kService);
  if (!present) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
  if (!category.isEmpty()) hints.insert(QStringLiteral("category"), category);
  call << QStringLiteral("qz3-panel") << 0u << QStringLiteral("qz3-panel") << summary << body
       << QStringList() << hints << kExpireMs;
  // Nobody waits for the answer: a slow server never holds up the window.
  return bus_.send(call);
}

}  // namespace qz3::ui
