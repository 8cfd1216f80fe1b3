// The USB path without hardware: report descriptors, the vendor/product filter, report
// framing and the permission diagnosis, with hidapi replaced by a fake backend; the node
// reader over a socket pair. The real kernel's hidraw is exercised in tests/vm.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "link/hid_descriptor.h"
#include "link/hid_port.h"
#include "runtime/device_locator.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

using Bytes = std::vector<uint8_t>;
using link::HidDeviceEntry;

// A vendor-defined interface with one unnumbered 64-byte input and output report, the shape
// of the Orbel's.
const Bytes kOrbelDescriptor = {
    0x06, 0x00, 0xFF,        // usage page (vendor)
    0x09, 0x01,              // usage
    0xA1, 0x01,              // collection (application)
    0x15, 0x00,              // logical minimum 0
    0x26, 0xFF, 0x00,        // logical maximum 255
    0x75, 0x08,              // report size 8
    0x95, 0x40,              // report count 64
    0x09, 0x01, 0x81, 0x02,  // usage, input
    0x95, 0x40,              // report count 64
    0x09, 0x01, 0x91, 0x02,  // usage, output
    0xC0,                    // end collection
};

TEST(ReportDescriptor, LengthsIncludeTheReportIdByte) {
  const struct {
    const char* name;
    Bytes descriptor;
    std::optional<link::ReportLengths> expected;
  } cases[] = {
      {"orbel", kOrbelDescriptor, link::ReportLengths{65, 65}},
      {"numbered reports: the longest counts",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x81, 0x02, 0x95,
        0x03, 0x91, 0x02},
       link::ReportLengths{33, 4}},
      {"bits round up", {0x75, 0x01, 0x95, 0x03, 0x81, 0x02}, link::ReportLengths{2, 0}},
      {"push and pop restore the globals",
       {0x75, 0x08, 0x95, 0x10, 0xA4, 0x95, 0x02, 0x91, 0x02, 0xB4, 0x81, 0x02},
       link::ReportLengths{17, 3}},
      {"long item skipped",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02},
       link::ReportLengths{5, 0}},
      {"item running past the end", {0x75, 0x08, 0x96, 0x40}, std::nullopt},
      {"pop without push", {0xB4}, std::nullopt},
      {"no reports", {0x06, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, std::nullopt},
      // (2^32 - 1)^2 bits, then 2^33 + 800 more: a 64-bit count wraps to 102 bytes.
      {"a bit count that would wrap",
       {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81,
        0x02, 0x75, 0x08, 0x97, 0x64, 0x00, 0x00, 0x40, 0x81, 0x02},
       std::nullopt},
      {"longest report the capabilities give",
       {0x75, 0x08, 0x96, 0xFE, 0xFF, 0x81, 0x02},
       link::ReportLengths{0xFFFF, 0}},
      {"one byte more", {0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = link::ParseReportLengths(c.descriptor);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->input, c.expected->input) << c.name;
      EXPECT_EQ(got->output, c.expected->output) << c.name;
    }
  }
}

class FakeHandle : public link::HidHandle {
 public:
  explicit FakeHandle(std::vector<Bytes>* writes) : writes_(writes) {}
  int Read(std::span<uint8_t> data, int timeout_ms) override {
    last_timeout = timeout_ms;
    if (reads.empty()) return 0;
    const Bytes r = reads.front();
    reads.erase(reads.begin());
    std::copy(r.begin(), r.end(), data.begin());
    return static_cast<int>(r.size());
  }
  int Write(std::span<const uint8_t> report) override {
    writes_->emplace_back(report.begin(), report.end());
    return static_cast<int>(report.size());
  }
  std::vector<Bytes> reads;
  int last_timeout = 0;

 private:
  std::vector<Bytes>* writes_;
};

class FakeBackend : public link::HidBackend {
 public:
  std::vector<HidDeviceEntry> Enumerate() override { return entries; }
  std::unique_ptr<link::HidHandle> Open(const std::string& path, int* error) override {
    opened.push_back(path);
    if (const auto e = open_errors.find(path); e != open_errors.end()) {
      *error = e->second;
      return nullptr;
    }
    auto handle = std::make_unique<FakeHandle>(&writes);
    handle->reads = reads;
    return handle;
  }
  std::optional<Bytes> ReportDescriptor(const std::string& path) override {
    if (const auto d = descriptors.find(path); d != descriptors.end()) return d->second;
    return std::nullopt;
  }

  std::vector<HidDeviceEntry> entries;
  std::map<std::string, int> open_errors;
  std::map<std::string, Bytes> descriptors;
  std::vector<Bytes> reads;
  std::vector<std::string> opened;
  std::vector<Bytes> writes;
};

HidDeviceEntry Ours(const char* path, int interface_number = 0) {
  return {path, 0x0416, 0x1292, interface_number};
}

TEST(HidPort, OpensTheFirstOfOurInterfacesThatOpens) {
  FakeBackend backend;
  backend.entries = {{"/dev/hidraw0", 0x046D, 0xC52B, 0},
                     Ours("/dev/hidraw1", 0),
                     Ours("/dev/hidraw2", 1),
                     Ours("/dev/hidraw3", 2)};
  backend.open_errors["/dev/hidraw1"] = EBUSY;
  backend.descriptors["/dev/hidraw2"] = kOrbelDescriptor;
  std::string trace;
  auto result =
      link::HidPort::Open(backend, 0x0416, 0x1292, [&](std::string_view line) { trace += line; });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(backend.opened, (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2"}))
      << "a foreign device is never opened, and the search stops at the first that opens";
  EXPECT_EQ(trace, "Could not open HID #1, Errorcode = " + std::to_string(EBUSY) + "\n");
  EXPECT_EQ(result.value()->input_report_length(), 65u);
}

TEST(HidPort, PermissionProblemIsReportedWithTheRule) {
  FakeBackend backend;
  backend.entries = {Ours("/dev/hidraw4"), Ours("/dev/hidraw5", 1)};
  backend.open_errors["/dev/hidraw4"] = EACCES;
  backend.open_errors["/dev/hidraw5"] = ENODEV;
  const auto result = link::HidPort::Open(backend, 0x0416, 0x1292);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), Error(ErrorKind::kOpenNotPermitted, EACCES, "/dev/hidraw4"))
      << "the interface that may not be opened, not the one that failed after it";
  const std::string line = text::ErrorLine(result.error());
  EXPECT_TRUE(line.starts_with("/dev/hidraw4: permission denied.")) << line;
  EXPECT_NE(line.find("70-qz3-panel.rules"), std::string::npos) << line;

  // The command line and the window get the same answer, not "no device".
  unsetenv("QZ3_VHID_DIR");
  runtime::SetHidBackend(&backend);
  const auto opened = runtime::OpenFirstDevice();
  runtime::SetHidBackend(nullptr);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, ErrorKind::kOpenNotPermitted);

  FakeBackend empty;
  empty.entries = {{"/dev/hidraw0", 0x046D, 0xC52B, 0}};
  const auto none = link::HidPort::Open(empty, 0x0416, 0x1292);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), Error(ErrorKind::kOpenNoDevice));
  EXPECT_EQ(text::ErrorLine(none.error()), "no device found");
}

TEST(HidPort, FramesReportsWithTheReportIdByte) {
  FakeBackend backend;
  backend.entries = {Ours("/dev/hidraw1")};
  // 32-byte reports from the descriptor; without one the lengths are 65.
  Bytes small = kOrbelDescriptor;
  small[15] = 0x20;
  small[21] = 0x20;
  backend.descriptors["/dev/hidraw1"] = small;
  backend.reads = {Bytes(32, 0xAB)};
  auto opened = link::HidPort::OpenPath(backend, "/dev/hidraw1");
  ASSERT_TRUE(opened.ok());
  auto& port = opened.value();
  EXPECT_EQ(port->input_report_length(), 33u);
  EXPECT_EQ(port->output_report_length(), 33u);

  Bytes buffer(33, 0xFF);
  ASSERT_EQ(port->Read(buffer, -1), 33);
  EXPECT_EQ(buffer[0], 0x00) << "unnumbered reports come without their id byte";
  EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end()), Bytes(32, 0xAB));
  EXPECT_EQ(port->Read(buffer, -1), 0) << "a read waits one slice, then gives way";

  Bytes report(33, 0);
  report[1] = 0xFF;
  EXPECT_TRUE(port->Write(report));
  EXPECT_EQ(backend.writes, std::vector<Bytes>{report});
}

// Waits until thread `tid` of this process sleeps in the kernel or `done` holds; false when
// neither came.
bool WaitUntilAsleep(const std::atomic<pid_t>& tid, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (const pid_t id = tid.load(); id > 0) {
      std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
      std::string line;
      std::getline(stat, line);
      // "tid (name) S ...": the state follows the name, which may hold anything.
      const size_t name_end = line.rfind(')');
      if (name_end != std::string::npos && name_end + 2 < line.size() &&
          line[name_end + 2] == 'S') {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The node reader over a socket pair that stands for the hidraw node: whole reports per read.
class NodeHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    handle_ = link::MakeNodeHandle(fds[0]);
    device_ = fds[1];
    ASSERT_TRUE(handle_);
  }
  void TearDown() override {
    if (device_ >= 0) close(device_);
  }
  void CloseDevice() {
    close(device_);
    device_ = -1;
  }

  std::unique_ptr<link::HidHandle> handle_;
  int device_ = -1;
};

TEST_F(NodeHandleTest, ReaderSleepsUntilAReportOrInterrupt) {
  auto port = std::make_unique<link::HidPort>(std::move(handle_), 65, 65);
  std::atomic<int> result{-2};
  std::atomic<pid_t> tid{0};
  Bytes buffer(65, 0xFF);
  std::thread reader([&] {
    tid = gettid();
    result = port->Read(buffer, -1);
  });
  EXPECT_TRUE(WaitUntilAsleep(tid, [&] { return result != -2; }));
  // Asleep in its read: one that slices its wait would have come back many times by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(result, -2) << "the read waits without limit";
  const Bytes report(64, 0x5A);
  ASSERT_EQ(write(device_, report.data(), report.size()), 64);
  reader.join();
  ASSERT_EQ(result, 65);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end()), report);

  // Stopping wakes a waiting reader at once.
  result = -2;
  tid = 0;
  std::thread stopped([&] {
    tid = gettid();
    result = port->Read(buffer, -1);
  });
  EXPECT_TRUE(WaitUntilAsleep(tid, [&] { return result != -2; }));
  EXPECT_EQ(result, -2) << "the read waits without limit";
  const auto start = std::chrono::steady_clock::now();
  port->Interrupt();
  stopped.join();
  EXPECT_EQ(result, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // An interrupt that comes before the read is not lost: the read returns at once.
  port->Interrupt();
  EXPECT_EQ(port->Read(buffer, -1), 0);
  EXPECT_EQ(port->Read(buffer, 0), 0) << "nothing pending, no report";
}

TEST_F(NodeHandleTest, WritesWholeReportsAndSeesTheDeviceGo) {
  Bytes report(65, 0);
  report[1] = 0xFF;
  report[2] = 0x5A;
  EXPECT_EQ(handle_->Write(report), 65);
  Bytes got(128, 0);
  ASSERT_EQ(read(device_, got.data(), got.size()), 65);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 65), report);

  // A report queued before the device went is still delivered, then the end is seen.
  const Bytes last(64, 0x11);
  ASSERT_EQ(write(device_, last.data(), last.size()), 64);
  CloseDevice();
  Bytes buffer(64, 0);
  EXPECT_EQ(handle_->Read(buffer, -1), 64);
  EXPECT_EQ(buffer, last);
  EXPECT_EQ(handle_->Read(buffer, -1), -1);
}

}  // namespace
}  // namespace qz3::test
