/*
 * Static layout tables for the panel window and its four dialogs. Each ControlDef row gives a
 * control's id, kind and caption, a box of x, y, width and height in dialog units, and optional
 * style flags and a trailing string. Each ControlText row gives an id an accessible name and a
 * tooltip. All the tables sit in an anonymous namespace and reach the rest of the program only as
 * the spans the accessors at the end return. A layout and its texts are separate arrays joined
 * only by control id, so a control added to a layout needs a matching texts row whenever its
 * caption alone does not name it.
 */
#include "ui/panel_resource.h"

#include "model/control_ids.h"
#include "text/translatable.h"

namespace qz3::ui {
namespace {

using K = ControlKind;

// Rows stay in resource order, which is why each group box comes after the controls it frames. The
// boxes are x, y, width, height, as the volume frame shows: at 7,68 with size 89 by 125 it spans x
// 7 to 96 and y 68 to 193, enclosing the four volume faders from x 16 to 88 and their captions at
// y 178. The frames' right edges reach at most 396, inside the panel width of 402. Every plain
// caption shares ctl::kStatic, so a lookup by id cannot tell them apart.
constexpr ControlDef kPanel[] = {
    // The status line reaches as far as the battery caption: it may have to say why no device
    // is usable.
    {ctl::kStatus, K::kText, QZ3_TR("没有找到Velmar声卡"), 7, 392, 330, 8},
    {ctl::kMonitorVolume, K::kSliderVertical, "", 16, 89, 15, 90},
    {ctl::kMonitorVolumeLabel, K::kText, "10", 16, 81, 14, 8, kCentred, "24"},
    {ctl::kStatic, K::kText, QZ3_TR("监听"), 15, 178, 15, 8},
    {ctl::kMicVolume, K::kSliderVertical, "", 35, 89, 15, 90},
    {ctl::kMicVolumeLabel, K::kText, "10", 36, 81, 12, 8, kCentred, "16"},
    {ctl::kStatic, K::kText, QZ3_TR("话筒"), 34, 178, 15, 8},
    {ctl::kMusicVolume, K::kSliderVertical, "", 54, 89, 15, 90},
    {ctl::kMusicVolumeLabel, K::kText, "10", 54, 81, 13, 8, kCentred, "16"},
    {ctl::kStatic, K::kText, QZ3_TR("伴奏"), 53, 178, 15, 8},
    {ctl::kLiveVolume, K::kSliderVertical, "", 73, 89, 15, 90},
    {ctl::kLiveVolumeLabel, K::kText, "10", 73, 81, 14, 8, kCentred, "24"},
    {ctl::kStatic, K::kText, QZ3_TR("直播"), 74, 178, 15, 8},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("音量"), 7, 68, 89, 125},
    {ctl::kEqGain0, K::kSliderVertical, "", 129, 89, 15, 90},
    {ctl::kEqGain0Label, K::kText, "00", 131, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "100", 127, 178, 13, 8},
    {ctl::kEqGain1, K::kSliderVertical, "", 151, 89, 15, 90},
    {ctl::kEqGain1Label, K::kText, "00", 155, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "250", 151, 178, 13, 8},
    {ctl::kEqGain2, K::kSliderVertical, "", 174, 89, 15, 90},
    {ctl::kEqGain2Label, K::kText, "00", 177, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "500", 174, 178, 13, 8},
    {ctl::kEqGain3, K::kSliderVertical, "", 198, 89, 15, 90},
    {ctl::kEqGain3Label, K::kText, "00", 201, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "750", 199, 178, 13, 8},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("均衡器"), 98, 68, 186, 125},
    {ctl::kEqGain4, K::kSliderVertical, "", 218, 89, 15, 90},
    {ctl::kEqGain4Label, K::kText, "00", 221, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "1K", 220, 178, 9, 8},
    {ctl::kEqGain5, K::kSliderVertical, "", 241, 89, 15, 90},
    {ctl::kEqGain5Label, K::kText, "00", 243, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "1.5K", 241, 178, 15, 8},
    {ctl::kEqGain6, K::kSliderVertical, "", 263, 89, 15, 90},
    {ctl::kEqGain6Label, K::kText, "00", 266, 81, 9, 8, kCentred, "-24"},
    {ctl::kStatic, K::kText, "2K", 266, 178, 9, 8},
    {ctl::kReverbVolume, K::kSliderVertical, "", 15, 217, 15, 90},
    {ctl::kReverbVolumeLabel, K::kText, "0", 19, 209, 8, 8, kCentred, "16"},
    {ctl::kStatic, K::kText, QZ3_TR("音量"), 18, 307, 15, 8},
    {ctl::kReverbWet, K::kSliderVertical, "", 35, 217, 15, 90},
    {ctl::kReverbWetLabel, K::kText, "0", 41, 209, 8, 8, kStyleNone, "16"},
    {ctl::kStatic, K::kText, QZ3_TR("湿声"), 37, 307, 15, 8},
    {ctl::kReverbType, K::kSliderVertical, "", 55, 217, 15, 90},
    {ctl::kReverbTypeLabel, K::kText, "0", 61, 209, 8, 8, kStyleNone, "6"},
    {ctl::kStatic, K::kText, QZ3_TR("种类"), 55, 307, 15, 8},
    {ctl::kReverbDelay, K::kSliderVertical, "", 75, 217, 15, 90},
    {ctl::kReverbDelayLabel, K::kText, "20", 79, 209, 9, 8, kCentred, "20"},
    {ctl::kStatic, K::kText, QZ3_TR("延时"), 75, 307, 15, 8},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("混响"), 7, 196, 129, 125},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("常用效果"), 7, 7, 287, 27},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("其他"), 6, 35, 195, 32},
    {ctl::kDodgeSwitch, K::kCheckBox, QZ3_TR("闪避"), 54, 50, 31, 11},
    {ctl::kStereoMix, K::kCheckBox, QZ3_TR("立体混音"), 88, 50, 41, 10},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("自动关机"), 357, 68, 38, 125},
    {ctl::kAutoPowerOff, K::kCheckBox, QZ3_TR("开关"), 363, 178, 28, 10},
    {ctl::kPowerOffTime, K::kSliderVertical, "", 367, 89, 16, 90},
    {ctl::kPowerOffTimeLabel, K::kText, "1", 358, 81, 10, 8, kRight, "20"},
    {ctl::kEffectTone, K::kSliderVertical, "", 175, 217, 15, 90},
    {ctl::kEffectToneLabel, K::kText, "11", 178, 209, 9, 8, kCentred, "A#"},
    {ctl::kStatic, K::kText, QZ3_TR("电音调号"), 169, 306, 28, 8},
    {ctl::kToneCent, K::kSliderVertical, "", 203, 217, 15, 90},
    {ctl::kToneCentLabel, K::kText, "20", 206, 209, 9, 8, kCentred, "20"},
    {ctl::kStatic, K::kText, QZ3_TR("电音幅度"), 198, 306, 28, 8},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("电音变声"), 138, 196, 123, 125},
    {ctl::kEffectPitch, K::kSliderVertical, "", 234, 217, 15, 90},
    {ctl::kEffectPitchLabel, K::kText, "0", 234, 209, 13, 8, kCentred, "-12"},
    {ctl::kStatic, K::kText, QZ3_TR("变声效果"), 229, 306, 28, 8},
    // Wide enough for its caption on one line, left of the first fader.
    {ctl::kEqSwitch, K::kCheckBox, QZ3_TR("开关"), 101, 85, 26, 20},
    {ctl::kSavePreset, K::kPushButton, QZ3_TR("保存"), 211, 47, 29, 14},
    {ctl::kStatic, K::kText, QZ3_TR("分钟"), 373, 81, 15, 8},
    // The battery text carries its unit ("4.10 V"); the label takes the unit's place too.
    {ctl::kBattery, K::kText, "", 371, 392, 28, 8, kRight, "99.99 V"},
    {ctl::kChargeSwitch, K::kCheckBox, QZ3_TR("充电"), 152, 394, 25, 10, kHidden},
    {ctl::kStatic, K::kText, QZ3_TR("电池："), 344, 392, 23, 8},
    {ctl::kDodgeThreshold, K::kSliderVertical, "", 296, 89, 15, 90},
    {ctl::kDodgeThresholdLabel, K::kText, "1", 300, 81, 8, 8, kCentred, "8"},
    {ctl::kStatic, K::kText, QZ3_TR("门限"), 296, 179, 15, 8},
    {ctl::kDodgeSpeed, K::kSliderVertical, "", 313, 89, 15, 90},
    {ctl::kDodgeSpeedLabel, K::kText, "1", 317, 81, 8, 8, kCentred, "8"},
    {ctl::kStatic, K::kText, QZ3_TR("速度"), 316, 179, 15, 8},
    {ctl::kDodgeLevel, K::kSliderVertical, "", 333, 89, 15, 90},
    {ctl::kDodgeLevelLabel, K::kText, "0", 336, 81, 8, 8, kCentred, "8"},
    {ctl::kStatic, K::kText, QZ3_TR("等级"), 333, 179, 15, 8},
    {ctl::kAccompanyMainland, K::kRadio, QZ3_TR("国标"), 178, 394, 30, 10, kGroupStart | kHidden},
    {ctl::kAccompanyHongKong, K::kRadio, QZ3_TR("港标"), 202, 394, 25, 10, kHidden},
    // Near the frame's edge, so that the widest caption stays clear of the first fader.
    {ctl::kEffectOff, K::kRadio, QZ3_TR("不使用"), 140, 236, 34, 10, kGroupStart},
    {ctl::kEffectTune, K::kRadio, QZ3_TR("电音"), 140, 253, 33, 10},
    {ctl::kEffectVoice, K::kRadio, QZ3_TR("变声"), 140, 270, 33, 10},
    {ctl::kStatic, K::kText, QZ3_TR("列表："), 280, 50, 21, 8},
    {ctl::kEffectList, K::kComboBox, "", 299, 48, 63, 124},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("效果列表"), 204, 35, 192, 32},
    {ctl::kDeletePreset, K::kPushButton, QZ3_TR("删除"), 246, 47, 29, 14},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("闪避"), 288, 68, 66, 125},
    {ctl::kApplyPreset, K::kPushButton, QZ3_TR("使用"), 366, 47, 26, 14},
    {ctl::kQuickPreset0, K::kPushButton, "", 11, 17, 41, 12},
    {ctl::kQuickPreset1, K::kPushButton, "", 58, 17, 41, 12},
    {ctl::kQuickPreset2, K::kPushButton, "", 105, 17, 41, 12},
    {ctl::kHpfCutoff, K::kSliderVertical, "", 95, 217, 15, 90},
    {ctl::kHpfCutoffLabel, K::kText, "20", 98, 209, 9, 8, kCentred, "20"},
    {ctl::kStatic, K::kText, QZ3_TR("高切"), 95, 307, 15, 8},
    {ctl::kLpfCutoff, K::kSliderVertical, "", 115, 217, 15, 90},
    {ctl::kLpfCutoffLabel, K::kText, "20", 117, 209, 9, 8, kCentred, "20"},
    {ctl::kStatic, K::kText, QZ3_TR("低切"), 115, 307, 15, 8},
    {ctl::kUpdateButton, K::kPushButton, QZ3_TR("无新版本"), 11, 369, 62, 14},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("在线升级"), 7, 359, 254, 29},
    {ctl::kStatic, K::kText, QZ3_TR("进度:"), 75, 372, 18, 8},
    {ctl::kProgressBar, K::kProgressBar, "", 94, 369, 163, 14},
    {ctl::kProgressText, K::kText, QZ3_TR("０％"), 142, 372, 73, 8, kCentred},
    {ctl::kEarReturn, K::kCheckBox, QZ3_TR("耳返"), 134, 49, 26, 11, kMultiLine},
    {ctl::kDefaults, K::kPushButton, QZ3_TR("默认"), 104, 393, 40, 14, kHidden},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("切换麦"), 297, 7, 99, 27},
    {ctl::kMicAuto, K::kRadio, QZ3_TR("自动"), 305, 18, 27, 10, kGroupStart},
    {ctl::kMicTop, K::kRadio, QZ3_TR("顶部"), 335, 18, 29, 10},
    {ctl::kMicFront, K::kRadio, QZ3_TR("正面"), 365, 18, 26, 10},
    {ctl::kQuickPreset3, K::kPushButton, "", 152, 17, 41, 12},
    {ctl::kQuickPreset4, K::kPushButton, "", 199, 17, 41, 12},
    {ctl::kQuickPreset5, K::kPushButton, "", 246, 17, 41, 12},
    {ctl::kPromptTone, K::kCheckBox, QZ3_TR("提示音"), 14, 50, 30, 10},
    // Checked: the Hong Kong standard; clear: the mainland one. The caption stays.
    {ctl::kAccompany, K::kCheckBox, QZ3_TR("港标"), 168, 49, 30, 11, kMultiLine},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("主持特效"), 265, 196, 131, 192},
    {ctl::kPad1, K::kPushButton, "", 277, 216, 44, 14},
    {ctl::kPad2, K::kPushButton, "", 341, 216, 44, 14},
    {ctl::kPad4, K::kPushButton, "", 308, 255, 44, 14},
    {ctl::kPad6, K::kPushButton, "", 308, 326, 44, 14},
    {ctl::kPad3, K::kPushButton, "", 269, 290, 44, 14},
    {ctl::kPad5, K::kPushButton, "", 348, 290, 44, 14},
    {ctl::kStatic, K::kText, QZ3_TR("音量"), 272, 362, 15, 8},
    {ctl::kHostEffectVolume, K::kSliderHorizontal, "", 286, 359, 92, 15},
    {ctl::kHostEffectVolumeLabel, K::kText, "9", 380, 362, 8, 8, kCentred, "9"},
    {ctl::kStatic, K::kGroupBox, QZ3_TR("降噪"), 7, 322, 254, 35},
    {ctl::kDenoiseSwitch, K::kCheckBox, QZ3_TR("开关"), 16, 337, 30, 11, kMultiLine},
    // Below the frame's title, which a translated title can reach over them.
    {ctl::kStatic, K::kText, QZ3_TR("降噪范围"), 54, 332, 38, 8},
    {ctl::kStatic, K::kText, QZ3_TR("底噪范围"), 167, 332, 38, 8},
    {ctl::kDenoiseRangeLabel, K::kText, "16", 99, 332, 38, 8, kRight, "16"},
    {ctl::kNoiseFloorLabel, K::kText, "16", 210, 332, 38, 8, kRight, "16"},
    {ctl::kDenoiseRange, K::kSliderHorizontal, "", 48, 341, 94, 15},
    {ctl::kNoiseFloor, K::kSliderHorizontal, "", 161, 341, 94, 15},
};

// The static captions on the left pair with the value fields on their right by y, not by row
// order. kHardwareVersion is listed before kFirmwareVersion, yet it sits at y 55 beside the
// caption at y 55, while the firmware field sits at y 42. The second text row carries a %1
// argument placeholder. kUpdateService spans 200 units from x 15, ending at 215 inside the box's
// width of 221.
constexpr ControlDef kAbout[] = {
    {ctl::kStatic, K::kIcon, "", 14, 91, 20, 20},
    {ctl::kStatic, K::kText, QZ3_TR("Vantri面板，%1 版"), 42, 91, 114, 8},
    {ctl::kStatic, K::kText, QZ3_TR("Orbel 麦克风与直播声卡"), 42, 103, 114, 8},
    {ctl::kOk, K::kDefaultButton, QZ3_TR("确定"), 164, 97, 50, 14},
    {ctl::kStatic, K::kText, QZ3_TR("名字："), 28, 16, 22, 8},
    {ctl::kStatic, K::kText, QZ3_TR("型号："), 28, 29, 22, 8},
    {ctl::kStatic, K::kText, QZ3_TR("固件版本："), 15, 42, 35, 8},
    {ctl::kStatic, K::kText, QZ3_TR("硬件版本："), 15, 55, 35, 8},
    {ctl::kStatic, K::kText, QZ3_TR("序列号："), 22, 68, 28, 8},
    {ctl::about::kName, K::kText, "", 49, 16, 146, 8},
    {ctl::about::kModel, K::kText, "", 49, 29, 147, 8},
    {ctl::about::kHardwareVersion, K::kText, "", 49, 55, 157, 8},
    {ctl::about::kFirmwareVersion, K::kText, "", 49, 42, 152, 8},
    {ctl::about::kSerialNumber, K::kText, "", 49, 68, 131, 8},
    {ctl::about::kUpdateService, K::kText, "", 15, 79, 200,
     8},  // the update service's state, when it matters
};

// The edit field kName sits between a one-line prompt and the OK/Cancel pair, with kOk as the
// default button. The buttons end at x 192, inside the width of 213.
constexpr ControlDef kNameInput[] = {
    {ctl::kStatic, K::kText, QZ3_TR("请输入该参数的名字，最长为5个汉字（10个字母）："), 11, 18, 189,
     8},
    {ctl::name_input::kName, K::kEdit, "", 71, 35, 70, 14},
    {ctl::kOk, K::kDefaultButton, QZ3_TR("确定"), 19, 63, 50, 14},
    {ctl::kCancel, K::kPushButton, QZ3_TR("取消"), 142, 63, 50, 14},
};

// The prompt is this dialog's one multi-line text, 21 units high. The list keeps the id
// para_replace::kList, and the buttons reuse ctl::kOk and ctl::kCancel with their own captions.
constexpr ControlDef kParaReplace[] = {
    {ctl::kStatic, K::kText,
     QZ3_TR("    请从常用参数列表中选择一项替换这个按键对应的参数，这组参数会保存在Orbel中。"), 22,
     18, 205, 21, kMultiLine},
    {ctl::para_replace::kList, K::kComboBox, "", 59, 46, 106, 96},
    {ctl::kOk, K::kDefaultButton, QZ3_TR("替换"), 43, 79, 50, 14},
    {ctl::kCancel, K::kPushButton, QZ3_TR("取消"), 141, 79, 50, 14},
};

// kPrompt starts with an empty caption and is multi-line, unlike the fixed prompts of the other
// dialogs. kTryListen sits to the left of the OK/Cancel pair, and all three buttons are 23 or 24
// units high.
constexpr ControlDef kTeXiaoEdit[] = {
    {ctl::texiao_edit::kPrompt, K::kText, "", 17, 17, 182, 19, kMultiLine},
    {ctl::texiao_edit::kList, K::kComboBox, "", 62, 44, 147, 109},
    {ctl::texiao_edit::kTryListen, K::kPushButton, QZ3_TR("试听"), 27, 77, 50, 23},
    {ctl::kOk, K::kDefaultButton, QZ3_TR("替换"), 111, 76, 49, 24},
    {ctl::kCancel, K::kPushButton, QZ3_TR("取消"), 194, 76, 49, 24},
};

// What each control means: its name for screen readers (where its caption does not say it)
// and its tooltip.
constexpr ControlText kPanelTexts[] = {
    {ctl::kMonitorVolume, QZ3_TR("监听音量"), QZ3_TR("耳机里听到的监听音量")},
    {ctl::kMicVolume, QZ3_TR("话筒音量"), QZ3_TR("话筒的音量")},
    {ctl::kMusicVolume, QZ3_TR("伴奏音量"), QZ3_TR("伴奏的音量")},
    {ctl::kLiveVolume, QZ3_TR("直播音量"), QZ3_TR("送往直播的音量")},
    {ctl::kEqGain0, QZ3_TR("均衡器 100 Hz"), QZ3_TR("100 Hz频段的增益")},
    {ctl::kEqGain1, QZ3_TR("均衡器 250 Hz"), QZ3_TR("250 Hz频段的增益")},
    {ctl::kEqGain2, QZ3_TR("均衡器 500 Hz"), QZ3_TR("500 Hz频段的增益")},
    {ctl::kEqGain3, QZ3_TR("均衡器 750 Hz"), QZ3_TR("750 Hz频段的增益")},
    {ctl::kEqGain4, QZ3_TR("均衡器 1 kHz"), QZ3_TR("1 kHz频段的增益")},
    {ctl::kEqGain5, QZ3_TR("均衡器 1.5 kHz"), QZ3_TR("1.5 kHz频段的增益")},
    {ctl::kEqGain6, QZ3_TR("均衡器 2 kHz"), QZ3_TR("2 kHz频段的增益")},
    {ctl::kEqSwitch, QZ3_TR("均衡器开关"), QZ3_TR("打开或关闭均衡器")},
    {ctl::kReverbVolume, QZ3_TR("混响音量"), QZ3_TR("混响的音量")},
    {ctl::kReverbWet, QZ3_TR("混响湿声"), QZ3_TR("混响中湿声的比例")},
    {ctl::kReverbType, QZ3_TR("混响种类"), QZ3_TR("混响的种类")},
    {ctl::kReverbDelay, QZ3_TR("混响延时"), QZ3_TR("混响的延时")},
    {ctl::kHpfCutoff, QZ3_TR("混响高切"), QZ3_TR("混响的高切频率")},
    {ctl::kLpfCutoff, QZ3_TR("混响低切"), QZ3_TR("混响的低切频率")},
    {ctl::kEffectOff, nullptr, QZ3_TR("不使用电音或变声")},
    {ctl::kEffectTune, nullptr, QZ3_TR("使用电音")},
    {ctl::kEffectVoice, nullptr, QZ3_TR("使用变声")},
    {ctl::kEffectTone, QZ3_TR("电音调号"), QZ3_TR("电音的调号")},
    {ctl::kToneCent, QZ3_TR("电音幅度"), QZ3_TR("电音的幅度")},
    {ctl::kEffectPitch, QZ3_TR("变声效果"), QZ3_TR("变声的音高")},
    {ctl::kDodgeSwitch, QZ3_TR("闪避开关"), QZ3_TR("话筒有声音时压低伴奏")},
    {ctl::kDodgeThreshold, QZ3_TR("闪避门限"), QZ3_TR("话筒声音多大时开始闪避")},
    {ctl::kDodgeSpeed, QZ3_TR("闪避速度"), QZ3_TR("闪避的速度")},
    {ctl::kDodgeLevel, QZ3_TR("闪避等级"), QZ3_TR("闪避时伴奏压低的程度")},
    {ctl::kAutoPowerOff, QZ3_TR("自动关机开关"), QZ3_TR("打开或关闭自动关机")},
    {ctl::kPowerOffTime, QZ3_TR("自动关机时间（分钟）"), QZ3_TR("多少分钟不用后自动关机")},
    {ctl::kPromptTone, QZ3_TR("提示音"), QZ3_TR("打开或关闭声卡的提示音")},
    {ctl::kStereoMix, QZ3_TR("立体混音"), QZ3_TR("打开或关闭立体混音")},
    {ctl::kEarReturn, QZ3_TR("耳返"), QZ3_TR("在耳机里听到自己的声音")},
    {ctl::kAccompany, QZ3_TR("伴奏港标"), QZ3_TR("勾选：港标伴奏；不勾选：国标伴奏")},
    {ctl::kSavePreset, nullptr, QZ3_TR("把当前设置保存为新的参数")},
    {ctl::kDeletePreset, nullptr, QZ3_TR("删除列表中选中的参数")},
    {ctl::kEffectList, QZ3_TR("效果列表"), QZ3_TR("选择一组参数")},
    {ctl::kApplyPreset, nullptr, QZ3_TR("使用列表中选中的参数")},
    {ctl::kMicAuto, nullptr, QZ3_TR("自动选择话筒")},
    {ctl::kMicTop, nullptr, QZ3_TR("使用顶部的话筒")},
    {ctl::kMicFront, nullptr, QZ3_TR("使用正面的话筒")},
    {ctl::kDenoiseSwitch, QZ3_TR("降噪开关"), QZ3_TR("打开或关闭降噪")},
    {ctl::kDenoiseRange, QZ3_TR("降噪范围"), QZ3_TR("降噪的范围")},
    {ctl::kNoiseFloor, QZ3_TR("底噪范围"), QZ3_TR("底噪的范围")},
    {ctl::kHostEffectVolume, QZ3_TR("主持特效音量"), QZ3_TR("主持特效的音量")},
    {ctl::kUpdateButton, nullptr, QZ3_TR("把新的固件写入声卡")},
    {ctl::kProgressBar, QZ3_TR("固件写入进度"), QZ3_TR("固件写入的进度")},
    {ctl::kQuickPreset0, QZ3_TR("快捷参数1"),
     QZ3_TR("点击：使用这组快捷参数；右键：换成列表中的一组参数")},
    {ctl::kQuickPreset1, QZ3_TR("快捷参数2"),
     QZ3_TR("点击：使用这组快捷参数；右键：换成列表中的一组参数")},
    {ctl::kQuickPreset2, QZ3_TR("快捷参数3"),
     QZ3_TR("点击：使用这组快捷参数；右键：换成列表中的一组参数")},
    {ctl::kQuickPreset3, QZ3_TR("快捷参数4"),
     QZ3_TR("点击：使用这组快捷参数；右键：换成列表中的一组参数")},
    {ctl::kQuickPreset4, QZ3_TR("快捷参数5"),
     QZ3_TR("点击：使用这组快捷参数；右键：换成列表中的一组参数")},
    {ctl::kQuickPreset5, QZ3_TR("快捷参数6"),
     QZ3_TR("点击：使用这组快捷参数；右键：换成列表中的一组参数")},
    {ctl::kPad1, QZ3_TR("主持特效1"), QZ3_TR("点击选择这个按键播放的特效")},
    {ctl::kPad2, QZ3_TR("主持特效2"), QZ3_TR("点击选择这个按键播放的特效")},
    {ctl::kPad3, QZ3_TR("主持特效3"), QZ3_TR("点击选择这个按键播放的特效")},
    {ctl::kPad4, QZ3_TR("主持特效4"), QZ3_TR("点击选择这个按键播放的特效")},
    {ctl::kPad5, QZ3_TR("主持特效5"), QZ3_TR("点击选择这个按键播放的特效")},
    {ctl::kPad6, QZ3_TR("主持特效6"), QZ3_TR("点击选择这个按键播放的特效")},
};

// ctl::kOk and ctl::kCancel recur in every dialog with different meanings. Each dialog therefore
// has its own texts table, and a lookup has to use the table of the dialog in question. The about
// box lists only its close button, because its other rows are plain text.
constexpr ControlText kAboutTexts[] = {
    {ctl::kOk, nullptr, QZ3_TR("关闭这个窗口")},
};

// The edit box has an empty caption, so it takes its name from here, while the captioned buttons
// leave the name null.
constexpr ControlText kNameInputTexts[] = {
    {ctl::name_input::kName, QZ3_TR("参数名字"), QZ3_TR("新参数的名字")},
    {ctl::kOk, nullptr, QZ3_TR("用这个名字保存")},
    {ctl::kCancel, nullptr, QZ3_TR("不保存")},
};

// The combo box has an empty caption and is named here, while both buttons are named by their
// captions.
constexpr ControlText kParaReplaceTexts[] = {
    {ctl::para_replace::kList, QZ3_TR("常用参数"), QZ3_TR("放到这个快捷按键上的参数")},
    {ctl::kOk, nullptr, QZ3_TR("用选中的参数替换")},
    {ctl::kCancel, nullptr, QZ3_TR("不替换")},
};

// The list is named here because its caption is empty, while the three buttons, kTryListen among
// them, carry their own captions.
constexpr ControlText kTeXiaoEditTexts[] = {
    {ctl::texiao_edit::kList, QZ3_TR("特效"), QZ3_TR("这个按键播放的特效")},
    {ctl::texiao_edit::kTryListen, nullptr, QZ3_TR("试听选中的特效")},
    {ctl::kOk, nullptr, QZ3_TR("用选中的特效替换")},
    {ctl::kCancel, nullptr, QZ3_TR("不替换")},
};
}  // namespace

// The quick preset buttons, the six pads, the combo box, the progress bar and every slider have
// empty captions in kPanel, so these rows give them the only name the tables hold. Each row with a
// nullptr name belongs to a captioned button or radio. The span views a constexpr array with
// static storage, so it stays valid for the life of the program.
std::span<const ControlText> PanelControlTexts() {
  return kPanelTexts;
}

std::span<const ControlText> AboutControlTexts() {
  return kAboutTexts;
}

std::span<const ControlText> NameInputControlTexts() {
  return kNameInputTexts;
}

std::span<const ControlText> ParaReplaceControlTexts() {
  return kParaReplaceTexts;
}

std::span<const ControlText> TeXiaoEditControlTexts() {
  return kTeXiaoEditTexts;
}

// Like the other accessors, this hands out a read-only view of a static table: the element type is
// const, so callers cannot change rows.
std::span<const ControlDef> NameInputControls() {
  return kNameInput;
}

std::span<const ControlDef> ParaReplaceControls() {
  return kParaReplace;
}

std::span<const ControlDef> TeXiaoEditControls() {
  return kTeXiaoEdit;
}

// The span covers all of kPanel, hidden rows included: kChargeSwitch, kDefaults and both
// accompaniment radios carry kHidden. Each set of radios begins with kGroupStart on its first
// button (kAccompanyMainland, kEffectOff, kMicAuto), so the flag on kEffectOff marks its three
// buttons as a set apart from the two hidden radios listed just before it.
std::span<const ControlDef> PanelControls() {
  return kPanel;
}

std::span<const ControlDef> AboutControls() {
  return kAbout;
}

}  // namespace qz3::ui
