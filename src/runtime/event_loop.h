// The thread that runs the engine. The window uses Qt's event loop; the command line uses
// BlockingLoop below; the panel's session starts on a StartLoop, which then hands it over to the
// window's loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/engine_host.h"

namespace qz3::runtime {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs `task` on the loop's thread, after what was posted before it. Safe from any thread.
  virtual void Post(std::function<void()> task) = 0;
};

// A loop for programs without a GUI: posted tasks and one restartable timer, run by RunUntil on
// the calling thread.
class BlockingLoop final : public EventLoop, public EngineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  void Post(std::function<void()> task) override;
  void RestartTimer(int ms) override;
  void StopTimer() override;
  void set_on_timer(std::function<void()> on_timer) { on_timer_ = std::move(on_timer); }

  // Runs tasks and timer ticks until `done` is true (checked after each) or the deadline
  // passes. Returns whether `done` became true.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Makes RunUntil return at its next check, from any thread.
  void Quit();
  // The tasks not yet run, in order; the loop keeps none.
  std::deque<std::function<void()>> TakeTasks();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  // Timer state is touched only on the loop's thread.
  std::optional<Clock::time_point> timer_due_;
  std::chrono::milliseconds timer_period_{0};
  std::function<void()> on_timer_;
};

// A loop that runs on a thread of its own until it is handed over to another loop, from then on
// only forwarding to that one. The panel opens its device on it while the window is being built:
// the device's bring-up, one round trip after another, need not wait for the window's thread.
class StartLoop final : public EventLoop, public EngineTimer {
 public:
  StartLoop() = default;
  // Ends the thread if it still runs.
  ~StartLoop() override;
  StartLoop(const StartLoop&) = delete;
  StartLoop& operator=(const StartLoop&) = delete;

  // Runs `first` on the loop's thread, then posted tasks and timer ticks (`on_tick`) until
  // `done` is true; what is posted after that waits for the handover. At most once.
  void Start(std::function<void()> first, std::function<bool()> done,
             std::function<void()> on_tick);
  // Waits up to `wait` for `done`, ends the thread, and from then on everything runs on `loop`
  // and `timer`: the tasks still waiting go there first, in the order posted, and a timer that
  // runs is restarted there. Called once, on the thread that runs `loop`.
  void HandOver(EventLoop& loop, EngineTimer& timer, std::chrono::milliseconds wait);
  // Ends the thread now if it still runs; what it left waits for a handover.
  void Stop();
  // `done` has come and the thread has run its last task. Safe from any thread.
  bool finished();

  void Post(std::function<void()> task) override;
  void RestartTimer(int ms) override;
  void StopTimer() override;

 private:
  BlockingLoop loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  // Where everything goes after the handover; before it, the timer's period while it runs
  // (touched only on the thread that runs the tasks).
  EventLoop* target_loop_ = nullptr;
  EngineTimer* target_timer_ = nullptr;
  std::optional<int> timer_ms_;
};

}  // namespace qz3::runtime
