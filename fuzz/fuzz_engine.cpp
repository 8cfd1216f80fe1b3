// The engine fed arbitrary input reports of any length, packets split over reports, timer
// ticks and host commands, starting from each state a session passes through: the start of the
// link, connected and idle, waiting for a command's answer, and flashing (unlock and data).
// The starting states are reached once, by a real bring-up against the simulated device, and
// copied for every input.
//
// Invariants checked after every step: the packet waiting to be written is empty, the detect
// sequence or a valid link packet; the sequence number stays in 1..250; progress in 0..100;
// the flashing offsets within the image; every output report has the attached length.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/link_codec.h"
#include "protocol/firmware_checksum.h"
#include "protocol/mfi.h"
#include "runtime/engine_host.h"
#include "sim/sim_device.h"

using namespace qz3;
using protocol::mfi;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckEngine(const mfi& engine) {
  const auto packet = engine.pending().packet();
  Check(engine.pending().length >= 0 &&
        engine.pending().length <= static_cast<int>(protocol::kPendingCapacity));
  Check(packet.empty() || link::CheckLinkPacket(packet) ||
        std::equal(packet.begin(), packet.end(), link::kDetectSequence.begin(),
                   link::kDetectSequence.end()));
  Check(engine.tx_sequence() >= 1 && engine.tx_sequence() <= 250);
  Check(engine.progress() >= 0 && engine.progress() <= 100);
  Check(engine.sent_offset() >= 0 && engine.sent_offset() <= engine.total_length());
  Check(engine.total_length() >= 0 &&
        engine.total_length() <= static_cast<int>(protocol::kFirmwareCapacity));
}

// The engine behind the same write rules as the window, writing into the simulated device
// while a starting state is prepared and into nothing while fuzzed.
class Harness : public runtime::ReportWriter,
                public runtime::EngineTimer,
                public protocol::EngineListener {
 public:
  explicit Harness(size_t output_length) : output_length_(output_length) {
    host.Attach(this, output_length);
    host.set_observer(this);
  }
  void WriteOutputReport(std::span<const uint8_t> report) override {
    Check(report.size() == output_length_ && report[0] == 0);
    if (device) device->HostWrite(report);
  }
  void RestartTimer(int ms) override { Check(ms > 0); }
  void StopTimer() override {}
  void OnEngineNotify(int code, int value) override {
    if (code == protocol::kNotifyOutput && value == protocol::kOutputProgress) {
      Check(engine.progress() >= 0 && engine.progress() <= 100);
    }
  }
  void OnEngineError(const qz3::Error&) override {}

  // Hands the device's reports over one at a time until `done` holds or `seconds` of ticks
  // have passed; true when it held.
  template <typename Done>
  bool RunUntil(Done done, int seconds = 20) {
    for (int s = 0; s <= seconds; ++s) {
      for (int round = 0; round < 1000; ++round) {
        const auto reports = device->TakeReports();
        if (reports.empty()) break;
        for (const auto& r : reports) {
          host.OnReport(std::span(r).subspan(1));
          if (done()) return true;
        }
      }
      device->Advance(std::chrono::seconds(1));
      host.OnTick();
      if (done()) return true;
    }
    return false;
  }

  mfi engine;
  runtime::EngineHost host{engine, *this};
  sim::SimDevice* device = nullptr;

 private:
  size_t output_length_;
};

constexpr size_t kPrepareLength = 65;

std::vector<mfi> PrepareStates() {
  std::vector<mfi> states;
  const auto ready = [](const mfi& e) {
    return e.ParamsReceived() && e.state() == protocol::kStateIdle;
  };
  {
    sim::SimDevice device;
    Harness h(kPrepareLength);
    h.device = &device;
    h.host.Start(1);
    states.push_back(h.engine);  // the detect sequence written, nothing heard yet
    Check(h.RunUntil([&] { return ready(h.engine); }));
    states.push_back(h.engine);  // connected and idle
    protocol::SettingRecord setting = h.engine.received_setting();
    setting[0] = static_cast<uint8_t>(setting[0] == 1 ? 2 : 1);
    Check(h.engine.SendSetting(setting) == 0);
    h.device = nullptr;          // the answer never comes
    states.push_back(h.engine);  // waiting for the setting's acknowledgement
  }
  {
    sim::SimConfig config;
    config.unlock_required = true;
    sim::SimDevice device(config);
    Harness h(kPrepareLength);
    h.device = &device;
    h.host.Start(1);
    Check(h.RunUntil([&] { return ready(h.engine); }));
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    Check(h.engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0));
    Check(h.RunUntil([&] { return h.engine.state() == protocol::kStateUnlockAnswer; }));
    states.push_back(h.engine);  // the unlock answer sent
    Check(h.RunUntil([&] {
      return h.engine.state() == protocol::kStateUpdateData && h.engine.sent_offset() >= 200;
    }));
    states.push_back(h.engine);  // in the middle of the data blocks
  }
  return states;
}

// Reads the fuzzer's bytes; zeros once they run out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data, size) {}
  bool empty() const { return data_.empty(); }
  uint8_t Byte() {
    if (data_.empty()) return 0;
    const uint8_t b = data_[0];
    data_ = data_.subspan(1);
    return b;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, data_.size());
    std::vector<uint8_t> out(data_.begin(), data_.begin() + static_cast<long>(n));
    data_ = data_.subspan(n);
    return out;
  }

 private:
  std::span<const uint8_t> data_;
};

template <typename Record>
Record RecordFrom(Input& in) {
  Record r{};
  const auto bytes = in.Bytes(r.size());
  std::copy(bytes.begin(), bytes.end(), r.begin());
  return r;
}

void HostCommand(mfi& engine, Input& in) {
  switch (in.Byte() % 7) {
    case 0:
      engine.SendSetting(RecordFrom<protocol::SettingRecord>(in));
      break;
    case 1:
      engine.SendAdvanced(RecordFrom<protocol::AdvancedRecord>(in));
      break;
    case 2:
      engine.SendTexiao(RecordFrom<protocol::TexiaoRecord>(in));
      break;
    case 3:
      engine.SetMixSwitch(in.Byte() % 3);
      break;
    case 4:
      engine.TryListen(in.Byte());
      break;
    case 5: {
      const int slot = in.Byte() % 8;
      const auto name = in.Bytes(in.Byte() % 16);
      engine.ReplaceQuickPreset(engine.received_setting(), name, slot);
      break;
    }
    case 6: {
      const size_t length = size_t{in.Byte()} * 4;
      std::vector<uint8_t> image = in.Bytes(length);
      engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), in.Byte() % 2);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<mfi> states = PrepareStates();
  static constexpr size_t kOutputLengths[] = {65, 64, 33, 17};
  Input in(data, size);
  const uint8_t setup = in.Byte();
  Harness h(kOutputLengths[(setup >> 4) % 4]);
  h.engine = states[setup % states.size()];
  h.engine.SetListener(&h.host);
  CheckEngine(h.engine);

  for (int step = 0; step < 2000 && !in.empty(); ++step) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {  // a raw report of any length
        const auto report = in.Bytes(in.Byte());
        h.host.OnReport(report);
        break;
      }
      case 4: {  // a well-formed packet over reports of one length, with zero padding
        const uint8_t control = in.Byte();
        const uint8_t seq = in.Byte();
        const uint8_t ack = in.Byte();
        static constexpr uint8_t kSessions[] = {link::kSessionLink, link::kSessionControl,
                                                link::kSessionAccessory, 0x55};
        const uint8_t session = kSessions[in.Byte() % 4];
        const auto payload = in.Bytes(in.Byte() % 128);
        const auto packet = link::BuildPacket(control, seq, ack, session, payload);
        const size_t length = 1 + in.Byte() % 80;
        for (size_t at = 0; at < packet.size(); at += length) {
          std::vector<uint8_t> report(length, 0);
          std::copy_n(packet.begin() + static_cast<long>(at), std::min(length, packet.size() - at),
                      report.begin());
          h.host.OnReport(report);
          CheckEngine(h.engine);
        }
        break;
      }
      case 5:
        h.host.OnTick();
        break;
      case 6:
        HostCommand(h.engine, in);
        break;
      case 7:
        h.host.Start(1 + in.Byte() % 2);
        break;
    }
    CheckEngine(h.engine);
  }
  return 0;
}
