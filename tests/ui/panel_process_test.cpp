// The programs as a user starts them: --version on each, and the panel ended by a signal
// cleaning up as "关闭" does.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>

#include "qz3/version.h"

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

 private slots:
  void everyProgramTellsItsVersion() {
    const char* const programs[][2] = {
        {QZ3_PANEL_PATH, "qz3-panel"},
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
