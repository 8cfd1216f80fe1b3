#include "ui/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/panel_bus.h"
#include "runtime/runtime_dir.h"

namespace qz3::ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kRaised = "raised\n";
constexpr auto kProbe = std::chrono::seconds(1);
// A first instance that holds the name may not have exported its object yet.
constexpr int kRetryMs = 50;
constexpr int kBacklog = 16;

// Owns a descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The socket's file: a relative name lies in the temporary directory.
QByteArray SocketPath(const QString& name) {
  if (name.startsWith(QLatin1Char('/'))) return QFile::encodeName(name);
  return QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
}

// The address of the socket file `path`; false when it does not fit (it is never cut short,
// which would name another file) or is empty.
bool SocketAddress(const QByteArray& path, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.isEmpty() || path.contains('\0') ||
      static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Milliseconds to `deadline`, rounded up, for poll().
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on `fd` until `deadline`. False when the time ran out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A non-blocking socket connected to `address`, or none when nobody took the connection before
// `deadline`: refused at once when nobody listens; while the listener's queue is full, connect
// waits, at most its send timeout.
Fd ConnectBy(const sockaddr_un& address, socklen_t length, Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    const long long us = std::max<long long>(left.count(), 1);
    const timeval timeout{static_cast<time_t>(us / 1000000),
                          static_cast<suseconds_t>(us % 1000000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return Fd();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) break;
    if (errno != EINTR || Clock::now() >= deadline) return Fd();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Fd();
  return fd;
}

// Sends all of `data` on the non-blocking socket `fd` before `deadline`; a peer that has gone
// is an error, not a signal.
bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               WaitFor(fd, POLLOUT, deadline)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Reads one line from its connection: "raise\n" raises the instance and is answered "raised\n";
// anything else, the end of the connection or an error closes it. The socket is non-blocking
// and read only when the notifier says so, so a client that never writes holds up nothing.
class SingleInstance::Peer final : public QObject {
 public:
  Peer(int fd, SingleInstance* owner)
      : QObject(owner), fd_(fd), owner_(owner), notifier_(fd, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
  }
  ~Peer() override { Close(); }

 private:
  void OnReadable() {
    char buffer[64];
    while (fd_ >= 0) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return End();
      line_.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = line_.find('\n');
      if (end != std::string::npos) return Answer(std::string_view(line_).substr(0, end + 1));
      // Longer than the request and still no line: not the request.
      if (line_.size() >= kRaise.size()) return End();
    }
  }

  void Answer(std::string_view request) {
    if (request == kRaise) {
      const QPointer<Peer> alive(this);
      emit owner_->raiseRequested();
      if (!alive) return;
      // A few bytes on a fresh connection: they fit its buffer, so this does not wait.
      SendAll(fd_, kRaised, Clock::now());
    }
    End();
  }

  void End() {
    Close();
    deleteLater();
  }

  void Close() {
    if (fd_ < 0) return;
    notifier_.setEnabled(false);
    ::close(std::exchange(fd_, -1));
  }

  int fd_;
  SingleInstance* owner_;
  QSocketNotifier notifier_;
  std::string line_;
};

QString InstanceName(const QString& app_name) {
  const Result<std::string> dir = runtime::RuntimeDir();
  // Without a private folder (not even in the home folder) the name stays relative, which
  // puts the socket in the temporary directory as before.
  if (!dir) return QStringLiteral("%1-%2").arg(app_name).arg(getuid());
  return QString::fromStdString(*dir) + QLatin1Char('/') + app_name + QStringLiteral(".instance");
}

SingleInstance::SingleInstance(QString name, QString bus_name, QObject* parent)
    : QObject(parent), name_(std::move(name)), bus_name_(std::move(bus_name)) {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    delete listener_;
    ::close(listen_fd_);
    // The name is free again once the socket file is gone.
    ::unlink(path_.constData());
  }
  if (on_bus_) QDBusConnection::sessionBus().interface()->unregisterService(bus_name_);
}

bool SingleInstance::Listen() {
  sockaddr_un address;
  socklen_t length = 0;
  if (!SocketAddress(path_, address, length)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // A plain bind, which fails when the name is taken: a socket made elsewhere and renamed over
  // the name would take it from a running instance. The file gets its mode from the umask; the
  // private folder already keeps other users from connecting.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return false;
  if (::listen(fd.get(), kBacklog) != 0) {
    ::unlink(path_.constData());
    return false;
  }
  listen_fd_ = fd.release();
  listener_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, this);
  connect(listener_, &QSocketNotifier::activated, this, &SingleInstance::OnConnection);
  return true;
}

bool SingleInstance::Claim() {
  QDBusConnection connection = QDBusConnection::sessionBus();
  if (!bus_name_.isEmpty() && connection.isConnected()) {
    // The bus gives a name to one connection only, so of two programs started together only
    // one gets it.
    const auto reply = connection.interface()->registerService(
        bus_name_, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    on_bus_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    other_on_bus_ = !on_bus_;
    return on_bus_;
  }
  return ClaimSocket();
}

bool SingleInstance::RaiseOther(int timeout_ms) const {
  if (!other_on_bus_) return RaiseRunning(name_, timeout_ms);
  QDBusMessage call = QDBusMessage::createMethodCall(
      bus_name_, QString::fromLatin1(bus::kServicePath),
      QString::fromLatin1(bus::kServiceInterface), QStringLiteral("Show"));
  QElapsedTimer elapsed;
  elapsed.start();
  while (true) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    if (elapsed.elapsed() >= timeout_ms) return false;
    QThread::msleep(kRetryMs);
  }
}

bool SingleInstance::ClaimSocket() {
  path_ = SocketPath(name_);
  sockaddr_un address;
  socklen_t length = 0;
  // A name too long for a socket is no name at all.
  if (!SocketAddress(path_, address, length)) return false;
  // Binding the name is atomic, so of two programs started together only one gets it.
  if (Listen()) return true;
  if (ConnectBy(address, length, Clock::now() + kProbe)) return false;
  // Nobody answers: the name was left behind by an instance that did not end cleanly.
  ::unlink(path_.constData());
  return Listen();
}

bool SingleInstance::RaiseRunning(const QString& name, int timeout_ms) {
  // A negative time: no limit.
  const Clock::time_point deadline = timeout_ms < 0
                                         ? Clock::time_point::max()
                                         : Clock::now() + std::chrono::milliseconds(timeout_ms);
  sockaddr_un address;
  socklen_t length = 0;
  if (!SocketAddress(SocketPath(name), address, length)) return false;
  const Fd socket = ConnectBy(address, length, deadline);
  if (!socket || !SendAll(socket.get(), kRaise, deadline)) return false;
  std::string answer;
  char buffer[16];
  while (answer.find('\n') == std::string::npos && answer.size() < kRaised.size()) {
    const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               WaitFor(socket.get(), POLLIN, deadline)) {
      continue;
    } else {
      return false;
    }
  }
  return answer == kRaised;
}

void SingleInstance::OnConnection() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      new Peer(fd, this);
    } else if (errno != EINTR && errno != ECONNABORTED) {
      // None left waiting (or no descriptor free: tried again on the next notification).
      return;
    }
  }
}

}  // namespace qz3::ui
