/*
 * Connects the host to one device of the virtual bus and carries its reports. Connect dials a
 * socket, usually one that ListBusSockets found, and waits for the hello. It checks the hello with
 * DecodeHello and against the expected ids, then pairs the socket with an eventfd. Read waits
 * through WaitForInput, so Interrupt can cut it short from another thread, and Write sends each
 * report as one datagram.
 */
#include "link/vhid.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "link/wake_poll.h"

namespace qz3::link {
namespace {

void PutLe16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetLe16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | in[1] << 8);
}

// How long a write may wait for room in the socket before the report is given up.
constexpr int kWriteTimeoutMs = 100;
// How long the device has to send its hello after the connection is accepted.
constexpr int kHelloTimeoutMs = 2000;

}  // namespace

std::array<uint8_t, kVhidHelloLength> EncodeHello(const VhidHello& hello) {
  // The magic and version fill bytes 0 to 4, and the four u16 fields sit at 5, 7, 9 and 11, giving
  // 13 bytes.
  std::array<uint8_t, kVhidHelloLength> out{'V', 'H', 'I', 'D', kVhidVersion};
  PutLe16(&out[5], hello.vendor_id);
  PutLe16(&out[7], hello.product_id);
  PutLe16(&out[9], hello.input_report_length);
  PutLe16(&out[11], hello.output_report_length);
  return out;
}

std::optional<VhidHello> DecodeHello(std::span<const uint8_t> d) {
  if (d.size() != kVhidHelloLength || std::memcmp(d.data(), "VHID", 4) != 0 ||
      d[4] != kVhidVersion) {
    return std::nullopt;
  }
  VhidHello hello{GetLe16(&d[5]), GetLe16(&d[7]), GetLe16(&d[9]), GetLe16(&d[11])};
  // At least 2 leaves room for the report-id byte plus one data byte.
  auto sane = [](uint16_t n) { return n >= 2 && n <= kMaxReportLength; };
  if (!sane(hello.input_report_length) || !sane(hello.output_report_length)) return std::nullopt;
  return hello;
}

std::vector<std::string> ListBusSockets(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // If the directory cannot be opened, ec is set and the loop never runs, so the result is an
  // empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto& path = entry.path();
    std::error_code type_ec;
    // type_ec keeps is_socket from throwing when an entry cannot be checked, and that entry is
    // skipped.
    if (path.extension() == ".sock" && entry.is_socket(type_ec)) found.push_back(path.string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::unique_ptr<VhidTransport> VhidTransport::Connect(const std::string& path, Status* status,
                                                      VhidHello* hello_out) {
  *status = Status::kUnreachable;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path of exactly sizeof sun_path bytes is
  // refused.
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }

  pollfd pfd{fd, POLLIN, 0};
  // The buffer is one byte longer than a hello, so an oversized datagram arrives as 14 bytes and
  // fails the exact-size check rather than being cut to 13.
  std::array<uint8_t, kVhidHelloLength + 1> datagram{};
  ssize_t n = -1;
  // A time-out leaves n at -1 and a peer that closed makes recv return 0; both end as kBadHello.
  if (poll(&pfd, 1, kHelloTimeoutMs) == 1) n = recv(fd, datagram.data(), datagram.size(), 0);
  const auto hello =
      n > 0 ? DecodeHello(std::span(datagram).first(static_cast<size_t>(n))) : std::nullopt;
  if (!hello) {
    *status = Status::kBadHello;
    close(fd);
    return nullptr;
  }
  // This is filled before the id check, so the caller also learns the ids of a device that is not
  // ours.
  if (hello_out) *hello_out = *hello;
  if (hello->vendor_id != kVendorId || hello->product_id != kProductId) {
    *status = Status::kNotOurs;
    close(fd);
    return nullptr;
  }
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    close(fd);
    return nullptr;
  }
  *status = Status::kOk;
  return std::unique_ptr<VhidTransport>(new VhidTransport(fd, wake_fd, *hello));
}

VhidTransport::VhidTransport(int fd, int wake_fd, const VhidHello& hello)
    : fd_(fd), wake_fd_(wake_fd), hello_(hello) {}

VhidTransport::~VhidTransport() {
  close(fd_);
  close(wake_fd_);
}

int VhidTransport::Read(std::span<uint8_t> buffer, int timeout_ms) {
  const int events = WaitForInput(fd_, wake_fd_, timeout_ms);
  // Any other events, POLLHUP alone included, go on to recv, which then returns 0 and ends the
  // connection.
  if (events <= 0) return events;
  // A datagram longer than the buffer is cut by the kernel (MSG_TRUNC tells); a report is
  // never longer than the declared length, so such a datagram is a broken device: end.
  const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
  if (n <= 0 || static_cast<size_t>(n) > buffer.size()) return -1;
  return static_cast<int>(n);
}

bool VhidTransport::Write(std::span<const uint8_t> report) {
  // Nearly always the socket has room: one send. Only a full one is waited for.
  ssize_t n = send(fd_, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Other errors fall through to the size comparison and return false.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd pfd{fd_, POLLOUT, 0};
    // Time-out, poll failure, or revents holding only POLLHUP or POLLERR give the report up.
    if (poll(&pfd, 1, kWriteTimeoutMs) != 1 || !(pfd.revents & POLLOUT)) return false;
    n = send(fd_, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  return n == static_cast<ssize_t>(report.size());
}

void VhidTransport::Interrupt() {
  Wake(wake_fd_);
}

}  // namespace qz3::link
