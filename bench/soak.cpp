// Fault soak: random valid record changes sent to a device (normally qz3-sim with drops,
// repeats, corruption and split packets on), each read back from the device's next parameter
// report. Prints figures; passes or fails nothing except a lost write, which makes it exit 1.
//
//   qz3_soak [--device URI] [--commands N] [--timeout SECONDS] [--seed N]
//
// The device must send its parameter report on its own (qz3-sim --params MS): that report is
// the read-back. Counted: commands that failed (the engine gave up or reported a message),
// commands that hung past their timeout, and lost writes: a change the device acknowledged that
// the device's own report does not show.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include "protocol/mfi.h"
#include "protocol/records.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"

using namespace qz3;

namespace {

// The bare engine on a blocking loop: what is measured here is the engine and the device, with
// no queue of the panel's in between.
class EngineRun final : private protocol::EngineListener, private runtime::RuntimeObserver {
 public:
  explicit EngineRun(std::chrono::seconds timeout) : runtime_(loop_, loop_), timeout_(timeout) {
    loop_.set_on_timer([this] { runtime_.OnTick(); });
    runtime_.host().set_observer(this);
    runtime_.set_observer(this);
    Touch();
  }
  ~EngineRun() override { runtime_.Disconnect(); }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  bool Open(const std::string& uri) {
    runtime_.set_device_uri(uri);
    return runtime_.ConnectDevice(1);
  }
  // Runs the engine until `done` holds; false when the time ran out or the device went away.
  bool Wait(const std::function<bool()>& done) {
    return loop_.RunUntil([&] { return done() || lost_; }, deadline_) && !lost_;
  }
  bool WaitIdle() {
    return Wait([this] { return engine().state() == protocol::kStateIdle; });
  }
  bool WaitReady() {
    return Wait([this] { return params > 0 && engine().state() == protocol::kStateIdle; });
  }
  // After the device went away: tries to open it again every `poll` until it can be opened.
  void WaitForDevice(std::chrono::milliseconds poll) {
    while (!runtime_.ConnectDevice(2)) {
      loop_.RunUntil([] { return false; }, std::chrono::steady_clock::now() + poll);
    }
    lost_ = false;
    Touch();
  }
  void Touch() { deadline_ = std::chrono::steady_clock::now() + timeout_; }
  bool lost() const { return lost_; }
  protocol::mfi& engine() { return runtime_.engine(); }

  int params = 0;  // parameter reports so far

 private:
  void OnEngineNotify(int code, int /*value*/) override {
    params += code == protocol::kNotifyParams;
  }
  void OnEngineError(const Error& /*error*/) override {}
  void OnDeviceRemoved() override {
    lost_ = true;
    loop_.StopTimer();
  }

  runtime::BlockingLoop loop_;
  runtime::Runtime runtime_;
  std::chrono::seconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  bool lost_ = false;
};

struct Figures {
  int sent = 0;
  int failed = 0;
  int hung = 0;
  int lost = 0;
  int reconnects = 0;
};

struct Expected {
  protocol::SettingRecord setting{};
  protocol::AdvancedRecord advanced{};
  protocol::TexiaoRecord texiao{};
};

Expected Received(protocol::mfi& engine) {
  return {engine.received_setting(), engine.received_advanced(), engine.received_texiao()};
}

// Sends one random change of one field that the engine's validation accepts; false when no
// try was accepted.
template <typename Record, typename Send>
bool SendRandomChange(Record record, std::mt19937& rng, Send send, Record* sent) {
  for (int tries = 0; tries < 200; ++tries) {
    Record changed = record;
    const size_t field = rng() % changed.size();
    const auto value = static_cast<uint8_t>(rng() % 64);
    if (value == changed[field]) continue;
    changed[field] = value;
    if (send(changed) == 0) {
      *sent = changed;
      return true;
    }
  }
  return false;
}

int Usage() {
  std::cerr << "usage: qz3_soak [--device URI] [--commands N] [--timeout SECONDS] [--seed N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device;
  long commands = 10000;
  long timeout_s = 10;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    const bool number = *end == '\0' && !value.empty() && n >= 0;
    if (arg == "--device") {
      device = value;
    } else if (arg == "--commands" && number && n > 0) {
      commands = n;
    } else if (arg == "--timeout" && number && n > 0 && n <= 3600) {
      timeout_s = n;
    } else if (arg == "--seed" && number) {
      seed = static_cast<unsigned long>(n);
    } else {
      return Usage();
    }
  }

  const auto timeout = std::chrono::seconds(timeout_s);
  EngineRun session(timeout);
  if (!session.Open(device)) return 3;
  auto& engine = session.engine();
  if (!session.WaitReady()) {
    std::cerr << "qz3_soak: the device did not come up\n";
    return 4;
  }

  std::mt19937 rng(static_cast<uint32_t>(seed));
  Figures f;
  Expected expected = Received(engine);
  const auto start = std::chrono::steady_clock::now();
  for (long c = 0; c < commands; ++c) {
    session.Touch();
    bool sent = false;
    Expected wanted = expected;
    switch (rng() % 3) {
      case 0:
        sent = SendRandomChange(
            expected.setting, rng, [&](const auto& r) { return engine.SendSetting(r); },
            &wanted.setting);
        break;
      case 1:
        sent = SendRandomChange(
            expected.advanced, rng, [&](const auto& r) { return engine.SendAdvanced(r); },
            &wanted.advanced);
        break;
      default:
        sent = SendRandomChange(
            expected.texiao, rng, [&](const auto& r) { return engine.SendTexiao(r); },
            &wanted.texiao);
        break;
    }
    if (!sent) continue;
    ++f.sent;
    const bool idle = session.WaitIdle();
    // The read-back: the device's next parameter report. The device applies a change before
    // it acknowledges it, and its reports arrive in order, so the next one shows the change.
    const int before = session.params;
    session.Touch();
    const bool read = session.Wait([&] { return session.params > before; });
    if (!read || !idle) {
      // The command never ended (past its time, or the device went away): hung.
      const bool hung = !idle;
      if (session.lost()) {
        ++f.reconnects;
        session.WaitForDevice(std::chrono::milliseconds(200));
        session.Touch();
        session.WaitReady();
      }
      (hung ? f.hung : f.failed)++;
      expected = Received(engine);  // whatever the device holds now is the new baseline
      continue;
    }
    const Expected got = Received(engine);
    if (got.setting != wanted.setting || got.advanced != wanted.advanced ||
        got.texiao != wanted.texiao) {
      ++f.lost;
    }
    expected = got;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("commands sent:     %d\n", f.sent);
  std::printf("commands failed:   %d\n", f.failed);
  std::printf("commands hung:     %d (past the %ld s timeout)\n", f.hung, timeout_s);
  std::printf("lost writes:       %d\n", f.lost);
  std::printf("reconnects:        %d\n", f.reconnects);
  std::printf("wall time:         %.1f s (%.1f ms a command)\n", wall,
              f.sent > 0 ? wall * 1000 / f.sent : 0.0);
  return f.lost == 0 ? 0 : 1;
}
