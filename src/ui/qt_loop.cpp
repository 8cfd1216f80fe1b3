#include "ui/qt_loop.h"

#include <QMetaObject>

namespace qz3::ui {

QtLoop::QtLoop() {
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
    if (on_tick_) on_tick_();
  });
}

void QtLoop::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

void QtLoop::RestartTimer(int ms) {
  // QTimer::start stops a running timer first, so the period counts from now.
  timer_.start(ms);
}

void QtLoop::StopTimer() {
  timer_.stop();
}

}  // namespace qz3::ui
