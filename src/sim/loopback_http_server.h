// A small HTTP/1.0 server on 127.0.0.1 for tests and the demo, over plain TCP or TLS. It keeps
// each request's bytes exactly as they arrived, and can answer late, never, or not at all.
// One thread accepts; each connection gets a thread of its own; Stop ends them all, also
// those that are holding back an answer. TLS is a layer given to Start, made by
// sim/loopback_tls.h: plain http needs no TLS library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/error.h"

namespace qz3::sim {

struct HttpRequest {
  std::string raw;  // the request line, the header lines and the body, as received
  std::string method;
  std::string target;
  std::string version;                                       // "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // in order of arrival
  std::string body;
};

struct HttpResponse {
  enum class Action {
    kAnswer,  // after `delay`
    kCutOff,  // close the connection without answering
    kStall,   // answer nothing and keep the connection open until the server stops
  };
  Action action = Action::kAnswer;
  std::chrono::milliseconds delay{0};
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string location;  // sent as a "Location" header line when not empty
  std::string body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// One connection secured by a ServerTls. Used by the connection's thread only.
class TlsConnection {
 public:
  virtual ~TlsConnection() = default;
  // Whether bytes already received wait to be read, so that the socket need not be polled.
  virtual bool Pending() = 0;
  // Some bytes; 0 when the client closed the stream; -1 on an error.
  virtual long Read(char* buffer, size_t size) = 0;
  // How many of the bytes were sent; 0 or less on an error.
  virtual long Write(const char* data, size_t size) = 0;
  // Tells the client that the answer is complete.
  virtual void Close() = 0;
};

// The server side of TLS. Accept is called on the connection threads, possibly at the same
// time.
class ServerTls {
 public:
  virtual ~ServerTls() = default;
  // The handshake on the connected socket `fd` (which stays the caller's); null when it fails.
  virtual std::unique_ptr<TlsConnection> Accept(int fd) = 0;
};

class LoopbackHttpServer {
 public:
  // `handler` is called on the connection threads, possibly at the same time.
  explicit LoopbackHttpServer(HttpHandler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port), with TLS when `tls` is given; the server
  // keeps the layer until it stops.
  Error Start(uint16_t port, std::unique_ptr<ServerTls> tls = nullptr);
  // Closes every connection and joins every thread. Idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base_url() const;

 private:
  struct Connection {
    int fd = -1;
    std::atomic<bool> finished{false};
    std::thread thread;
  };
  void AcceptLoop();
  void Serve(Connection& connection);
  void JoinFinished();
  // Waits up to `time` or until Stop; returns false when stopped.
  bool Pause(std::chrono::milliseconds time);
  bool Stalled();

  HttpHandler handler_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // readable once Stop has begun
  uint16_t port_ = 0;
  std::unique_ptr<ServerTls> tls_;
  std::thread acceptor_;

  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::list<Connection> connections_;
};

}  // namespace qz3::sim
