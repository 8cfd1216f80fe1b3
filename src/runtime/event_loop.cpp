#include "runtime/event_loop.h"

namespace qz3::runtime {

void BlockingLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void BlockingLoop::RestartTimer(int ms) {
  timer_period_ = std::chrono::milliseconds(ms);
  timer_due_ = Clock::now() + timer_period_;
}

void BlockingLoop::StopTimer() {
  timer_due_.reset();
}

void BlockingLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool BlockingLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      const auto until = timer_due_ ? std::min(*timer_due_, deadline) : deadline;
      wake_.wait_until(lock, until, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) {
        quit_ = false;
        return done();
      }
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      task();
      continue;
    }
    const auto now = Clock::now();
    if (timer_due_ && now >= *timer_due_) {
      timer_due_ = now + timer_period_;
      if (on_timer_) on_timer_();
    } else if (now >= deadline) {
      return done();
    }
  }
  return true;
}

}  // namespace qz3::runtime
