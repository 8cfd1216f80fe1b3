// The session started on a thread of its own and then handed over to another loop: nothing
// posted is lost or reordered by the handover, a running engine timer moves along, and what the
// session told before the handover reaches the observer that takes it over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_loop.h"
#include "session/session_start.h"
#include "sim/update_service.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StartLoopTest, TasksPostedFromAnotherThreadKeepTheirOrderAcrossTheHandover) {
  runtime::StartLoop start;
  runtime::BlockingLoop target;
  std::vector<int> ran;  // touched by one thread at a time: the start thread, then this one
  std::atomic<int> ran_on_start{0};
  const auto start_thread = std::make_shared<std::thread::id>();
  // `done` never comes: only the handover ends the start thread.
  start.Start([start_thread] { *start_thread = std::this_thread::get_id(); }, [] { return false; },
              [] {});

  std::atomic<bool> handed_over{false};
  std::atomic<int> posted{0};
  std::thread poster([&] {
    int after = 0;
    for (int i = 0; after < 2000; ++i) {
      start.Post([&ran, &ran_on_start, start_thread, i] {
        ran.push_back(i);
        if (std::this_thread::get_id() == *start_thread) ++ran_on_start;
      });
      posted = i + 1;
      if (handed_over) ++after;
    }
  });
  // Some ran on the start thread before the handover, and posting goes on through it.
  while (ran_on_start < 100) std::this_thread::yield();
  start.HandOver(target, target, 0ms);
  handed_over = true;
  poster.join();
  ASSERT_TRUE(
      target.RunUntil([&] { return static_cast<int>(ran.size()) == posted; }, Clock::now() + 20s));

  EXPECT_GE(ran_on_start, 100);
  EXPECT_LT(ran_on_start, posted);
  for (size_t i = 0; i < ran.size(); ++i) {
    ASSERT_EQ(ran[i], static_cast<int>(i)) << "task " << i << " lost or out of order";
  }
}

// The engine timer as the loop taking over sees it.
class TimerLog final : public runtime::EventLoop, public runtime::EngineTimer {
 public:
  void Post(std::function<void()> task) override { task(); }
  void RestartTimer(int ms) override { calls.push_back("restart " + std::to_string(ms)); }
  void StopTimer() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

TEST(StartLoopTest, TheEngineTimerMovesToTheLoopTakingOver) {
  struct Case {
    const char* name;
    bool stopped_before;  // the timer was stopped again on the start thread
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"running", false, {"restart 1000", "stop"}},
      {"stopped", true, {"stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::StartLoop start;
    start.Start(
        [&start, &c] {
          start.RestartTimer(1000);
          if (c.stopped_before) start.StopTimer();
        },
        [] { return true; }, [] {});
    TimerLog target;
    start.HandOver(target, target, 20s);
    // From now on the timer is the target's.
    start.StopTimer();
    EXPECT_EQ(target.calls, c.expected);
  }
}

// Event names in the order an observer heard them.
class EventNames final : public session::SessionObserver {
 public:
  void OnOpened() override { names.push_back("opened"); }
  void OnConnected(const protocol::DeviceInfo&) override { names.push_back("connected"); }
  void OnRemoved() override { names.push_back("removed"); }
  void OnOpenFailed(const Error& why) override {
    names.push_back("open failed");
    open_error = why;
  }
  void OnDeviceRecords(const protocol::SettingRecord&, const protocol::AdvancedRecord&,
                       const protocol::TexiaoRecord&) override {
    names.push_back("records");
  }
  void OnFirmwareChecked(bool offered) override {
    names.push_back(offered ? "offered" : "not offered");
  }
  std::vector<std::string> names;
  Error open_error;
};

class SessionStartTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qz3-session-start-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "home");
    setenv("QZ3_PANEL_HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string Plug(std::chrono::milliseconds latency) {
    sim::VhidServerOptions options;
    options.latency = latency;
    const std::string socket = (dir_ / "orbel.sock").string();
    auto created = sim::VhidServer::Create(socket, sim::SimConfig{}, options);
    EXPECT_TRUE(created) << text::ErrorText(created.error());
    if (!created) return {};
    server_ = std::move(*created);
    server_->Start();
    return "vhid:" + socket;
  }

  // Polls the device until `seen` holds (20 s at most).
  bool RunUntilDevice(const std::function<bool(sim::SimDevice&)>& seen) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      bool now = false;
      server_->WithDevice([&](sim::SimDevice& d) { now = seen(d); });
      if (now) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Opens `uri` on `start` and hands the session over to `loop` once the start has ended.
  static session::Session& TakeOver(session::SessionStart& start, runtime::BlockingLoop& loop,
                                    const std::string& uri) {
    start.Begin(uri);
    session::Session& core = start.HandOver(loop, loop, 20s);
    loop.set_on_timer([&core] { core.OnTick(); });
    return core;
  }

  std::filesystem::path dir_;
  std::unique_ptr<sim::VhidServer> server_;
};

TEST_F(SessionStartTest, TheDeviceComesUpBeforeTheHandoverAndTheTakerHearsHowInOrder) {
  const std::string uri = Plug(1ms);
  ASSERT_FALSE(uri.empty());
  runtime::BlockingLoop loop;
  session::SessionStart start(nullptr, std::nullopt);
  session::Session& core = TakeOver(start, loop, uri);
  // The whole bring-up ran on the start thread.
  EXPECT_TRUE(core.ready());

  EventNames events;
  core.AddObserver(&events);
  start.Replay(events);
  ASSERT_GE(events.names.size(), 3u);
  EXPECT_EQ(events.names[0], "opened");
  EXPECT_EQ(events.names[1], "connected");
  EXPECT_EQ(events.names.back(), "records");
  EXPECT_EQ(std::count(events.names.begin(), events.names.end(), "opened"), 1);
  // Told once: a second replay has nothing left.
  EventNames again;
  start.Replay(again);
  EXPECT_TRUE(again.names.empty());

  // The session now runs on the loop that took it over.
  const model::FieldValue change{protocol::RecordKind::kAdvanced, protocol::advanced::micVol, 7};
  std::optional<session::Answer> answer;
  core.SetFields(std::span(&change, 1), session::Origin::kClient,
                 [&answer](const session::Answer& a) { answer = a; });
  ASSERT_TRUE(loop.RunUntil([&] { return answer.has_value(); }, Clock::now() + 20s));
  EXPECT_EQ(answer->status, session::Status::kDone);
  protocol::AdvancedRecord on_device{};
  server_->WithDevice([&](sim::SimDevice& d) { on_device = d.advanced(); });
  EXPECT_EQ(on_device[protocol::advanced::micVol], 7);
  core.RemoveObserver(&events);
}

TEST_F(SessionStartTest, NoDeviceIsToldOnceAndNothingIsOpenedAgain) {
  runtime::BlockingLoop loop;
  session::SessionStart start(nullptr, std::nullopt);
  start.Begin("vhid:" + (dir_ / "nobody.sock").string());
  session::Session& core = start.HandOver(loop, loop, 20s);
  EXPECT_FALSE(core.connected());
  EventNames events;
  start.Replay(events);
  EXPECT_EQ(events.names, std::vector<std::string>{"open failed"});
  EXPECT_TRUE(events.open_error.kind == ErrorKind::kOpenNoDevice ||
              events.open_error.kind == ErrorKind::kOpenUnreachable)
      << text::ErrorText(events.open_error);
}

TEST_F(SessionStartTest, EndingDuringTheBringUpLetsTheDeviceGo) {
  // Some 30 ms a round trip: the start is ended long before the device's values come.
  const std::string uri = Plug(30ms);
  ASSERT_FALSE(uri.empty());
  {
    session::SessionStart start(nullptr, std::nullopt);
    start.Begin(uri);
    // The first request has reached the device: the bring-up is under way.
    ASSERT_TRUE(RunUntilDevice([](sim::SimDevice& d) { return !d.commands().empty(); }));
  }
  // The device was closed and its lock released: the next start has it.
  runtime::BlockingLoop loop;
  session::SessionStart next(nullptr, std::nullopt);
  session::Session& core = TakeOver(next, loop, uri);
  EXPECT_TRUE(loop.RunUntil([&] { return core.ready(); }, Clock::now() + 20s));
}

// The firmware check (libcurl loaded on a thread of its own) waits for the window that takes the
// session over to release it; a check whose connection ended meanwhile is not made at all.
TEST_F(SessionStartTest, TheFirmwareCheckWaitsForItsRelease) {
  for (const bool removed_first : {false, true}) {
    SCOPED_TRACE(removed_first ? "device removed before the release" : "device still there");
    server_.reset();  // the last round's device
    sim::UpdateService service;
    ASSERT_FALSE(service.Start({}));
    service.OfferFirmware(std::vector<uint8_t>(600, 7), "1.0.3", "x");
    std::mutex mutex;
    int requests = 0;
    service.set_request_observer([&](const sim::RecordedRequest&) {
      const std::lock_guard lock(mutex);
      ++requests;
    });
    const auto asked = [&] {
      const std::lock_guard lock(mutex);
      return requests;
    };
    update::UpdateSettings settings;
    settings.service_url = service.service_url();
    const std::string uri = Plug(1ms);
    ASSERT_FALSE(uri.empty());

    runtime::BlockingLoop loop;
    session::SessionStart start(nullptr, settings);
    session::Session& core = TakeOver(start, loop, uri);
    ASSERT_TRUE(core.ready());
    EventNames events;
    core.AddObserver(&events);
    // Held: long enough for a check that had started to reach the service.
    loop.RunUntil([] { return false; }, Clock::now() + 300ms);
    EXPECT_EQ(asked(), 0);
    if (removed_first) {
      server_.reset();
      ASSERT_TRUE(loop.RunUntil([&] { return !core.connected(); }, Clock::now() + 20s));
    }
    core.ReleaseFirmwareCheck();
    if (removed_first) {
      loop.RunUntil([] { return false; }, Clock::now() + 300ms);
      EXPECT_EQ(asked(), 0);
    } else {
      ASSERT_TRUE(loop.RunUntil(
          [&] { return std::count(events.names.begin(), events.names.end(), "offered") == 1; },
          Clock::now() + 20s));
      EXPECT_GT(asked(), 0);
    }
    core.RemoveObserver(&events);
  }
}

}  // namespace
}  // namespace qz3::test
