/*
 * Builds, checks and writes the panel's XDG autostart desktop entry. AutostartEntryPath picks the
 * file under XDG_CONFIG_HOME or ~/.config. AutostartEnabled only checks that the file exists.
 * SetAutostart removes the file or writes AutostartEntryText, whose Exec line passes the program
 * through ExecArgument.
 */
#include "ui/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace qz3::ui {
namespace {

// A program path as one argument of an Exec key: quoted when it holds a character the key
// reserves, with `"`, `` ` ``, `$` and `\` escaped inside the quotes.
QString ExecArgument(const QString& program) {
  static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  const bool plain =
      std::none_of(program.begin(), program.end(), [](QChar c) { return kReserved.contains(c); });
  // A path with no reserved character goes into the Exec line unchanged.
  if (plain) return program;
  QString quoted;
  for (const QChar c : program) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  // The key's own escaping of the backslash comes on top.
  quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  return u'"' + quoted + u'"';
}

}  // namespace

QString AutostartEntryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, like an unset one.
  if (config.isEmpty() || QDir::isRelativePath(config)) {
    config = QDir::homePath() + QStringLiteral("/.config");
  }
  return config + QStringLiteral("/autostart/qz3-panel.desktop");
}

bool AutostartEnabled() {
  return QFileInfo::exists(AutostartEntryPath());
}

QString AutostartEntryText(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Vantri Panel\n"
             "Name[zh]=Vantri面板\n"
             "Comment=Control panel of the Orbel USB microphone, started in the tray\n"
             "Comment[zh]=Orbel USB 麦克风的控制面板，在托盘中启动\n"
             "Exec=%1 --hidden\n"
             "Icon=qz3-panel\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(ExecArgument(program));
}

bool SetAutostart(bool enabled, const QString& program) {
  const QString path = AutostartEntryPath();
  // Disabling succeeds when the entry is already absent.
  if (!enabled) return !QFileInfo::exists(path) || QFile::remove(path);
  if (!QDir().mkpath(QFileInfo(path).path())) return false;
  // QSaveFile replaces the entry only on commit, so a failed write keeps the previous file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(AutostartEntryText(program).toUtf8());
  return file.commit();
}

}  // namespace qz3::ui
