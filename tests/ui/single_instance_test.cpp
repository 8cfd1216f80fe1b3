// One panel per user; the command line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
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

  // Starts the panel under `name` (a link to the program), with no device to find and the
  // runtime folder in `dir`.
  static void Start(QProcess& process, const QTemporaryDir& dir, const QString& name) {
    const QString link = QDir(dir.path()).filePath(name);
    if (!QFile::exists(link)) QFile::link(QStringLiteral(QZ3_PANEL_PATH), link);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QZ3_VHID_DIR"), dir.path());
    env.insert(QStringLiteral("QZ3_RUNTIME_DIR"), dir.path());
    // The local-socket way: without a session bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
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
    QZ3_TRY_COMPARE(answer.load(), 1, 10000);
    other.join();
    QCOMPARE(raised.count(), 1);

    // A connection that asks for nothing raises nothing: once the instance has taken it and
    // seen it end (the socket it made for it is gone), there is still one raise.
    auto* server = first.findChild<QLocalServer*>();
    QVERIFY(server);
    QSignalSpy accepted(server, &QLocalServer::newConnection);
    {
      QLocalSocket probe;
      probe.connectToServer(name);
      QVERIFY(probe.waitForConnected(10000));
    }
    QZ3_TRY_VERIFY(accepted.count() >= 1 && server->findChildren<QLocalSocket*>().isEmpty(), 10000);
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

  // The panel is one program whatever its file is called: a second start, under its own name
  // or another one (a link, a renamed copy), hands over to the first one and ends.
  void secondProcessRaisesFirstAndEnds() {
    QTemporaryDir dir;
    const QByteArray runtime_dir = qgetenv("QZ3_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
      runtime_dir.isNull() ? void(qunsetenv("QZ3_RUNTIME_DIR"))
                           : void(qputenv("QZ3_RUNTIME_DIR", runtime_dir));
    });
    qputenv("QZ3_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const QString panel = QStringLiteral("qz3-panel");
    QProcess first;
    Start(first, dir, panel);
    QVERIFY(first.waitForStarted(10000));
    QZ3_TRY_VERIFY(Listening(panel), 20000);

    for (const QString& name : {panel, QStringLiteral("qz3-panel-test"), UniqueName("copy")}) {
      QProcess second;
      Start(second, dir, name);
      QVERIFY2(second.waitForFinished(20000), qPrintable(name));
      QCOMPARE(second.exitStatus(), QProcess::NormalExit);
      QCOMPARE(second.exitCode(), 0);
      QCOMPARE(first.state(), QProcess::Running);
    }
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
  }

  void anotherUserCannotTakeTheNameFirst() {
    if (geteuid() != 0) QSKIP("needs root, to act as a second user");
    // The private folder under a shared temporary directory, which another user may have
    // made first.
    const QByteArray runtime_dir = qgetenv("QZ3_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
      runtime_dir.isNull() ? void(qunsetenv("QZ3_RUNTIME_DIR"))
                           : void(qputenv("QZ3_RUNTIME_DIR", runtime_dir));
    });
    QTemporaryDir shared;
    QVERIFY(chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    qputenv("QZ3_RUNTIME_DIR", QFile::encodeName(shared.path()));
    const QString name = UniqueName("other-user");
    const QString theirs =
        QDir(shared.path()).filePath(QStringLiteral("qz3-panel-%1").arg(geteuid()));

    // The other user makes the folder, open to all, and listens there under the name.
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(4242) != 0 || setuid(4242) != 0) _exit(1);
      const QByteArray dir = QFile::encodeName(theirs);
      if (mkdir(dir.constData(), 0777) != 0 || chmod(dir.constData(), 0777) != 0) _exit(2);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const QByteArray path = dir + "/" + QFile::encodeName(name) + ".instance";
      std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
      chmod(path.constData(), 0777);
      _exit(listen(fd, 4) == 0 ? 0 : 4);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    QCOMPARE(WEXITSTATUS(status), 0);

    const QString socket_name = ui::InstanceName(name);
    QVERIFY2(!socket_name.startsWith(theirs), qPrintable(socket_name));
    ui::SingleInstance instance(socket_name);
    QVERIFY(instance.Claim());
    QVERIFY(Listening(name));
    // In the home folder (the password database's), where nobody else can write.
    QVERIFY2(
        QFileInfo(socket_name).absolutePath().endsWith(QStringLiteral("/.cache/qz3-panel-run")),
        qPrintable(socket_name));
  }

  void argumentsAreParsed() {
    const std::vector<std::string> simulate = {"--simulate", "--trace"};
    auto parsed = ui::ParseArguments(simulate);
    QVERIFY(parsed);
    QVERIFY(parsed->simulate);
    QVERIFY(parsed->trace);
    QVERIFY(parsed->device_uri.empty());

    const std::vector<std::string> device = {
        "--device", "vhid:/tmp/x.sock", "--report-stats", "--sim-latency",
        "1",        "--screenshot",     "a.png"};
    parsed = ui::ParseArguments(device);
    QVERIFY(parsed);
    QCOMPARE(parsed->device_uri, std::string("vhid:/tmp/x.sock"));
    QVERIFY(parsed->report_stats);
    QCOMPARE(parsed->sim_latency_ms, 1);
    QCOMPARE(parsed->screenshot, std::string("a.png"));

    const std::vector<std::vector<std::string>> wrong = {
        {"--device"}, {"--bogus"}, {"--sim-latency", "x"}, {"--simulate", "--device", "vhid:a"}};
    for (const auto& args : wrong) {
      const auto wrong_parsed = ui::ParseArguments(args);
      QVERIFY(!wrong_parsed);
      QVERIFY(wrong_parsed.error().kind == ErrorKind::kInvalidArgument);
      QVERIFY(!wrong_parsed.error().context.empty());
    }
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::SingleInstanceTest)
#include "single_instance_test.moc"
