#include "sim/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace qz3::sim {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
constexpr int kIdleMs = 10000;  // a client silent this long is dropped
constexpr size_t kMaxConnections = 64;

SSL_CTX* Ctx(void* p) {
  return static_cast<SSL_CTX*>(p);
}

bool SameNoCase(std::string_view a, std::string_view b) {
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
      return "Status";
  }
}

// A connected socket, with TLS on top when `ssl` is set.
class Stream {
 public:
  Stream(int fd, int wake_fd, SSL* ssl) : fd_(fd), wake_fd_(wake_fd), ssl_(ssl) {}

  // Some bytes; 0 at the end of the stream; -1 on an error, a silent client or a stop.
  long Read(char* buffer, size_t size) {
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, kIdleMs) <= 0 || (fds[1].revents & POLLIN) != 0) return -1;
    }
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      if (n > 0) return n;
      return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      const ssize_t n = recv(fd_, buffer, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      long n = 0;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      } else {
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  int wake_fd_;
  SSL* ssl_;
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
  if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  request.version = first.substr(space2 + 1);

  size_t content_length = 0;
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
    if (SameNoCase(line.substr(0, colon), "Content-Length")) {
      const auto [end, ec] =
          std::from_chars(value.data(), value.data() + value.size(), content_length);
      if (ec != std::errc() || content_length > kMaxBodyBytes) return std::nullopt;
    }
  }
  const size_t body_start = header_end + 4;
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

std::string LoopbackHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

Error LoopbackHttpServer::Start(uint16_t port, const std::optional<TlsIdentity>& tls) {
  const auto fail = [&](std::string why, int number = 0) {
    Stop();
    return Error(ErrorKind::kSystem, number, std::move(why));
  };
  if (listen_fd_ >= 0) return fail("already started");
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    tls_ = ctx;
    if (ctx == nullptr) return fail("cannot make a TLS context");
    const auto load = [&](const std::string& pem, auto reader) {
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      auto* object = bio ? reader(bio, nullptr, nullptr, nullptr) : nullptr;
      BIO_free(bio);
      return object;
    };
    X509* cert = load(tls->certificate_pem, PEM_read_bio_X509);
    EVP_PKEY* key = load(tls->key_pem, PEM_read_bio_PrivateKey);
    X509* chain = tls->chain_pem.empty() ? nullptr : load(tls->chain_pem, PEM_read_bio_X509);
    const bool loaded = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
                        SSL_CTX_check_private_key(ctx) == 1 &&
                        (tls->chain_pem.empty() || (chain && SSL_CTX_add1_chain_cert(ctx, chain)));
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(chain);
    if (!loaded) return fail("cannot load the certificate or its key");
  }

  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wake_fd_ < 0 || listen_fd_ < 0) return fail("cannot make the listening socket", errno);
  const int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port), errno);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return {};
}

void LoopbackHttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Connection> ending;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
    ending.splice(ending.end(), connections_);
  }
  for (auto& c : ending) c.thread.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
  SSL_CTX_free(Ctx(tls_));
  tls_ = nullptr;
}

void LoopbackHttpServer::JoinFinished() {
  std::list<Connection> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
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
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    JoinFinished();
    std::lock_guard lock(mutex_);
    if (stopping_ || connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] { Serve(c); });
  }
}

bool LoopbackHttpServer::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, time, [this] { return stopping_; });
}

bool LoopbackHttpServer::Stalled() {
  std::unique_lock lock(mutex_);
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
  const timeval idle{kIdleMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  SSL* ssl = nullptr;
  bool secure = true;
  if (tls_ != nullptr) {
    ssl = SSL_new(Ctx(tls_));
    secure = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
  }
  bool answered = false;
  if (secure) {
    Stream stream(fd, wake_fd_, ssl);
    if (auto request = ReadRequest(stream)) {
      const HttpResponse response = handler_(*request);
      switch (response.action) {
        case HttpResponse::Action::kCutOff:
          break;
        case HttpResponse::Action::kStall:
          Stalled();
          break;
        case HttpResponse::Action::kAnswer:
          if (response.delay.count() > 0 && !Pause(response.delay)) break;
          std::string head =
              "HTTP/1.0 " + std::to_string(response.status) + " " + Reason(response.status) +
              "\r\nContent-Type: " + response.content_type +
              (response.location.empty() ? "" : "\r\nLocation: " + response.location) +
              "\r\nContent-Length: " + std::to_string(response.body.size()) +
              "\r\nConnection: close\r\n\r\n";
          answered = stream.WriteAll(head + response.body);
          break;
      }
    }
  }
  if (ssl != nullptr) {
    if (answered) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  {
    std::lock_guard lock(mutex_);
    if (answered) shutdown(fd, SHUT_WR);
    close(fd);
    connection.fd = -1;
  }
  connection.finished.store(true);
}

}  // namespace qz3::sim
