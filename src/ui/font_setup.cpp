/*
 * A thread begun in the constructor sets up fontconfig, then fills Qt's font database only if the
 * first Signal passes true; Wait joins it.
 */
#include "ui/font_setup.h"

#include <fontconfig/fontconfig.h>

#include <QFontDatabase>
#include <QStringList>

namespace qz3::ui {

FontSetup::FontSetup()
    : thread_([started = qt_started_.get_future()]() mutable {
        FcInit();
        if (started.get()) QFontDatabase::families();
      }) {}

void FontSetup::Wait() {
  Signal(false);
  if (thread_.joinable()) thread_.join();
}

void FontSetup::Signal(bool qt_started) {
  // A promise takes one value, so only the first signal counts.
  if (signalled_) return;
  signalled_ = true;
  qt_started_.set_value(qt_started);
}

}  // namespace qz3::ui
