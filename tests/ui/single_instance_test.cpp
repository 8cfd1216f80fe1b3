// One panel per user; the command line.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A client of an instance socket that never blocks, so that the instance, which answers from
// this thread's event loop, gets to it while a check waits.
class Client {
 public:
  explicit Client(const QString& name)
      : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool Send(const QByteArray& data) {
    return send(fd_, data.constData(), static_cast<std::size_t>(data.size()), MSG_NOSIGNAL) ==
           data.size();
  }
  void EndWriting() { shutdown(fd_, SHUT_WR); }
  // Takes what has come; true once the instance has closed the connection.
  bool Ended() {
    char buffer[64];
    while (true) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, static_cast<qsizetype>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  const QByteArray& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  QByteArray received_;
};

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

  // The sockets this process holds open.
  static int OpenSockets() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
      char target[64] = {};
      if (readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1) > 0 &&
          std::strncmp(target, "socket:", 7) == 0) {
        ++count;
      }
    }
    closedir(dir);
    return count;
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

    // A connection that asks for nothing raises nothing: once the instance has taken it (this
    // process holds both of its ends) and seen it end (both are closed again), there is still
    // one raise.
    const int sockets = OpenSockets();
    QVERIFY(sockets > 0);
    {
      QLocalSocket probe;
      probe.connectToServer(name);
      QVERIFY(probe.waitForConnected(10000));
      QZ3_TRY_COMPARE(OpenSockets(), sockets + 2, 10000);
    }
    QZ3_TRY_COMPARE(OpenSockets(), sockets, 10000);
    QCOMPARE(raised.count(), 1);
  }

  // Anything but the request ends its connection unanswered, and the instance answers the next
  // start as before.
  void otherRequestsAreRefused_data() {
    QTest::addColumn<QByteArray>("request");
    // The client stops writing: a request without its line end is all there is.
    QTest::addColumn<bool>("end_writing");
    QTest::newRow("another line") << QByteArray("hello\n") << false;
    QTest::newRow("the answer") << QByteArray("raised\n") << false;
    QTest::newRow("upper case") << QByteArray("RAISE\n") << false;
    QTest::newRow("trailing space") << QByteArray("raise \n") << false;
    QTest::newRow("empty line") << QByteArray("\n") << false;
    QTest::newRow("no line end") << QByteArray("raise") << true;
    QTest::newRow("nothing") << QByteArray() << true;
  }
  void otherRequestsAreRefused() {
    QFETCH(QByteArray, request);
    QFETCH(bool, end_writing);
    const QString name = ui::InstanceName(UniqueName("refuse"));
    ui::SingleInstance instance(name);
    QVERIFY(instance.Claim());
    QSignalSpy raised(&instance, &ui::SingleInstance::raiseRequested);

    Client other(name);
    QVERIFY(other.connected());
    QVERIFY(other.Send(request));
    if (end_writing) other.EndWriting();
    QZ3_TRY_VERIFY(other.Ended(), 10000);
    QCOMPARE(other.received(), QByteArray());
    QCOMPARE(raised.count(), 0);

    Client next(name);
    QVERIFY(next.connected());
    QVERIFY(next.Send("raise\n"));
    QZ3_TRY_VERIFY(next.Ended(), 10000);
    QCOMPARE(next.received(), QByteArray("raised\n"));
    QCOMPARE(raised.count(), 1);
  }

  // A client that stops before the end of its request holds up nobody: another start is
  // answered meanwhile.
  void quietClientDoesNotBlockARaise_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent") << QByteArray();
    QTest::newRow("part of the request") << QByteArray("rai");
  }
  void quietClientDoesNotBlockARaise() {
    QFETCH(QByteArray, sent);
    const QString name = ui::InstanceName(UniqueName("quiet"));
    ui::SingleInstance instance(name);
    QVERIFY(instance.Claim());
    QSignalSpy raised(&instance, &ui::SingleInstance::raiseRequested);

    Client quiet(name);
    QVERIFY(quiet.connected());
    QVERIFY(quiet.Send(sent));
    std::atomic<int> answer{-1};
    std::thread other([&] { answer = ui::SingleInstance::RaiseRunning(name, 5000) ? 1 : 0; });
    QZ3_TRY_VERIFY(answer.load() != -1, 10000);
    other.join();
    QCOMPARE(answer.load(), 1);
    QCOMPARE(raised.count(), 1);
  }

  // A socket's path must fit its address. One that does not is never cut short to the path of
  // another file: the claim fails, and leaves both that file and one of the full name alone.
  void pathTooLongForASocket_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("claimed");
    constexpr int kFits = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;
    QTest::newRow("longest that fits") << kFits << true;
    QTest::newRow("one byte more") << kFits + 1 << false;
    QTest::newRow("far longer") << 200 << false;
  }
  void pathTooLongForASocket() {
    QFETCH(int, length);
    QFETCH(bool, claimed);
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    QVERIFY2(folder.size() < 60, qPrintable(folder));
    const QString name = folder + QString(length - folder.size(), QLatin1Char('n'));
    QCOMPARE(QFile::encodeName(name).size(), length);

    // What the name cut short to fit would be: a socket nobody listens on any more, which a
    // claim of that name would take over.
    const QByteArray cut = QFile::encodeName(name).left(sizeof(sockaddr_un::sun_path) - 1);
    if (!claimed) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      QVERIFY(fd >= 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, cut.constData(), static_cast<std::size_t>(cut.size()));
      QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      close(fd);
      QFile full(name);
      QVERIFY(full.open(QIODevice::WriteOnly));
    }

    ui::SingleInstance instance(name);
    QCOMPARE(instance.Claim(), claimed);
    if (claimed) {
      Client other(name);
      QVERIFY(other.connected());
      QVERIFY(other.Send("raise\n"));
      QZ3_TRY_VERIFY(other.Ended(), 10000);
      QCOMPARE(other.received(), QByteArray("raised\n"));
    } else {
      QVERIFY(QFile::exists(QFile::decodeName(cut)));
      QVERIFY(QFile::exists(name));
      QVERIFY(!ui::SingleInstance::RaiseRunning(name, 1000));
    }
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
