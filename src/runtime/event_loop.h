// The thread that runs the engine. The window uses Qt's event loop; the command line uses
// BlockingLoop below.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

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

}  // namespace qz3::runtime
