// The engine and the simulated device wired together in-process: every report the engine's
// host writes reaches the device at once, and the device's reports are pumped back until both
// sides are quiet. Time moves only when the test ticks.
#pragma once

#include <chrono>

#include "sim/sim_device.h"
#include "test_support.h"

namespace qz3::test {

class SimBench : public EngineBench {
 public:
  explicit SimBench(sim::SimConfig config = {})
      : EngineBench(config.output_report_length), device(std::move(config)) {}

  void WriteOutputReport(std::span<const uint8_t> report) override {
    EngineBench::WriteOutputReport(report);
    device.HostWrite(report);
  }

  // Hands the device's reports to the engine until the device has nothing more to say.
  void Pump() {
    for (int round = 0; round < 100000; ++round) {
      auto reports = device.TakeReports();
      if (reports.empty()) return;
      for (const auto& r : reports) host.OnReport(std::span(r).subspan(1));
    }
    ADD_FAILURE() << "the engine and the device never fell quiet";
  }

  // One second passes: the device's clock moves and the engine timer fires.
  void Tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      device.Advance(std::chrono::seconds(1));
      Pump();
      host.OnTick();
      Pump();
    }
  }

  // Connects and runs until the parameters have arrived and the engine is idle, or the
  // seconds run out. Returns whether bring-up finished.
  bool BringUp(int origin = 1, int max_seconds = 10) {
    host.Start(origin);
    Pump();
    for (int s = 0; s < max_seconds && !Ready(); ++s) Tick();
    return Ready();
  }
  bool Ready() const {
    return engine.ParamsReceived() && engine.state() == protocol::kStateIdle &&
           listener.Count(protocol::kNotifyParams, 1) > 0;
  }

  sim::SimDevice device;
};

}  // namespace qz3::test
