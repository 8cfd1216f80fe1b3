// qz3-uhid: puts a device of the virtual bus (normally qz3-sim) behind a real kernel HID
// device, so that hidraw, udev and everything above them can be tried without the hardware.
//
// With /dev/uhid it creates a HID device 0416:1292 whose report descriptor declares the bus
// device's report lengths; with --hidg it serves the gadget side of a USB HID function instead
// (the host then sees a real USB device). Every output report the kernel hands over goes to
// the bus device; every input report of the bus device goes to the kernel.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/vhid.h"
#include "report_descriptor.h"

namespace {

using qz3::link::VhidHello;
using qz3::link::VhidTransport;

constexpr const char* kUsage = R"(Usage: qz3-uhid --socket PATH [OPTION]...
Puts the virtual bus device listening on PATH behind a kernel HID device.

  --socket PATH       the bus device's socket (for example qz3-sim --socket PATH)
  --uniq TEXT         unique id of the uhid device (default: qz3-uhid-PID); the hidraw node
                      is found by it
  --ready-file PATH   once the hidraw node exists, write its path into PATH
  --hidg PATH         serve this USB HID gadget node (/dev/hidgN) instead of creating a
                      uhid device
Ends on SIGINT or SIGTERM, or when the bus device closes the connection; the kernel device
goes with it.
)";

struct Options {
  std::string socket;
  std::string uniq = "qz3-uhid-" + std::to_string(getpid());
  std::string ready_file;
  std::string hidg;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The kernel side: a uhid device or a gadget node.
class KernelSide {
 public:
  virtual ~KernelSide() = default;
  virtual int fd() const = 0;
  // One input report, without its report-id byte.
  virtual bool SendInput(const uint8_t* data, size_t size) = 0;
  // Handles what the kernel says; an output report goes to `forward` (report id first).
  // False when the kernel side has ended.
  virtual bool Receive(const std::function<void(std::vector<uint8_t>)>& forward) = 0;
};

class UhidSide final : public KernelSide {
 public:
  UhidSide(int fd, uint16_t output_report_length)
      : fd_(fd), output_report_length_(output_report_length) {}
  ~UhidSide() override {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    WriteAll(fd_, &ev, sizeof ev);
    close(fd_);
  }

  static std::unique_ptr<UhidSide> Create(const VhidHello& hello, const std::string& uniq) {
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      std::cerr << "qz3-uhid: /dev/uhid: " << std::strerror(errno) << "\n";
      return nullptr;
    }
    const auto descriptor =
        qz3::uhid::VendorReportDescriptor(hello.input_report_length, hello.output_report_length);
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name,
                  "Velmar Orbel (qz3-uhid)");
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s",
                  uniq.c_str());
    ev.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    ev.u.create2.bus = 0x03;  // BUS_USB
    ev.u.create2.vendor = hello.vendor_id;
    ev.u.create2.product = hello.product_id;
    std::copy(descriptor.begin(), descriptor.end(), ev.u.create2.rd_data);
    if (!WriteAll(fd, &ev, sizeof ev)) {
      std::cerr << "qz3-uhid: cannot create the device: " << std::strerror(errno) << "\n";
      close(fd);
      return nullptr;
    }
    return std::make_unique<UhidSide>(fd, hello.output_report_length);
  }

  int fd() const override { return fd_; }

  bool SendInput(const uint8_t* data, size_t size) override {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<uint16_t>(std::min<size_t>(size, UHID_DATA_MAX));
    std::memcpy(ev.u.input2.data, data, ev.u.input2.size);
    return WriteAll(fd_, &ev, sizeof ev);
  }

  bool Receive(const std::function<void(std::vector<uint8_t>)>& forward) override {
    uhid_event ev{};
    const ssize_t n = read(fd_, &ev, sizeof ev);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    switch (ev.type) {
      case UHID_OUTPUT: {
        // hidraw hands the report over as the host wrote it, report-id byte (0 here) first.
        // A device takes only reports of its declared length: anything else is dropped, so a
        // host that got the length wrong is seen at once.
        if (ev.u.output.size != output_report_length_) {
          std::cerr << "qz3-uhid: dropped an output report of " << ev.u.output.size
                    << " bytes; the device takes " << output_report_length_ << "\n";
          break;
        }
        forward(std::vector<uint8_t>(ev.u.output.data, ev.u.output.data + ev.u.output.size));
        break;
      }
      case UHID_GET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = ev.u.get_report.id;
        reply.u.get_report_reply.err = EIO;  // the device has no feature reports
        WriteAll(fd_, &reply, sizeof reply);
        break;
      }
      case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = ev.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        WriteAll(fd_, &reply, sizeof reply);
        break;
      }
      default:
        break;
    }
    return true;
  }

 private:
  int fd_;
  uint16_t output_report_length_;
};

// The gadget node reads and writes bare reports (no report-id byte) of the function's length.
class GadgetSide final : public KernelSide {
 public:
  GadgetSide(int fd, uint16_t output_report_length)
      : fd_(fd), output_report_length_(output_report_length) {}
  ~GadgetSide() override { close(fd_); }
  int fd() const override { return fd_; }
  bool SendInput(const uint8_t* data, size_t size) override { return WriteAll(fd_, data, size); }
  bool Receive(const std::function<void(std::vector<uint8_t>)>& forward) override {
    std::vector<uint8_t> data(4096);
    const ssize_t n = read(fd_, data.data(), data.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    std::vector<uint8_t> report(output_report_length_, 0);
    std::copy_n(data.begin(), std::min<size_t>(static_cast<size_t>(n), report.size() - 1),
                report.begin() + 1);
    forward(std::move(report));
    return true;
  }

 private:
  int fd_;
  uint16_t output_report_length_;
};

// The hidraw node of the uhid device with this unique id, once the kernel has made it.
std::string FindHidraw(const std::string& uniq) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
    std::ifstream uevent(entry.path() / "device" / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
      if (line == "HID_UNIQ=" + uniq) return "/dev/" + entry.path().filename().string();
    }
  }
  return {};
}

bool WaitForNode(const std::string& uniq, const std::string& ready_file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string node;
  while ((node = FindHidraw(uniq)).empty() || access(node.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << "qz3-uhid: no hidraw node appeared (is hid-generic loaded?)\n";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ofstream(ready_file + ".tmp") << node << "\n";
  return std::rename((ready_file + ".tmp").c_str(), ready_file.c_str()) == 0;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--socket") {
      options->socket = value;
    } else if (arg == "--uniq") {
      options->uniq = value;
    } else if (arg == "--ready-file") {
      options->ready_file = value;
    } else if (arg == "--hidg") {
      options->hidg = value;
    } else {
      return false;
    }
  }
  return !options->socket.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cerr << kUsage;
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  VhidTransport::Status status{};
  VhidHello hello;
  auto bus = VhidTransport::Connect(options.socket, &status, &hello);
  if (!bus) {
    std::cerr << "qz3-uhid: cannot connect to " << options.socket << "\n";
    return 1;
  }

  std::unique_ptr<KernelSide> kernel;
  if (options.hidg.empty()) {
    kernel = UhidSide::Create(hello, options.uniq);
  } else {
    const int fd = open(options.hidg.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      std::cerr << "qz3-uhid: " << options.hidg << ": " << std::strerror(errno) << "\n";
    } else {
      kernel = std::make_unique<GadgetSide>(fd, hello.output_report_length);
    }
  }
  if (!kernel) return 1;

  // The bus device's reports travel on a thread of their own; its end wakes the main loop.
  int done_pipe[2];
  if (pipe2(done_pipe, O_CLOEXEC) != 0) return 1;
  std::atomic<bool> running{true};
  std::thread from_device([&] {
    std::vector<uint8_t> report(hello.input_report_length);
    while (running) {
      const int n = bus->Read(report, -1);
      if (n < 0) break;
      if (n > 1 && !kernel->SendInput(report.data() + 1, static_cast<size_t>(n - 1))) break;
    }
    WriteAll(done_pipe[1], "x", 1);
  });

  bool ok = true;
  if (options.hidg.empty() && !options.ready_file.empty()) {
    ok = WaitForNode(options.uniq, options.ready_file);
  } else if (!options.ready_file.empty()) {
    std::ofstream(options.ready_file) << options.hidg << "\n";
  }

  pollfd fds[3] = {{kernel->fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}, {done_pipe[0], POLLIN, 0}};
  while (ok) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents || fds[2].revents) break;
    if (fds[0].revents & POLLIN) {
      if (!kernel->Receive([&](std::vector<uint8_t> report) { bus->Write(report); })) break;
    } else if (fds[0].revents) {
      break;
    }
  }

  running = false;
  bus->Interrupt();
  from_device.join();
  kernel.reset();
  if (!options.ready_file.empty()) unlink(options.ready_file.c_str());
  return ok ? 0 : 1;
}
