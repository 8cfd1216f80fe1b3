// The engine's thread is the window's thread: posted tasks and the engine timer run on Qt's
// event loop.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "runtime/event_loop.h"

namespace qz3::ui {

class QtLoop final : public runtime::EventLoop, public runtime::EngineTimer {
 public:
  QtLoop();
  QtLoop(const QtLoop&) = delete;
  QtLoop& operator=(const QtLoop&) = delete;

  // Safe from any thread: the task runs on the thread that created the loop. Tasks still
  // waiting when the loop is destroyed are dropped.
  void Post(std::function<void()> task) override;
  // The next tick comes `ms` after this call, then one every `ms`.
  void RestartTimer(int ms) override;
  void StopTimer() override;

  void set_on_tick(std::function<void()> on_tick) { on_tick_ = std::move(on_tick); }
  bool timer_active() const { return timer_.isActive(); }
  int timer_interval() const { return timer_.interval(); }

 private:
  QObject context_;
  QTimer timer_;
  std::function<void()> on_tick_;
};

}  // namespace qz3::ui
