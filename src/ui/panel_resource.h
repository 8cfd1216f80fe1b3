// Dialog resource 102, the control panel, and dialog resource 100, the about box.
#pragma once

#include <span>

#include "ui/dialog_template.h"

namespace qz3::ui {

inline constexpr int kPanelWidth = 402;  // dialog units
inline constexpr int kPanelHeight = 407;
inline constexpr const char* kPanelCaption = "Vantri面板-Velmar";

// Every control of the panel in resource order (which is the tab order).
std::span<const ControlDef> PanelControls();

inline constexpr int kAboutWidth = 221;
inline constexpr int kAboutHeight = 121;
inline constexpr const char* kAboutCaption = "关于Vantri面板";

std::span<const ControlDef> AboutControls();

}  // namespace qz3::ui
