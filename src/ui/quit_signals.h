// SIGTERM, SIGINT and SIGHUP end the panel the way the tray menu's "关闭" does: the signal is
// only noted by its handler and reported on the event loop, so the window, the single-instance
// socket and the demo's temporary folder are all taken down by the normal end of the run.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qz3::ui {

class QuitSignals final : public QObject {
  Q_OBJECT
 public:
  // Takes over the three signals for as long as this object lives; one object at a time.
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 signals:
  void received(int signal_number);

 private:
  void OnReadable();

  int fds_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qz3::ui
