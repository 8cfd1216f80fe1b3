// Hot-plug over the real kernel: plugs and unplugs a uhid device (qz3-uhid in front of a running
// qz3-sim) again and again while the runtime is wired as the window wires it (udev monitor ->
// arrival/removal handling). Each arrival must end in a finished bring-up, each removal in a
// reset engine, and nothing (descriptors, threads) may be left over at the end.
//
//   qz3-vm-hotplug UHID_TOOL SIM_SOCKET [CYCLES]
//
// Prints one line per cycle and the bring-up times; exits 0 when every cycle passed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/device_monitor.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Panel : public qz3::runtime::RuntimeObserver, public qz3::protocol::EngineListener {
 public:
  void OnDeviceConnected() override { ++arrivals; }
  void OnDeviceRemoved() override { ++removals; }
  void OnEngineNotify(int code, int) override {
    if (code == qz3::protocol::kNotifyParams) ++params;
  }
  void OnEngineError(const qz3::Error&) override {}
  int arrivals = 0;
  int removals = 0;
  int params = 0;
};

size_t CountEntries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qz3-vm-hotplug UHID_TOOL SIM_SOCKET [CYCLES]\n");
    return 2;
  }
  const std::string uhid_tool = argv[1];
  const std::string socket = argv[2];
  const int cycles = argc > 3 ? std::atoi(argv[3]) : 20;

  qz3::runtime::BlockingLoop loop;
  qz3::runtime::Runtime runtime(loop, loop);
  Panel panel;
  loop.set_on_timer([&] { runtime.OnTick(); });
  runtime.set_observer(&panel);
  runtime.host().set_observer(&panel);
  qz3::runtime::DeviceMonitor monitor(loop, [&](qz3::runtime::DeviceChange change) {
    change == qz3::runtime::DeviceChange::kArrival ? runtime.HandleArrival()
                                                   : runtime.HandleRemoval();
  });
  if (!monitor.watching_udev()) {
    std::fprintf(stderr, "udev is not running: no hot-plug events\n");
    return 1;
  }
  // Start-up without the device, as the window does it.
  runtime.ConnectDevice(1);
  const size_t fds_before = CountEntries("/proc/self/fd");
  const size_t threads_before = CountEntries("/proc/self/task");

  int failures = 0;
  std::vector<double> bring_up_ms;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const int arrivals = panel.arrivals;
    const int removals = panel.removals;
    const int params = panel.params;
    const auto plugged = Clock::now();
    const pid_t bridge = Spawn({uhid_tool, "--socket", socket});
    const bool up =
        bridge > 0 && loop.RunUntil(
                          [&] {
                            return panel.arrivals > arrivals && panel.params > params &&
                                   runtime.engine().state() == qz3::protocol::kStateIdle;
                          },
                          Clock::now() + 60s);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - plugged).count();
    if (up) bring_up_ms.push_back(ms);

    if (bridge > 0) {
      kill(bridge, SIGTERM);
      waitpid(bridge, nullptr, 0);
    }
    const bool down = loop.RunUntil(
        [&] {
          return panel.removals > removals && !runtime.connected() &&
                 runtime.engine().state() == qz3::protocol::kStateIdle &&
                 runtime.engine().device_info().serialNumber.empty();
        },
        Clock::now() + 30s);
    // Late events of this cycle are handled before the next plug.
    loop.RunUntil([] { return false; }, Clock::now() + 200ms);
    const bool ok = up && down;
    failures += !ok;
    std::printf("cycle %2d: %s (arrival and bring-up %s in %.0f ms, removal and reset %s)\n", cycle,
                ok ? "ok" : "FAILED", up ? "done" : "MISSING", ms, down ? "done" : "MISSING");
    std::fflush(stdout);
  }

  const size_t fds_after = CountEntries("/proc/self/fd");
  const size_t threads_after = CountEntries("/proc/self/task");
  std::printf("descriptors %zu -> %zu, threads %zu -> %zu\n", fds_before, fds_after, threads_before,
              threads_after);
  if (fds_after != fds_before || threads_after != threads_before) {
    std::printf("leak: descriptors or threads left over\n");
    ++failures;
  }
  if (!bring_up_ms.empty()) {
    std::sort(bring_up_ms.begin(), bring_up_ms.end());
    std::printf("bring-up (plug to parameters shown) ms: min %.0f, median %.0f, max %.0f\n",
                bring_up_ms.front(), bring_up_ms[bring_up_ms.size() / 2], bring_up_ms.back());
  }
  std::printf("%d of %d cycles passed\n", cycles - std::min(failures, cycles), cycles);
  return failures == 0 ? 0 : 1;
}
