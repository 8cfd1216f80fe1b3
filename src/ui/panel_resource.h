// Dialog resource 102, the control panel, and dialog resource 100, the about box.
#pragma once

#include <span>

#include "text/translatable.h"
#include "ui/dialog_template.h"

namespace qz3::ui {

inline constexpr int kPanelWidth = 402;  // dialog units
inline constexpr int kPanelHeight = 407;
inline constexpr const char* kPanelCaption = QZ3_TR("Vantri面板-Velmar");
// The product's name, as the window's caption, the about box, the tray and the desktop files
// give it; the program and its package are qz3-panel.
inline constexpr const char* kProductName = QZ3_TR("Vantri面板");

// Every control of the panel in resource order.
std::span<const ControlDef> PanelControls();
// What the controls mean, for screen readers and tooltips: the panel's and each dialog's.
std::span<const ControlText> PanelControlTexts();
std::span<const ControlText> AboutControlTexts();
std::span<const ControlText> NameInputControlTexts();
std::span<const ControlText> ParaReplaceControlTexts();
std::span<const ControlText> TeXiaoEditControlTexts();

inline constexpr int kAboutWidth = 221;
inline constexpr int kAboutHeight = 121;
inline constexpr const char* kAboutCaption = QZ3_TR("关于Vantri面板");

std::span<const ControlDef> AboutControls();

// Dialog resource 131: the name of a new preset.
inline constexpr int kNameInputWidth = 213;
inline constexpr int kNameInputHeight = 84;
inline constexpr const char* kNameInputCaption = QZ3_TR("输入名字");
std::span<const ControlDef> NameInputControls();

// Dialog resource 133: which preset goes into a quick preset slot.
inline constexpr int kParaReplaceWidth = 235;
inline constexpr int kParaReplaceHeight = 100;
inline constexpr const char* kParaReplaceCaption = QZ3_TR("替换快捷参数");
std::span<const ControlDef> ParaReplaceControls();

// Dialog resource 135: which clip a host-effect pad plays.
inline constexpr int kTeXiaoEditWidth = 273;
inline constexpr int kTeXiaoEditHeight = 110;
inline constexpr const char* kTeXiaoEditCaption = QZ3_TR("主持特效编辑");
std::span<const ControlDef> TeXiaoEditControls();

}  // namespace qz3::ui
