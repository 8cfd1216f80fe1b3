// The panel's autostart entry: $XDG_CONFIG_HOME/autostart/qz3-panel.desktop
// (~/.config/autostart/ when XDG_CONFIG_HOME is unset), which starts it hidden in the tray at
// login.
#pragma once

#include <QString>

namespace qz3::ui {

QString AutostartEntryPath();
bool AutostartEnabled();
// Writes the entry, starting `program` with --hidden, or removes it. False when the file could
// not be written or removed.
bool SetAutostart(bool enabled, const QString& program);
// The entry's text for `program`.
QString AutostartEntryText(const QString& program);

}  // namespace qz3::ui
