// Icon 128: a studio microphone on a blue tile, used for the window, the tray and the about
// box. resources/qz3-panel.svg is the same drawing for the desktop entry.
#pragma once

#include <QIcon>

namespace qz3::ui {

QIcon PanelIcon();

}  // namespace qz3::ui
