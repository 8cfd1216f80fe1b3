// The fonts made ready on a thread of their own while the panel starts: fontconfig's
// configuration and font caches from the program's first moment (about 5 ms, the time Qt takes
// to start), then Qt's font database once Qt is up. The window waits for both before it
// measures its first text.
#pragma once

#include <future>
#include <thread>

namespace qz3::ui {

class FontSetup {
 public:
  // Starts fontconfig's set-up.
  FontSetup();
  ~FontSetup() { Wait(); }
  FontSetup(const FontSetup&) = delete;
  FontSetup& operator=(const FontSetup&) = delete;

  // The QGuiApplication exists: Qt's font database may be filled.
  void QtStarted() { Signal(true); }
  // Returns once the thread has ended; where QtStarted has not come, the thread leaves Qt alone.
  // Call it before the QGuiApplication goes.
  void Wait();

 private:
  void Signal(bool qt_started);

  std::promise<bool> qt_started_;
  bool signalled_ = false;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace qz3::ui
