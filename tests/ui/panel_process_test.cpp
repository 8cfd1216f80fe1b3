// The programs as a user starts them: --version on each, and the panel ended by a signal
// cleaning up as "关闭" does.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <map>

#include "qz3/version.h"
#include "ui/autostart.h"
#include "ui/panel_language.h"
#include "ui_test_support.h"

namespace qz3::uitest {

class PanelProcessTest : public QObject {
  Q_OBJECT

  // Everything under `dir`, as paths relative to it.
  static QStringList Entries(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    return out;
  }

  static bool HasSocket(const QString& dir) {
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      if (std::filesystem::is_socket(it.next().toStdString())) return true;
    }
    return false;
  }

  // A key of a desktop entry as a desktop looks it up for `locale`: KEY[ll_CC], KEY[ll], KEY.
  static QString DesktopValue(const QString& entry, const QString& key, const QLocale& locale) {
    std::map<QString, QString> values;
    for (const QString& line : entry.split(u'\n')) {
      const qsizetype eq = line.indexOf(u'=');
      if (eq > 0) values.emplace(line.left(eq), line.mid(eq + 1));
    }
    const QString name = locale.name();  // "zh_CN"; "C" for the C locale
    for (const QString& k :
         {key + '[' + name + ']', key + '[' + name.section(u'_', 0, 0) + ']', key}) {
      if (const auto it = values.find(k); it != values.end()) return it->second;
    }
    return {};
  }

  static QString ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

 private slots:
  // One name and one version wherever the panel names itself: the desktop entry names the
  // product in each language, and the autostart entry, the window's caption, the tray's
  // tooltip and the about box say the same in the panel's language; the about box and
  // --version give the version of the build.
  void oneNameAndOneVersion_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("English") << "en_US";
    QTest::newRow("Chinese") << "zh_CN";
    QTest::newRow("Chinese, Taiwan") << "zh_TW";
    // No translation of the panel: English, as the desktop entry's default name.
    QTest::newRow("German") << "de_DE";
    QTest::newRow("C") << "C";
  }

  void oneNameAndOneVersion() {
    QFETCH(QString, locale);
    const QString desktop = ReadFile(QStringLiteral(QZ3_DESKTOP_FILE));
    QVERIFY(!desktop.isEmpty());
    const QLocale where(locale);
    const QString name = DesktopValue(desktop, QStringLiteral("Name"), where);
    QVERIFY(!name.isEmpty());
    const QString version = QString::fromLatin1(kProjectVersion);

    const QString autostart = ui::AutostartEntryText(QStringLiteral("/usr/bin/qz3-panel"));
    QCOMPARE(DesktopValue(autostart, QStringLiteral("Name"), where), name);

    const ui::PanelLanguage language{where};
    PanelHome home;
    SimBus bus;  // no device
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY2(panel.window->windowTitle().startsWith(name), qPrintable(panel.window->windowTitle()));
    panel.window->MinimizeToTray();
    QCOMPARE(panel.window->tray_icon()->toolTip().section(u'\n', 0, 0), name);
    const ui::CAboutDlg about(ui::AboutTexts{}, panel.window.get());
    const QString line = about.VersionText();
    QVERIFY2(line.startsWith(name) && line.contains(version), qPrintable(line));
    QVERIFY2(about.windowTitle().contains(name), qPrintable(about.windowTitle()));

    // --version names the product as the desktop entry does for any other language.
    QProcess p;
    p.start(QStringLiteral(QZ3_PANEL_PATH), {QStringLiteral("--version")});
    QVERIFY(p.waitForFinished(10000));
    const QString printed = QString::fromUtf8(p.readAllStandardOutput());
    const QString expected =
        QStringLiteral("qz3-panel (%1) %2")
            .arg(DesktopValue(desktop, QStringLiteral("Name"), QLocale::c()), version);
    QVERIFY2(printed.startsWith(expected), qPrintable(printed));
  }

  void everyProgramTellsItsVersion() {
    // The panel names its product as well, as its desktop entry does.
    const char* const programs[][2] = {
        {QZ3_PANEL_PATH, "qz3-panel (Vantri Panel)"},
        {QZ3CTL_PATH, "qz3ctl"},
        {QZ3_SIM_PATH, "qz3-sim"},
        {QZ3_UPDATE_SIM_PATH, "qz3-update-sim"},
    };
    QString expected_tail;
    if (*kGitDescribe != '\0') expected_tail = QStringLiteral(" (git %1)").arg(kGitDescribe);
    for (const auto& [path, name] : programs) {
      // Also after other options, and without a display for the panel.
      for (const QStringList& args :
           {QStringList{"--version"}, QStringList{"--trace", "--version"}}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QString::fromUtf8(path), args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 QStringLiteral("%1 %2%3\n").arg(name, kProjectVersion, expected_tail));
      }
    }
  }

  // SIGTERM, SIGINT and SIGHUP end the panel normally: its instance socket and the demo's
  // temporary folder are gone afterwards, wherever they were made.
  void signalsEndThePanelCleanly() {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      QTemporaryDir dir;
      const QString tmp = dir.path() + "/tmp";
      const QString run = dir.path() + "/run";
      const QString xdg = dir.path() + "/xdg";
      for (const QString& d : {tmp, run, xdg, dir.path() + "/home"}) QVERIFY(QDir().mkpath(d));
      for (const QString& d : {run, xdg}) {
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      }

      QProcess panel;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      env.insert(QStringLiteral("TMPDIR"), tmp);
      env.insert(QStringLiteral("QZ3_RUNTIME_DIR"), run);
      // Not where the panel keeps its socket and locks.
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg);
      env.insert(QStringLiteral("QZ3_PANEL_HOME"), dir.path() + "/home");
      env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + dir.path() + "/no-bus");
      env.remove(QStringLiteral("QZ3_VHID_DIR"));
      panel.setProcessEnvironment(env);
      panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      panel.start(QStringLiteral(QZ3_PANEL_PATH), {"--simulate", "--report-stats"});
      QVERIFY(panel.waitForStarted(10000));
      QByteArray out;
      QVERIFY(QTest::qWaitFor(
          [&] {
            panel.waitForReadyRead(100);
            out += panel.readAllStandardOutput();
            return out.contains("stats: controls enabled");
          },
          60000));
      QVERIFY2(HasSocket(run), "no instance socket while running");
      QVERIFY(!Entries(tmp).isEmpty());

      ::kill(static_cast<pid_t>(panel.processId()), signal_number);
      QVERIFY(panel.waitForFinished(20000));
      QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
      QCOMPARE(panel.exitCode(), 0);
      QCOMPARE(Entries(tmp), QStringList());
      QCOMPARE(Entries(xdg), QStringList());
      // The runtime folder is empty again: the instance socket and the device's lock are gone.
      QCOMPARE(Entries(run), QStringList{QStringLiteral("qz3-panel-%1").arg(geteuid())});
    }
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelProcessTest)
#include "panel_process_test.moc"
