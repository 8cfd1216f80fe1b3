// One panel per user and program name; the command line.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <thread>

#include "ui/panel_app.h"
#include "ui/single_instance.h"
#include "ui_test_support.h"

namespace qz3::uitest {

class SingleInstanceTest : public QObject {
  Q_OBJECT

  // The programs started here inherit its folder and its update service.
  PanelHome home_;

 private:
  static QString UniqueName(const char* what) {
    return QStringLiteral("qz3-panel-%1-%2").arg(what).arg(QCoreApplication::applicationPid());
  }

  // Starts the panel under `name` (a link to the program), with no device to find.
  static void Start(QProcess& process, const QTemporaryDir& dir, const QString& name) {
    const QString link = QDir(dir.path()).filePath(name);
    if (!QFile::exists(link)) QFile::link(QStringLiteral(QZ3_PANEL_PATH), link);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QZ3_VHID_DIR"), dir.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(link, {});
  }

  static bool Listening(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(ui::InstanceName(name));
    return probe.waitForConnected(200);
  }

 private slots:
  void secondClaimFailsAndRaisesTheFirst() {
    const QString name = ui::InstanceName(UniqueName("claim"));
    ui::SingleInstance first(name);
    QVERIFY(first.Claim());
    QSignalSpy raised(&first, &ui::SingleInstance::raiseRequested);

    ui::SingleInstance second(name);
    QVERIFY(!second.Claim());

    // The second start blocks on its socket, so it runs beside the first one's event loop.
    std::atomic<int> answer{-1};
    std::thread other([&] { answer = ui::SingleInstance::RaiseRunning(name, 5000) ? 1 : 0; });
    QTRY_COMPARE_WITH_TIMEOUT(answer.load(), 1, 10000);
    other.join();
    QCOMPARE(raised.count(), 1);

    // A connection that asks for nothing raises nothing.
    {
      QLocalSocket probe;
      probe.connectToServer(name);
      QVERIFY(probe.waitForConnected(1000));
    }
    QTest::qWait(50);
    QCOMPARE(raised.count(), 1);
  }

  void nameLeftBehindIsTakenOver() {
    // A socket file whose program died: it is there, but nobody listens on it.
    const QString name = ui::InstanceName(UniqueName("stale"));
    const QByteArray path = QDir(QDir::tempPath()).filePath(name).toLocal8Bit();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));

    ui::SingleInstance instance(name);
    QVERIFY(instance.Claim());
    ui::SingleInstance second(name);
    QVERIFY(!second.Claim());
  }

  void secondProcessRaisesFirstAndEnds() {
    QTemporaryDir dir;
    const QString name = UniqueName("proc");
    QProcess first;
    Start(first, dir, name);
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(Listening(name), 20000);

    QProcess second;
    Start(second, dir, name);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // A renamed copy is a program of its own and keeps running.
    QProcess renamed;
    Start(renamed, dir, name + QStringLiteral("-copy"));
    QTRY_VERIFY_WITH_TIMEOUT(Listening(name + QStringLiteral("-copy")), 20000);
    QCOMPARE(renamed.state(), QProcess::Running);

    for (QProcess* p : {&first, &renamed}) {
      p->terminate();
      QVERIFY(p->waitForFinished(10000));
    }
  }

  void argumentsAreParsed() {
    std::string error;
    const std::vector<std::string> simulate = {"--simulate", "--trace"};
    auto parsed = ui::ParseArguments(simulate, &error);
    QVERIFY(parsed);
    QVERIFY(parsed->simulate);
    QVERIFY(parsed->trace);
    QVERIFY(parsed->device_uri.empty());

    const std::vector<std::string> device = {
        "--device", "vhid:/tmp/x.sock", "--report-stats", "--sim-latency",
        "1",        "--screenshot",     "a.png"};
    parsed = ui::ParseArguments(device, &error);
    QVERIFY(parsed);
    QCOMPARE(parsed->device_uri, std::string("vhid:/tmp/x.sock"));
    QVERIFY(parsed->report_stats);
    QCOMPARE(parsed->sim_latency_ms, 1);
    QCOMPARE(parsed->screenshot, std::string("a.png"));

    const std::vector<std::vector<std::string>> wrong = {
        {"--device"}, {"--bogus"}, {"--sim-latency", "x"}, {"--simulate", "--device", "vhid:a"}};
    for (const auto& args : wrong) {
      error.clear();
      QVERIFY(!ui::ParseArguments(args, &error));
      QVERIFY(!error.empty());
    }
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::SingleInstanceTest)
#include "single_instance_test.moc"
