/*
 * Serves one HTTP/1.0 request per connection on 127.0.0.1. An acceptor thread polls the listening
 * socket together with an eventfd. It starts a thread per accepted socket, and that thread reads
 * the request, calls the handler and then answers, cuts the connection off or stalls. Stop sets
 * stopping_, wakes the condition variable and the eventfd, joins the acceptor, shuts down the
 * sockets still open and joins their threads. Connections sit in a std::list, so the reference
 * each thread holds stays valid while nodes are added or spliced out. Finished threads are joined
 * on the next accept.
 */
#include "sim/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace qz3::sim {
namespace {

// The header check runs before each read, so at most this plus one 4096-byte buffer is read before
// a request without a blank line is dropped.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
constexpr int kIdleMs = 10000;  // a client silent this long is dropped
// Only connections not yet reaped count: finished ones are joined before the count is taken.
constexpr size_t kMaxConnections = 64;

bool SameNoCase(std::string_view a, std::string_view b) {
  // The casts to unsigned char keep std::tolower away from negative values, which it does not
  // accept.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Statuses without a listed phrase still get a reason phrase, so the status line keeps its
      // three parts.
      return "Status";
  }
}

// A connected socket, with TLS on top when `tls` is set.
class Stream {
 public:
  Stream(int fd, int wake_fd, TlsConnection* tls) : fd_(fd), wake_fd_(wake_fd), tls_(tls) {}

  // Some bytes; 0 at the end of the stream; -1 on an error, a silent client or a stop.
  long Read(char* buffer, size_t size) {
    // When TLS already holds decrypted bytes, polling the socket could wait for nothing, so the
    // poll is skipped.
    if (tls_ == nullptr || !tls_->Pending()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // A timeout (0), a poll error (-1, EINTR included) and a readable wake fd all return -1; the
      // wake fd is never drained, so once Stop writes it every later Read fails at once.
      if (poll(fds, 2, kIdleMs) <= 0 || (fds[1].revents & POLLIN) != 0) return -1;
    }
    if (tls_ != nullptr) return tls_->Read(buffer, size);
    for (;;) {
      const ssize_t n = recv(fd_, buffer, size, 0);
      // recv is retried only when a signal interrupted it; it returns 0 when the client closes and
      // -1 on any other error.
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      long n = 0;
      if (tls_ != nullptr) {
        n = tls_->Write(data.data(), data.size());
      } else {
        // MSG_NOSIGNAL makes a closed peer produce EPIPE instead of SIGPIPE.
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      // A short write loops with the rest of the data, and a zero or negative result from either
      // path fails the whole write.
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  int wake_fd_;
  TlsConnection* tls_;
};

// Reads one request; nullopt when the client goes away or sends something unreadable.
std::optional<HttpRequest> ReadRequest(Stream& stream) {
  HttpRequest request;
  char buffer[4096];
  size_t header_end = std::string::npos;
  while ((header_end = request.raw.find("\r\n\r\n")) == std::string::npos) {
    if (request.raw.size() > kMaxHeaderBytes) return std::nullopt;
    const long n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    request.raw.append(buffer, static_cast<size_t>(n));
  }
  const std::string_view head = std::string_view(request.raw).substr(0, header_end);
  size_t line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const size_t space1 = first.find(' ');
  const size_t space2 = first.rfind(' ');
  // The request line needs two distinct spaces: in "GET /a HTTP/1.0", space1 is 3 and space2 is 6,
  // so the target is substr(4, 2), "/a"; because rfind is used, a target may itself contain
  // spaces.
  if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  request.version = first.substr(space2 + 1);

  size_t content_length = 0;
  // Walks the header lines after the request line; the last one has no CRLF inside head, so
  // line_end turns npos and the loop ends after it.
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    // Only leading blanks are trimmed, so a value keeps any trailing spaces it was sent with.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
    // A later Content-Length overrides an earlier one; an empty or non-numeric value fails
    // from_chars and drops the request.
    if (SameNoCase(line.substr(0, colon), "Content-Length")) {
      const auto [end, ec] =
          std::from_chars(value.data(), value.data() + value.size(), content_length);
      if (ec != std::errc() || content_length > kMaxBodyBytes) return std::nullopt;
    }
  }
  const size_t body_start = header_end + 4;
  // The body is read until it is complete: with header_end at 100 and a Content-Length of 10, the
  // body starts at 104 and raw must reach 114 bytes.
  while (request.raw.size() < body_start + content_length) {
    const long n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    request.raw.append(buffer, static_cast<size_t>(n));
  }
  request.raw.resize(body_start + content_length);  // anything after is not this request's
  request.body = request.raw.substr(body_start);
  return request;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  Stop();
}

// port_ is the port actually bound, so a Start with port 0 yields the number the kernel chose.
std::string LoopbackHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

Error LoopbackHttpServer::Start(uint16_t port, std::unique_ptr<ServerTls> tls) {
  // Every failure runs Stop before returning, so descriptors already made are closed and a kSystem
  // error carries errno.
  const auto fail = [&](std::string why, int number = 0) {
    Stop();
    return Error(ErrorKind::kSystem, number, std::move(why));
  };
  if (listen_fd_ >= 0) return fail("already started");
  tls_ = std::move(tls);

  // The eventfd serves as the wake fd: one write makes it readable, which wakes the acceptor's
  // poll and every pending Stream::Read.
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wake_fd_ < 0 || listen_fd_ < 0) return fail("cannot make the listening socket", errno);
  const int yes = 1;
  // SO_REUSEADDR lets a fixed port be bound again right after an earlier server closed it.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname reads back the bound address, so port_ holds the real port even when 0 was asked
  // for.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port), errno);
  }
  port_ = ntohs(address.sin_port);
  // The acceptor starts last, after both descriptors and port_ are set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return {};
}

void LoopbackHttpServer::Stop() {
  {
    // stopping_ changes under the mutex that Pause and Stalled wait with, so no waiter misses the
    // notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  // The acceptor is joined before the list is taken, so no connection can be appended after that.
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Connection> ending;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      // fd is at least 0 only while Serve has not closed it, and Serve clears it under this mutex,
      // so shutdown never hits a closed or reused descriptor; it breaks blocking reads and writes.
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
    ending.splice(ending.end(), connections_);
  }
  // Threads are joined outside the lock because each Serve takes mutex_ before it ends.
  for (auto& c : ending) c.thread.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  // Resetting the descriptors means a second Stop finds nothing to close.
  listen_fd_ = wake_fd_ = -1;
  tls_.reset();
}

void LoopbackHttpServer::JoinFinished() {
  std::list<Connection> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // The next iterator is saved first, because splice moves the node into `done`.
      if (it->finished.load()) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : done) c.thread.join();
}

void LoopbackHttpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The wake fd is checked first, so Stop ends the loop even while clients wait to be accepted.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    JoinFinished();
    std::lock_guard lock(mutex_);
    // stopping_ is read under the lock because Stop may have begun between the poll and here.
    if (stopping_ || connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    Connection& c = connections_.emplace_back();
    // fd is set before the thread starts, so Serve reads it without the lock.
    c.fd = fd;
    c.thread = std::thread([this, &c] { Serve(c); });
  }
}

bool LoopbackHttpServer::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns true once stopping_ is set, so Pause is true only when the
  // whole time passed without a Stop.
  return !stop_cv_.wait_for(lock, time, [this] { return stopping_; });
}

bool LoopbackHttpServer::Stalled() {
  std::unique_lock lock(mutex_);
  // Blocks until Stop and always returns false.
  stop_cv_.wait(lock, [this] { return stopping_; });
  return false;
}

void LoopbackHttpServer::Serve(Connection& connection) {
  // A client that hangs up while we write must not end the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const int fd = connection.fd;
  // These timeouts bound the TLS handshake and the sends, which do not go through Stream's poll.
  const timeval idle{kIdleMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  std::unique_ptr<TlsConnection> tls;
  // A failed handshake leaves tls null, so nothing is read and the socket is just closed.
  if (tls_ != nullptr) tls = tls_->Accept(fd);
  bool answered = false;
  if (tls_ == nullptr || tls != nullptr) {
    Stream stream(fd, wake_fd_, tls.get());
    if (auto request = ReadRequest(stream)) {
      const HttpResponse response = handler_(*request);
      switch (response.action) {
        case HttpResponse::Action::kCutOff:
          break;
        case HttpResponse::Action::kStall:
          Stalled();
          break;
        case HttpResponse::Action::kAnswer:
          // A delay cut short by Stop sends nothing.
          if (response.delay.count() > 0 && !Pause(response.delay)) break;
          // One request per connection, so every answer says Connection: close and gives the
          // body's exact length.
          std::string head =
              "HTTP/1.0 " + std::to_string(response.status) + " " + Reason(response.status) +
              "\r\nContent-Type: " + response.content_type +
              (response.location.empty() ? "" : "\r\nLocation: " + response.location) +
              "\r\nContent-Length: " + std::to_string(response.body.size()) +
              "\r\nConnection: close\r\n\r\n";
          // answered is true only when every byte of the head and body went out.
          answered = stream.WriteAll(head + response.body);
          break;
      }
    }
  }
  // close_notify is sent only after a complete answer.
  if (tls != nullptr && answered) tls->Close();
  tls.reset();
  {
    std::lock_guard lock(mutex_);
    // After a full answer, SHUT_WR sends the end of the stream before close; doing this under the
    // mutex keeps Stop's shutdown from racing it.
    if (answered) shutdown(fd, SHUT_WR);
    close(fd);
    // Clearing fd tells Stop that this descriptor is gone.
    connection.fd = -1;
  }
  // finished is set as the last step, so JoinFinished joins only threads that are about to return.
  connection.finished.store(true);
}

}  // namespace qz3::sim
