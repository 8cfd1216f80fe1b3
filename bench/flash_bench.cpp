// Flashing speed: a 98,304-byte image written through the simulated device over a real bus
// socket, with each report taking a set time on its way. Prints the figures; passes or fails
// nothing.
//
// The write must be driven by the device's answers, never by the one-second engine tick, so
// the wall time should stay close to the device's own time: the time from each of the host's
// writes to the device's answer, as the simulated device measures it. Its nominal value is
// the round-trip bound, blocks x 2 x latency; the simulated device's own wake-ups, late by
// some tens of microseconds on a loaded machine, make the measured time a little longer, and
// the host is not charged for them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/firmware_checksum.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Figures {
  int blocks = 0;
  uint64_t round_trips = 0;
  double wall_s = 0;
  double device_s = 0;  // the device's own time: from each host report to its answer
  bool confirmed = false;
};

class Watcher : public qz3::protocol::EngineListener {
 public:
  void OnEngineNotify(int code, int value) override {
    if (code == qz3::protocol::kNotifyParams) ready = true;
    if (code == qz3::protocol::kNotifyOutput && value == qz3::protocol::kOutputWriteConfirmed) {
      confirmed = true;
    }
  }
  void OnEngineError(const qz3::Error& error) override {
    std::fprintf(stderr, "device message: %s\n", qz3::text::ErrorText(error).c_str());
    failed = true;
  }
  bool ready = false;
  bool confirmed = false;
  bool failed = false;
};

Figures Flash(const std::filesystem::path& socket, std::chrono::milliseconds latency) {
  qz3::sim::VhidServerOptions options;
  // The device answers 2 x latency after the host's write: one latency for the host's report
  // to reach it and one for its answer to come back.
  options.latency = 2 * latency;
  auto created = qz3::sim::VhidServer::Create(socket.string(), {}, options);
  if (!created) {
    std::fprintf(stderr, "cannot start the simulated device: %s\n",
                 qz3::text::ErrorText(created.error()).c_str());
    std::exit(1);
  }
  const std::unique_ptr<qz3::sim::VhidServer> server = std::move(*created);
  server->Start();

  qz3::runtime::BlockingLoop loop;
  qz3::runtime::Runtime runtime(loop, loop);
  Watcher watcher;
  loop.set_on_timer([&] { runtime.OnTick(); });
  runtime.host().set_observer(&watcher);
  runtime.set_device_uri("vhid:" + socket.string());
  if (!runtime.ConnectDevice(1) ||
      !loop.RunUntil([&] { return watcher.ready; }, Clock::now() + 10s)) {
    std::fprintf(stderr, "the simulated device did not come up\n");
    std::exit(1);
  }

  std::vector<uint8_t> image(qz3::protocol::kFirmwareImageMax);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  const uint64_t before = runtime.host().reports_written();
  const auto device_before = server->answer_time();
  const auto start = Clock::now();
  runtime.engine().StartFirmwareUpdate(image, qz3::protocol::FirmwareChecksum(image), 0);
  loop.RunUntil([&] { return watcher.confirmed || watcher.failed; }, Clock::now() + 600s);
  Figures f;
  f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  f.round_trips = runtime.host().reports_written() - before;
  f.device_s = std::chrono::duration<double>(server->answer_time() - device_before).count();
  f.confirmed = watcher.confirmed;
  server->WithDevice([&](qz3::sim::SimDevice& device) { f.blocks = device.blocks_received(); });
  runtime.Disconnect();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf(
        "Usage: flash_bench\n"
        "Writes a 98,304-byte image into a simulated device with 0 ms and 1 ms per report\n"
        "and prints blocks, round trips, the wall time, the device's own time (from each\n"
        "write to its answer, as the device measured it), the host's share per round trip,\n"
        "the round-trip bound (blocks x 2 x latency) and the wall time's ratios to both.\n");
    return std::string(argv[1]) == "--help" ? 0 : 2;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("qz3-flash-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("%-8s %6s %7s %8s %9s %10s %8s %9s %9s\n", "latency", "blocks", "round", "wall s",
              "device s", "host us/rt", "bound s", "/device", "/bound");
  const auto ratio = [](double wall, double of) {
    char text[16] = "-";
    if (of > 0) std::snprintf(text, sizeof text, "%.4f", wall / of);
    return std::string(text);
  };
  for (const auto latency : {0ms, 1ms}) {
    const Figures f = Flash(dir / "orbel.sock", latency);
    const double bound = f.blocks * 2 * std::chrono::duration<double>(latency).count();
    const double host_us =
        f.round_trips > 0 ? (f.wall_s - f.device_s) * 1e6 / static_cast<double>(f.round_trips) : 0;
    std::printf("%-8s %6d %7llu %8.3f %9.3f %10.1f %8.3f %9s %9s%s\n",
                (std::to_string(latency.count()) + " ms").c_str(), f.blocks,
                static_cast<unsigned long long>(f.round_trips), f.wall_s, f.device_s, host_us,
                bound, ratio(f.wall_s, f.device_s).c_str(), ratio(f.wall_s, bound).c_str(),
                f.confirmed ? "" : "  (not confirmed)");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
