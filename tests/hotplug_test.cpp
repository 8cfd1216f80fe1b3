// Devices coming and going on the virtual bus, with the runtime's real threads and sockets.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "runtime/device_monitor.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

using namespace std::chrono_literals;
using runtime::DeviceChange;

// Counts a directory's entries whose names do not start with a dot, so "." and ".." drop out; a
// directory that cannot be opened counts as 0. The descriptor opendir holds shows up in
// /proc/self/fd during the count, but it does so in both the baseline and the final count, so the
// comparison is not affected.
int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}
int OpenFds() {
  return CountEntries("/proc/self/fd");
}
int Threads() {
  return CountEntries("/proc/self/task");
}

// Wires a Runtime to a BlockingLoop: the loop's timer drives rt.OnTick, and the runtime and its
// engine host report back to the counters below, which the tests wait on through RunUntil.
class Panel : public runtime::RuntimeObserver, public protocol::EngineListener {
 public:
  Panel() {
    loop.set_on_timer([this] { rt.OnTick(); });
    rt.set_observer(this);
    rt.host().set_observer(this);
  }
  void OnDeviceConnected() override { ++connected; }
  void OnDeviceRemoved() override { ++removed; }
  // Only the params and identified notifications are counted; any other code is ignored.
  void OnEngineNotify(int code, int) override {
    if (code == protocol::kNotifyParams) ++params;
    if (code == protocol::kNotifyIdentified) ++identified;
  }
  void OnEngineError(const Error&) override {}

  // Runs the loop until `done` or fifteen seconds pass.
  bool RunUntil(const std::function<bool()>& done) {
    // The tests assert on the result, so a condition that never comes fails after fifteen seconds
    // instead of hanging the run.
    return loop.RunUntil(done, std::chrono::steady_clock::now() + 15s);
  }
  // Each change goes to the runtime first and is counted only afterwards, so a test that has seen
  // a removal counted knows that the runtime has already handled it.
  void Watch() {
    monitor = std::make_unique<runtime::DeviceMonitor>(loop, [this](DeviceChange change) {
      change == DeviceChange::kArrival ? rt.HandleArrival() : rt.HandleRemoval();
      ++(change == DeviceChange::kArrival ? arrivals : removals);
    });
  }

  runtime::BlockingLoop loop;
  // Members are constructed in declaration order and destroyed in reverse, so loop outlives rt,
  // and monitor, whose callback uses both of them, is destroyed before either.
  runtime::Runtime rt{loop, loop};
  std::unique_ptr<runtime::DeviceMonitor> monitor;
  int connected = 0;
  int removed = 0;
  int params = 0;
  int identified = 0;
  int arrivals = 0;  // changes the monitor delivered
  int removals = 0;
};

class HotplugTest : public ::testing::Test {
 protected:
  // The bus directory is named from the pid and the test name, so parallel runs and consecutive
  // tests never share sockets; QZ3_VHID_DIR points the runtime at this directory.
  void SetUp() override {
    bus_ = std::filesystem::temp_directory_path() /
           ("qz3-hotplug-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(bus_);
    setenv("QZ3_VHID_DIR", bus_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(bus_); }

  // The device lives as long as the returned pointer, and the tests reset it to unplug it; on
  // failure a non-fatal failure is recorded and null is returned.
  std::unique_ptr<sim::VhidServer> Device(const char* name, sim::VhidServerOptions options = {}) {
    auto created = sim::VhidServer::Create((bus_ / name).string(), {}, options);
    if (!created) {
      ADD_FAILURE() << text::ErrorText(created.error());
      return nullptr;
    }
    (*created)->Start();
    return std::move(*created);
  }

  std::filesystem::path bus_;
};

TEST_F(HotplugTest, ArrivalWhileIdleConnects) {
  Panel panel;
  panel.Watch();
  // With no device on the bus the first connect fails with kOpenNoDevice, so the later connection
  // can only come from the arrival.
  ASSERT_FALSE(panel.rt.ConnectDevice(1));
  EXPECT_EQ(panel.rt.last_open_error(), Error(ErrorKind::kOpenNoDevice));
  auto device = Device("orbel.sock");
  ASSERT_TRUE(panel.RunUntil([&] { return panel.params > 0; }));
  EXPECT_EQ(panel.connected, 1);
  EXPECT_EQ(panel.rt.engine().connect_origin(), 2);
}

TEST_F(HotplugTest, ArrivalWhileConnectedReconnectsFromTheDetectSequence) {
  auto ours = Device("a-orbel.sock");
  Panel panel;
  panel.Watch();
  ASSERT_TRUE(panel.rt.ConnectDevice(1));
  ASSERT_TRUE(panel.RunUntil([&] { return panel.params == 1; }));
  auto other = Device("b-other.sock");
  ASSERT_TRUE(panel.RunUntil([&] { return panel.params == 2; }));
  EXPECT_EQ(panel.connected, 2);
  EXPECT_EQ(panel.identified, 2) << "bring-up ran again";
  EXPECT_EQ(ours->connections(), 2);
  EXPECT_EQ(panel.removed, 0);
}

TEST_F(HotplugTest, RemovalOfAnotherDeviceChangesNothingAndOfOursResets) {
  auto ours = Device("a-orbel.sock");
  auto other = Device("b-other.sock");
  Panel panel;
  ASSERT_TRUE(panel.rt.ConnectDevice(1));
  ASSERT_TRUE(panel.RunUntil([&] { return panel.params == 1; }));
  panel.Watch();

  other.reset();
  ASSERT_TRUE(panel.RunUntil([&] { return panel.removals == 1; }));
  EXPECT_EQ(panel.removed, 0);
  EXPECT_TRUE(panel.rt.connected());

  // A command is left pending so that the reset below is also shown to hold with work in flight.
  panel.rt.engine().SetMixSwitch(1);  // a command waiting when the device goes
  ours.reset();
  // Both the closed connection and the vanished socket have to be seen before removed is checked,
  // whichever of the two comes first.
  ASSERT_TRUE(panel.RunUntil([&] { return panel.removed > 0 && panel.removals == 2; }));
  EXPECT_EQ(panel.removed, 1) << "the closed connection and the vanished socket: one removal";
  EXPECT_FALSE(panel.rt.connected());
  EXPECT_EQ(panel.rt.engine().state(), protocol::kStateIdle);
  EXPECT_EQ(panel.rt.engine().device_info().serialNumber, "");
  EXPECT_FALSE(panel.rt.engine().ParamsReceived());
}

TEST_F(HotplugTest, DeviceClosingTheConnectionIsARemovalAndTheReaderEndsPromptly) {
  sim::VhidServerOptions options;
  // The simulated device closes its end after three reports.
  options.close_after_reports = 3;
  auto device = Device("orbel.sock", options);
  Panel panel;
  ASSERT_TRUE(panel.rt.ConnectDevice(1));
  const auto start = std::chrono::steady_clock::now();
  // Far more than a reader needs; it only catches a reader that never ends.
  ASSERT_TRUE(panel.RunUntil([&] { return panel.removed == 1; }));
  // The two-second bound checks that the reader ends promptly, not merely eventually.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(panel.rt.connected());
}

TEST_F(HotplugTest, HundredAttachDetachCyclesLeakNothing) {
  Panel panel;
  panel.Watch();
  // The baselines are taken after Watch, so the monitor's own descriptors and threads are counted
  // in both the baseline and the final counts.
  const int fds = OpenFds();
  const int threads = Threads();
  // Each cycle waits for its own params and removal before the next one starts, so both counters
  // advance by exactly one per cycle.
  for (int cycle = 0; cycle < 100; ++cycle) {
    auto device = Device("orbel.sock");
    ASSERT_TRUE(panel.RunUntil([&] { return panel.params == cycle + 1; })) << cycle;
    device.reset();
    ASSERT_TRUE(panel.RunUntil([&] { return panel.removed == cycle + 1; })) << cycle;
  }
  EXPECT_EQ(OpenFds(), fds);
  EXPECT_EQ(Threads(), threads);
  EXPECT_FALSE(panel.rt.connected());
}

}  // namespace
}  // namespace qz3::test
