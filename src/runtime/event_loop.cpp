/*
 * BlockingLoop keeps a mutex-guarded queue of tasks and one timer, and RunUntil waits on a
 * condition variable until a task, a quit, the timer or the deadline comes. StartLoop runs such a
 * loop on its own thread. Its Post and timer calls go to that loop until HandOver moves the
 * waiting tasks and a running timer to another loop and timer, and sends everything there from
 * then on.
 */
#include "runtime/event_loop.h"

#include <utility>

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

std::deque<std::function<void()>> BlockingLoop::TakeTasks() {
  std::lock_guard lock(mutex_);
  return std::exchange(tasks_, {});
}

bool BlockingLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // The wait ends at the earlier of the timer's due time and the deadline.
      const auto until = timer_due_ ? std::min(*timer_due_, deadline) : deadline;
      wake_.wait_until(lock, until, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) {
        // Cleared here so that a later RunUntil on the same loop is not ended at once.
        quit_ = false;
        return done();
      }
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    // The task runs outside the lock, so it may Post to this loop. Waiting tasks go before a due
    // tick, and `done` is checked again after each one.
    if (task) {
      task();
      continue;
    }
    const auto now = Clock::now();
    if (timer_due_ && now >= *timer_due_) {
      // The next tick is counted from now, so late ticks do not pile up. With a period of 1000 ms,
      // a tick handled at 1250 ms makes the next one due at 2250 ms.
      timer_due_ = now + timer_period_;
      if (on_timer_) on_timer_();
    } else if (now >= deadline) {
      return done();
    }
  }
  return true;
}

StartLoop::~StartLoop() {
  Stop();
}

void StartLoop::Start(std::function<void()> first, std::function<bool()> done,
                      std::function<void()> on_tick) {
  loop_.set_on_timer(std::move(on_tick));
  thread_ = std::thread([this, first = std::move(first), done = std::move(done)] {
    first();
    // Bounded only so that the wait never overflows the clock: the handover ends it sooner.
    loop_.RunUntil(done, BlockingLoop::Clock::now() + std::chrono::hours(24));
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_cv_.notify_all();
  });
}

bool StartLoop::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

void StartLoop::Stop() {
  if (!thread_.joinable()) return;
  loop_.Quit();
  thread_.join();
}

void StartLoop::HandOver(EventLoop& loop, EngineTimer& timer, std::chrono::milliseconds wait) {
  {
    std::unique_lock lock(mutex_);
    // If `done` never comes within `wait`, Stop below still ends the thread.
    finished_cv_.wait_for(lock, wait, [this] { return finished_; });
  }
  Stop();
  // Under the lock, so that a task posted meanwhile from another thread goes after these.
  std::lock_guard lock(mutex_);
  for (auto& task : loop_.TakeTasks()) loop.Post(std::move(task));
  target_loop_ = &loop;
  target_timer_ = &timer;
  // timer_ms_ holds a value only while the start loop's timer runs, so the target timer gets a
  // full period from the handover.
  if (timer_ms_) timer.RestartTimer(*timer_ms_);
}

void StartLoop::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // target_loop_ is read under the same lock that HandOver holds while it moves the tasks.
  if (target_loop_) {
    target_loop_->Post(std::move(task));
  } else {
    loop_.Post(std::move(task));
  }
}

void StartLoop::RestartTimer(int ms) {
  if (target_timer_) {
    target_timer_->RestartTimer(ms);
    return;
  }
  // The period is kept so that HandOver can restart the timer on the target.
  timer_ms_ = ms;
  loop_.RestartTimer(ms);
}

void StartLoop::StopTimer() {
  if (target_timer_) {
    target_timer_->StopTimer();
    return;
  }
  timer_ms_.reset();
  loop_.StopTimer();
}

}  // namespace qz3::runtime
