// Serves a SimDevice on the virtual device bus.
//
// The server listens on a SOCK_SEQPACKET UNIX socket (a "*.sock" file in the bus directory).
// For each host connection it sends the 13-byte hello, then carries reports both ways: every
// datagram from the host is one output report handed to the device, every report the device
// queues goes out as one datagram. One host at a time: a connection made while another is open
// waits beside it and takes over (the old one is closed) when it sends its first report, as a
// host that opens the device again before closing its old handle expects. Each connection that
// becomes the host is a reconnect of the device (SimDevice::Reconnect). On a shared node
// (VhidServerOptions::shared_node) every connection is a host at once, as on a hidraw node.
//
// The loop is a single poll() over the listening socket, the host connection and an eventfd
// for stopping. Its timeout is the moment the next report is due or the next spontaneous report
// falls due, so an idle server sleeps. While a host is connected the device's simulated time
// follows the steady clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/error.h"
#include "sim/sim_device.h"

namespace qz3::sim {

struct VhidServerOptions {
  // How long after the host's write that caused them the device's reports are sent.
  std::chrono::milliseconds latency{0};
  // Pause between the reports of one packet (a packet longer than one report, or repeated).
  std::chrono::milliseconds report_gap{0};
  // Ids announced in the hello in place of the Orbel's, to pose as a foreign device.
  std::optional<uint16_t> vendor_id;
  std::optional<uint16_t> product_id;
  // When not 0, the connection is closed after this many output reports from the host, as if
  // the device had been unplugged. Only the first connection is cut unless every_connection.
  int close_after_reports = 0;
  bool close_every_connection = false;
  // A shared node, as a hidraw node is: any number of hosts are connected at once, every
  // output report of any of them reaches the device, and every input report goes to all of
  // them. A host that connects beside others is no reconnect of the device.
  bool shared_node = false;
  // Connection events ("host connected", ...); the device's own lines go to SimDevice::set_log.
  std::function<void(std::string_view)> log;
};

class VhidServer {
 public:
  // Binds and listens on `path`. A socket file left there by an ended server is removed first;
  // a live server or any other kind of file there is an error.
  static Result<std::unique_ptr<VhidServer>> Create(const std::string& path, SimConfig config,
                                                    VhidServerOptions options);
  // Stops the loop and removes the socket file.
  ~VhidServer();
  VhidServer(const VhidServer&) = delete;
  VhidServer& operator=(const VhidServer&) = delete;

  // Runs the loop on a thread of its own (Start) or on the calling thread (Run) until Stop. A
  // loop run by Run must have returned before the server is destroyed; a stopped server does not
  // start again.
  void Start();
  void Run();
  // Ends the loop and waits for its thread. Safe from any thread but the loop's own.
  void Stop();
  // Only asks the loop to end: an atomic store and a write(), safe in a signal handler.
  void RequestStop();

  const std::string& path() const { return path_; }

  // Runs `fn` on the device under the server's lock (the loop does not touch the device
  // meanwhile). Reports the device queues inside `fn` are sent as spontaneous reports. Neither
  // `fn` nor the device's log may call the server (the lock is not recursive).
  void WithDevice(const std::function<void(SimDevice&)>& fn);
  // Waits until `predicate` holds for the device (checked after every event of the loop) or
  // `timeout` has passed; returns the last result of the predicate.
  bool WaitFor(const std::function<bool(const SimDevice&)>& predicate,
               std::chrono::milliseconds timeout);
  bool host_connected() const;
  int connections() const;       // connections that became the host so far
  int hosts() const;             // hosts connected now (more than one only on a shared node)
  int reports_received() const;  // output reports on the current or last connection
  // The device's own share of the exchanges so far: the time from each host report that found
  // nothing unanswered to the next report the device sent. The host's share of a run is its
  // wall time less this.
  std::chrono::nanoseconds answer_time() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> report;
  };

  VhidServer(std::string path, int listen_fd, int wake_fd, SimConfig config,
             VhidServerOptions options);
  void AcceptHost();
  void BecomeHost();  // the connection in host_fd_ starts a new session with the device
  void ServePending(Clock::time_point now);
  void CloseHost(std::string_view why);
  void ReadHost(Clock::time_point now);
  // Shared node: the hosts beside the first one.
  void AcceptSharedHost(int fd);
  void ReadSharedHost(size_t index, Clock::time_point now);
  void SendToSharedHosts(std::span<const uint8_t> report);
  bool SendDue(Clock::time_point now);  // false when the socket is full
  void Wake();
  void AdvanceDevice(Clock::time_point now);
  void Schedule(Clock::time_point at);  // the device's queued reports, from `at` on
  // How long the loop may sleep: until the next report or spontaneous report is due; none
  // while nothing is.
  std::optional<timespec> PollTimeout(Clock::time_point now, bool include_reports) const;
  void Log(std::string_view line);

  const std::string path_;
  const int listen_fd_;
  const int wake_fd_;
  const VhidServerOptions options_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SimDevice device_;
  int host_fd_ = -1;
  int pending_fd_ = -1;          // a newer connection of the host, not yet used
  std::vector<int> shared_fds_;  // shared node: the hosts beside host_fd_
  int connections_ = 0;
  int reports_received_ = 0;
  Clock::time_point device_clock_;  // the steady time the device's clock has reached
  std::deque<Outgoing> outgoing_;   // in sending order; due times never decrease
  Clock::time_point last_due_;
  std::vector<uint8_t> receive_buffer_;
  std::optional<Clock::time_point> unanswered_since_;  // a host report waits for an answer
  Clock::duration answer_time_{};
};

}  // namespace qz3::sim
