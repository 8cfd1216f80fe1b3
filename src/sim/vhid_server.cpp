/*
 * Simulates a HID device on a Unix SOCK_SEQPACKET socket: each datagram is one report, and every
 * new connection first receives a hello with the ids and report lengths. Create prepares the
 * socket file, Start spawns the thread that runs Run, and Stop or the destructor ends it. Run
 * polls a wake eventfd, the listener, the active host, one pending connection and any shared
 * hosts. Host reports go to SimDevice::HostWrite; Schedule queues the reports the device produces
 * with due times, and SendDue sends them. mutex_ guards the device and all connection state; the
 * loop drops it only while polling, so WithDevice and WaitFor can change or watch the device from
 * other threads.
 */
#include "sim/vhid_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/vhid.h"

namespace qz3::sim {
namespace {

// The path plus its terminating zero must fit in sun_path, so a path exactly as long as sun_path
// is refused.
bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a server answers on the socket file: then it is not stale.
bool SocketIsServed(const sockaddr_un& addr) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A refused connect on an existing socket file means nothing listens there, so the file may be
  // replaced.
  const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return served;
}

}  // namespace

Result<std::unique_ptr<VhidServer>> VhidServer::Create(const std::string& path, SimConfig config,
                                                       VhidServerOptions options) {
  const auto fail = [](std::string why, int number = 0) {
    return Error(ErrorKind::kSystem, number, std::move(why));
  };
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return fail("socket path is empty or too long: " + path);
  struct stat st {};
  // lstat does not follow symlinks, so a link at the path fails the socket check. A socket file is
  // replaced only when nobody answers on it.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
    if (SocketIsServed(addr)) return fail(path + " is already served by another device");
    if (unlink(path.c_str()) != 0) return fail("cannot remove " + path, errno);
  }

  // The socket is bound under a name hosts do not look at and renamed into place once it
  // listens: a host that sees the ".sock" file appear can connect at once.
  const std::string staging = path + ".binding";
  sockaddr_un staging_addr;
  if (!MakeAddress(staging, &staging_addr)) return fail("socket path is too long: " + path);
  // A leftover staging file would make bind fail, so it is removed first.
  unlink(staging.c_str());
  const int listen_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return fail("socket", errno);
  // Saves errno before close and unlink can change it, then undoes the staging bind.
  const auto unbind = [&](std::string why) {
    const int number = errno;
    close(listen_fd);
    unlink(staging.c_str());
    return fail(std::move(why), number);
  };
  if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&staging_addr), sizeof staging_addr) != 0) {
    return unbind("cannot bind " + staging);
  }
  if (listen(listen_fd, 4) != 0) return unbind("listen");
  // Hosts see the final name only after the socket is already listening.
  if (rename(staging.c_str(), path.c_str()) != 0) return unbind("cannot create " + path);
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The socket already sits at its final path at this point, so it is path, not the staging name,
  // that is unlinked.
  if (wake_fd < 0) {
    const Error error = fail("eventfd", errno);
    close(listen_fd);
    unlink(path.c_str());
    return error;
  }
  return std::unique_ptr<VhidServer>(
      new VhidServer(path, listen_fd, wake_fd, std::move(config), std::move(options)));
}

// The device clock and last_due_ start at construction, and BecomeHost resets both for each new
// host.
VhidServer::VhidServer(std::string path, int listen_fd, int wake_fd, SimConfig config,
                       VhidServerOptions options)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      options_(std::move(options)),
      device_(std::move(config)),
      device_clock_(Clock::now()),
      last_due_(device_clock_) {}

// Stop joins the loop first, so no descriptor is closed while it is being polled. The socket file
// is removed last.
VhidServer::~VhidServer() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    if (host_fd_ >= 0) close(host_fd_);
    if (pending_fd_ >= 0) close(pending_fd_);
    for (const int fd : shared_fds_) close(fd);
    shared_fds_.clear();
    host_fd_ = -1;
    pending_fd_ = -1;
  }
  close(listen_fd_);
  close(wake_fd_);
  unlink(path_.c_str());
}

void VhidServer::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

// stop_ is set before the wake, so the loop sees it as soon as ppoll returns.
void VhidServer::RequestStop() {
  stop_.store(true);
  Wake();
}

void VhidServer::Wake() {
  const uint64_t one = 1;
  // If the write fails because the counter is full, the descriptor is already readable, so no
  // retry is needed.
  [[maybe_unused]] const ssize_t ignored = write(wake_fd_, &one, sizeof one);
}

void VhidServer::Stop() {
  RequestStop();
  // Joining is skipped when called from the loop's own thread, which would otherwise wait on
  // itself. stop_ still ends the loop.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// fn runs under the lock, and the reports it caused are queued at once.
void VhidServer::WithDevice(const std::function<void(SimDevice&)>& fn) {
  {
    std::lock_guard lock(mutex_);
    fn(device_);
    Schedule(Clock::now());
    changed_.notify_all();
  }
  Wake();  // the loop recomputes what is due: new reports, a changed period
}

bool VhidServer::WaitFor(const std::function<bool(const SimDevice&)>& predicate,
                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Gives false on time-out. The predicate is re-checked under the lock after each notify from
  // WithDevice or the loop.
  return changed_.wait_for(lock, timeout, [&] { return predicate(device_); });
}

bool VhidServer::host_connected() const {
  std::lock_guard lock(mutex_);
  return host_fd_ >= 0;
}

int VhidServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int VhidServer::hosts() const {
  std::lock_guard lock(mutex_);
  // Reported as 0 whenever there is no active host, even if shared descriptors are still open.
  return host_fd_ < 0 ? 0 : 1 + static_cast<int>(shared_fds_.size());
}

int VhidServer::reports_received() const {
  std::lock_guard lock(mutex_);
  return reports_received_;
}

std::chrono::nanoseconds VhidServer::answer_time() const {
  std::lock_guard lock(mutex_);
  // The sum, over all exchanges, of the time from the first unanswered host report to the next
  // report sent.
  return answer_time_;
}

void VhidServer::Log(std::string_view line) {
  if (options_.log) options_.log(line);
}

void VhidServer::Run() {
  // The device answers when its time comes, not up to 50 us later as the default timer slack
  // of a thread allows: with a report every few milliseconds that slack alone would add
  // several per cent to every exchange the host makes.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // The loop holds mutex_ at all times except during ppoll.
  std::unique_lock lock(mutex_);
  while (!stop_.load()) {
    Clock::time_point now = Clock::now();
    bool blocked = false;
    // Device time and sending advance only while a host is connected. Without one the device
    // stands still and PollTimeout gives no time-out.
    if (host_fd_ >= 0) {
      AdvanceDevice(now);
      blocked = !SendDue(now);
    }
    // While the socket is full the due reports wait for POLLOUT, not for a time-out.
    const std::optional<timespec> timeout = PollTimeout(now, /*include_reports=*/!blocked);
    // Slots 0–3 are wake, listen, host and pending, and shared hosts start at slot 4. The index
    // checks below rely on this order.
    std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0},
                               {listen_fd_, POLLIN, 0},
                               {host_fd_, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                               {pending_fd_, POLLIN, 0}};
    for (const int fd : shared_fds_) fds.push_back({fd, POLLIN, 0});
    // These copies are taken before unlocking. Handling one slot can close or move descriptors
    // (CloseHost promotes a shared host), so each later slot is acted on only if its descriptor is
    // still in place.
    const int host_fd = host_fd_;
    const int pending_fd = pending_fd_;
    const std::vector<int> shared = shared_fds_;
    lock.unlock();
    // Negative descriptors are skipped by poll().
    const int ready = ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr);
    const int poll_errno = errno;
    lock.lock();
    // EINTR simply starts another turn. Any other poll failure ends the loop, and the host is
    // closed below.
    if (ready < 0 && poll_errno != EINTR) {
      Log(std::string("poll failed: ") + std::strerror(poll_errno));
      break;
    }
    // Zero means a time-out. The next turn advances the device and sends whatever is due.
    if (ready <= 0) continue;

    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      [[maybe_unused]] const ssize_t ignored = read(wake_fd_, &value, sizeof value);
    }
    now = Clock::now();
    if (host_fd >= 0 && host_fd == host_fd_) {
      if (fds[2].revents & POLLIN) {
        ReadHost(now);
      } else if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        CloseHost("host disconnected");
      }
    }
    // Any event on the pending connection goes to ServePending, which tells data apart from
    // hang-up.
    if (pending_fd >= 0 && pending_fd == pending_fd_ && fds[3].revents) ServePending(now);
    for (size_t i = 0; i < shared.size(); ++i) {
      if (!fds[4 + i].revents) continue;
      // Shared hosts are looked up by descriptor because erasures this turn may have shifted their
      // positions.
      const auto at = std::find(shared_fds_.begin(), shared_fds_.end(), shared[i]);
      if (at != shared_fds_.end())
        ReadSharedHost(static_cast<size_t>(at - shared_fds_.begin()), now);
    }
    // A descriptor accepted now joins the poll set only next turn, so this turn's revents never
    // refer to it.
    if (fds[1].revents & POLLIN) AcceptHost();
    changed_.notify_all();
  }
  // stop_ is set here, so CloseHost promotes neither a shared nor a pending connection. The rest
  // are closed below.
  CloseHost("server stopped");
  if (pending_fd_ >= 0) close(pending_fd_);
  pending_fd_ = -1;
  for (const int fd : shared_fds_) close(fd);
  shared_fds_.clear();
  changed_.notify_all();
}

// Returns nullopt when there is no host or nothing due, so ppoll waits indefinitely for a
// descriptor or a wake. Otherwise the wait is until the earlier of the first queued report (unless
// sending is blocked) and the device's next spontaneous event, counted from device_clock_. A
// report 2.5 ms away gives {0, 2500000}, a past due time gives zero, and the wait is capped at 60
// s.
std::optional<timespec> VhidServer::PollTimeout(Clock::time_point now, bool include_reports) const {
  if (host_fd_ < 0) return std::nullopt;
  std::optional<Clock::time_point> next;
  if (include_reports && !outgoing_.empty()) next = outgoing_.front().due;
  if (const auto spontaneous = device_.TimeToNextSpontaneous()) {
    const Clock::time_point due = device_clock_ + *spontaneous;
    if (!next || due < *next) next = due;
  }
  if (!next) return std::nullopt;
  // To the nanosecond: the kernel never wakes a thread early, and a wait rounded up to the
  // next millisecond would make every answer late by up to a millisecond.
  const auto wait =
      std::clamp<Clock::duration>(*next - now, Clock::duration::zero(), std::chrono::seconds(60));
  const auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
}

void VhidServer::AcceptHost() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;

  // Each connection gets the hello first. One that cannot take it whole without blocking is closed
  // before it is given any role.
  const SimConfig& config = device_.config();
  link::VhidHello hello;
  hello.vendor_id = options_.vendor_id.value_or(link::kVendorId);
  hello.product_id = options_.product_id.value_or(link::kProductId);
  hello.input_report_length = config.input_report_length;
  hello.output_report_length = config.output_report_length;
  const auto bytes = link::EncodeHello(hello);
  if (send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return;
  }

  // With no host, the connection becomes the host. With shared_node set, it joins the shared
  // hosts. Otherwise it waits as the single pending connection, replacing any earlier one.
  if (host_fd_ < 0) {
    host_fd_ = fd;
    BecomeHost();
    Log("host connected");
    return;
  }
  if (options_.shared_node) {
    AcceptSharedHost(fd);
    return;
  }
  // A host may open the device again before it closes its old connection. The new connection
  // waits beside the old one and takes over with its first report; one that ends without a
  // report (someone only looking whether the socket is served) changes nothing.
  if (pending_fd_ >= 0) close(pending_fd_);
  pending_fd_ = fd;
}

// Resets per-connection state so a new host inherits nothing from the old one: the report count,
// the device, the queue, the device clock and the answer timer. connections_ counts every
// takeover.
void VhidServer::BecomeHost() {
  ++connections_;
  reports_received_ = 0;
  device_.Reconnect();
  outgoing_.clear();
  device_clock_ = Clock::now();
  last_due_ = device_clock_;
  unanswered_since_.reset();
}

void VhidServer::ServePending(Clock::time_point now) {
  uint8_t byte = 0;
  // MSG_PEEK leaves the report queued, so the ReadHost call below reads it as the new host's first
  // report. Zero bytes means the connection ended without a report: it is dropped and the current
  // host stays.
  const ssize_t n = recv(pending_fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    close(pending_fd_);
    pending_fd_ = -1;
    return;
  }
  // The old host is closed directly, not through CloseHost, so nothing else gets promoted.
  if (host_fd_ >= 0) {
    close(host_fd_);
    host_fd_ = -1;
  }
  host_fd_ = pending_fd_;
  pending_fd_ = -1;
  BecomeHost();
  Log("a new host connection took over");
  ReadHost(now);
}

void VhidServer::AcceptSharedHost(int fd) {
  shared_fds_.push_back(fd);
  Log("another host connected (" + std::to_string(1 + shared_fds_.size()) + " hosts)");
}

// Works like ReadHost but without the answer timer or the close-after rule. Reports from a shared
// host still reach the device and schedule answers.
void VhidServer::ReadSharedHost(size_t index, Clock::time_point now) {
  const int fd = shared_fds_[index];
  const size_t expected = device_.config().output_report_length;
  // The one spare byte lets MSG_TRUNC reveal a datagram longer than a report by its full length.
  receive_buffer_.resize(expected + 1);
  while (true) {
    const ssize_t n =
        recv(fd, receive_buffer_.data(), receive_buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close(fd);
      shared_fds_.erase(shared_fds_.begin() + static_cast<std::ptrdiff_t>(index));
      Log("a host disconnected");
      return;
    }
    if (static_cast<size_t>(n) != expected) {
      Log("ignored a datagram of " + std::to_string(n) + " bytes");
      continue;
    }
    ++reports_received_;
    device_.HostWrite(std::span(receive_buffer_).first(expected));
    Schedule(now + options_.latency);
  }
}

void VhidServer::SendToSharedHosts(std::span<const uint8_t> report) {
  // Only a short send or a non-EAGAIN error drops a host. After an erase the index stays put, so
  // the next host is not skipped.
  for (size_t i = 0; i < shared_fds_.size();) {
    const ssize_t n =
        send(shared_fds_[i], report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A host that does not read in time loses the report, as a hidraw reader whose queue is
    // full does.
    if (n == static_cast<ssize_t>(report.size()) ||
        (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      ++i;
      continue;
    }
    close(shared_fds_[i]);
    shared_fds_.erase(shared_fds_.begin() + static_cast<std::ptrdiff_t>(i));
    Log("a host disconnected");
  }
}

// If shared hosts remain and the server is not stopping, the first one becomes the host and the
// queue and device carry on unchanged. Otherwise queued reports are dropped, and a pending
// connection takes over with a fresh start.
void VhidServer::CloseHost(std::string_view why) {
  if (host_fd_ < 0) return;
  close(host_fd_);
  host_fd_ = -1;
  if (!shared_fds_.empty() && !stop_.load()) {
    // The other hosts stay, and the device goes on with them as it was.
    host_fd_ = shared_fds_.front();
    shared_fds_.erase(shared_fds_.begin());
    Log(why);
    return;
  }
  outgoing_.clear();
  device_.TakeReportGroups();  // nobody to send them to
  Log(why);
  // A connection waiting beside the old one is the host now.
  if (pending_fd_ >= 0 && !stop_.load()) {
    host_fd_ = pending_fd_;
    pending_fd_ = -1;
    BecomeHost();
    Log("host connected");
  }
}

// Drains every datagram waiting on the host. Reports of exactly output_report_length bytes go to
// the device, and their answers are scheduled latency later. The loop ends once CloseHost has
// dropped the host.
void VhidServer::ReadHost(Clock::time_point now) {
  const size_t expected = device_.config().output_report_length;
  // One byte more than a report, so that a longer datagram shows as such (MSG_TRUNC).
  receive_buffer_.resize(expected + 1);
  while (host_fd_ >= 0) {
    const ssize_t n =
        recv(host_fd_, receive_buffer_.data(), receive_buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      CloseHost("host disconnected");
      return;
    }
    if (static_cast<size_t>(n) != expected) {
      Log("ignored a datagram of " + std::to_string(n) + " bytes (reports have " +
          std::to_string(expected) + ")");
      continue;
    }
    ++reports_received_;
    // The timer starts at the first report since the last send; later reports in the same exchange
    // do not restart it.
    if (!unanswered_since_) unanswered_since_ = now;
    device_.HostWrite(std::span(receive_buffer_).first(expected));
    Schedule(now + options_.latency);
    // With close_after_reports 3, the third report closes the connection. This applies only to the
    // first connection unless close_every_connection is set.
    if (options_.close_after_reports > 0 && reports_received_ >= options_.close_after_reports &&
        (options_.close_every_connection || connections_ == 1)) {
      CloseHost("connection cut after " + std::to_string(reports_received_) + " host reports");
      return;
    }
  }
}

// Groups are taken even without a host, so none are kept for later. Each group starts no earlier
// than last_due_, and its reports are report_gap apart. With at = t, a 2 ms gap and 3 reports,
// they go at t, t+2 and t+4, and the next group starts at t+4 or later.
void VhidServer::Schedule(Clock::time_point at) {
  auto groups = device_.TakeReportGroups();
  if (host_fd_ < 0) return;
  for (auto& group : groups) {
    Clock::time_point due = std::max(at, last_due_);
    for (size_t i = 0; i < group.size(); ++i) {
      if (i > 0) due += options_.report_gap;
      outgoing_.push_back({due, std::move(group[i])});
    }
    last_due_ = due;
  }
}

// Sends due reports in order. Returns false only when the socket is full, which makes Run poll for
// POLLOUT. A short send or any other error closes the host and returns true.
bool VhidServer::SendDue(Clock::time_point now) {
  while (host_fd_ >= 0 && !outgoing_.empty() && outgoing_.front().due <= now) {
    const auto& report = outgoing_.front().report;
    const ssize_t n = send(host_fd_, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n != static_cast<ssize_t>(report.size())) {
      CloseHost("host disconnected");
      return true;
    }
    SendToSharedHosts(report);
    // The first report sent after host input ends the exchange being timed.
    if (unanswered_since_) {
      answer_time_ += Clock::now() - *unanswered_since_;
      unanswered_since_.reset();
    }
    outgoing_.pop_front();
  }
  return true;
}

void VhidServer::AdvanceDevice(Clock::time_point now) {
  // Whole milliseconds only; the remainder stays for the next turn, so the clocks never drift.
  const auto elapsed = std::chrono::floor<std::chrono::milliseconds>(now - device_clock_);
  // With 3.7 ms elapsed, the device advances 3 ms and device_clock_ moves 3 ms, leaving 0.7 ms for
  // the next turn.
  if (elapsed.count() <= 0) return;
  device_.Advance(elapsed);
  device_clock_ += elapsed;
  // Reports the device produced while advancing are queued from now.
  Schedule(now);
}

}  // namespace qz3::sim
