#include "ui/panel_resource.h"

namespace qz3::ui {
namespace {

using K = ControlKind;

constexpr ControlDef kPanel[] = {
    {1031, K::kText, "没有找到Velmar声卡", 7, 392, 116, 8},
    {1000, K::kSliderVertical, "", 16, 89, 15, 90},
    {1033, K::kText, "10", 16, 81, 14, 8, kCentred, "24"},
    {-1, K::kText, "监听", 15, 178, 15, 8},
    {1001, K::kSliderVertical, "", 35, 89, 15, 90},
    {1034, K::kText, "10", 36, 81, 12, 8, kCentred, "16"},
    {-1, K::kText, "话筒", 34, 178, 15, 8},
    {1002, K::kSliderVertical, "", 54, 89, 15, 90},
    {1035, K::kText, "10", 54, 81, 13, 8, kCentred, "16"},
    {-1, K::kText, "伴奏", 53, 178, 15, 8},
    {1003, K::kSliderVertical, "", 73, 89, 15, 90},
    {1036, K::kText, "10", 73, 81, 14, 8, kCentred, "24"},
    {-1, K::kText, "直播", 74, 178, 15, 8},
    {-1, K::kGroupBox, "音量", 7, 68, 89, 125},
    {1004, K::kSliderVertical, "", 129, 89, 15, 90},
    {1037, K::kText, "00", 131, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "100", 127, 178, 13, 8},
    {1005, K::kSliderVertical, "", 151, 89, 15, 90},
    {1038, K::kText, "00", 155, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "250", 151, 178, 13, 8},
    {1006, K::kSliderVertical, "", 174, 89, 15, 90},
    {1039, K::kText, "00", 177, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "500", 174, 178, 13, 8},
    {1007, K::kSliderVertical, "", 198, 89, 15, 90},
    {1040, K::kText, "00", 201, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "750", 199, 178, 13, 8},
    {-1, K::kGroupBox, "均衡器", 98, 68, 186, 125},
    {1008, K::kSliderVertical, "", 218, 89, 15, 90},
    {1041, K::kText, "00", 221, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "1K", 220, 178, 9, 8},
    {1009, K::kSliderVertical, "", 241, 89, 15, 90},
    {1042, K::kText, "00", 243, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "1.5K", 241, 178, 15, 8},
    {1010, K::kSliderVertical, "", 263, 89, 15, 90},
    {1043, K::kText, "00", 266, 81, 9, 8, kCentred, "-24"},
    {-1, K::kText, "2K", 266, 178, 9, 8},
    {1011, K::kSliderVertical, "", 15, 217, 15, 90},
    {1044, K::kText, "0", 19, 209, 8, 8, kCentred, "16"},
    {-1, K::kText, "音量", 18, 307, 15, 8},
    {1012, K::kSliderVertical, "", 35, 217, 15, 90},
    {1045, K::kText, "0", 41, 209, 8, 8, kStyleNone, "16"},
    {-1, K::kText, "湿声", 37, 307, 15, 8},
    {1013, K::kSliderVertical, "", 55, 217, 15, 90},
    {1046, K::kText, "0", 61, 209, 8, 8, kStyleNone, "6"},
    {-1, K::kText, "种类", 55, 307, 15, 8},
    {1014, K::kSliderVertical, "", 75, 217, 15, 90},
    {1047, K::kText, "20", 79, 209, 9, 8, kCentred, "20"},
    {-1, K::kText, "延时", 75, 307, 15, 8},
    {-1, K::kGroupBox, "混响", 7, 196, 129, 125},
    {-1, K::kGroupBox, "常用效果", 7, 7, 287, 27},
    {-1, K::kGroupBox, "其他", 6, 35, 195, 32},
    {1019, K::kCheckBox, "闪避", 54, 50, 31, 11},
    {1020, K::kCheckBox, "立体混音", 88, 50, 41, 10},
    {-1, K::kGroupBox, "自动关机", 357, 68, 38, 125},
    {1021, K::kCheckBox, "开关", 363, 178, 28, 10},
    {1022, K::kSliderVertical, "", 367, 89, 16, 90},
    {1032, K::kText, "1", 358, 81, 10, 8, kRight, "20"},
    {1025, K::kSliderVertical, "", 175, 217, 15, 90},
    {1048, K::kText, "11", 178, 209, 9, 8, kCentred, "A#"},
    {-1, K::kText, "电音调号", 169, 306, 28, 8},
    {1026, K::kSliderVertical, "", 203, 217, 15, 90},
    {1049, K::kText, "20", 206, 209, 9, 8, kCentred, "20"},
    {-1, K::kText, "电音幅度", 198, 306, 28, 8},
    {-1, K::kGroupBox, "电音变声", 138, 196, 123, 125},
    {1029, K::kSliderVertical, "", 234, 217, 15, 90},
    {1050, K::kText, "0", 234, 209, 13, 8, kCentred, "-12"},
    {-1, K::kText, "变声效果", 229, 306, 28, 8},
    {1027, K::kCheckBox, "开关", 106, 85, 18, 20, kMultiLine},
    {1030, K::kPushButton, "保存", 211, 47, 29, 14},
    {-1, K::kText, "分钟", 373, 81, 15, 8},
    // The battery text carries its unit ("4.10 V"); the label takes the unit's place too.
    {1051, K::kText, "", 371, 392, 28, 8, kRight, "99.99 V"},
    {1052, K::kCheckBox, "充电", 152, 394, 25, 10, kHidden},
    {-1, K::kText, "电池：", 344, 392, 23, 8},
    {1053, K::kSliderVertical, "", 296, 89, 15, 90},
    {1054, K::kText, "1", 300, 81, 8, 8, kCentred, "8"},
    {-1, K::kText, "门限", 296, 179, 15, 8},
    {1055, K::kSliderVertical, "", 313, 89, 15, 90},
    {1056, K::kText, "1", 317, 81, 8, 8, kCentred, "8"},
    {-1, K::kText, "速度", 316, 179, 15, 8},
    {1057, K::kSliderVertical, "", 333, 89, 15, 90},
    {1058, K::kText, "0", 336, 81, 8, 8, kCentred, "8"},
    {-1, K::kText, "等级", 333, 179, 15, 8},
    {1059, K::kRadio, "国标", 178, 394, 30, 10, kGroupStart | kHidden},
    {1060, K::kRadio, "港标", 202, 394, 25, 10, kHidden},
    {1061, K::kRadio, "不使用", 143, 236, 31, 10, kGroupStart},
    {1062, K::kRadio, "电音", 143, 253, 30, 10},
    {1063, K::kRadio, "变声", 143, 270, 30, 10},
    {-1, K::kText, "列表：", 280, 50, 21, 8},
    {1064, K::kComboBox, "", 299, 48, 63, 124},
    {-1, K::kGroupBox, "效果列表", 204, 35, 192, 32},
    {1065, K::kPushButton, "删除", 246, 47, 29, 14},
    {-1, K::kGroupBox, "闪避", 288, 68, 66, 125},
    {1066, K::kPushButton, "使用", 366, 47, 26, 14},
    {1067, K::kPushButton, "", 11, 17, 41, 12},
    {1070, K::kPushButton, "", 58, 17, 41, 12},
    {1071, K::kPushButton, "", 105, 17, 41, 12},
    {1068, K::kSliderVertical, "", 95, 217, 15, 90},
    {1069, K::kText, "20", 98, 209, 9, 8, kCentred, "20"},
    {-1, K::kText, "高切", 95, 307, 15, 8},
    {1072, K::kSliderVertical, "", 115, 217, 15, 90},
    {1073, K::kText, "20", 117, 209, 9, 8, kCentred, "20"},
    {-1, K::kText, "低切", 115, 307, 15, 8},
    {1074, K::kPushButton, "无新版本", 11, 369, 62, 14},
    {-1, K::kGroupBox, "在线升级", 7, 359, 254, 29},
    {-1, K::kText, "进度:", 75, 372, 18, 8},
    {1075, K::kProgressBar, "", 94, 369, 163, 14},
    {1076, K::kText, "０％", 142, 372, 73, 8, kCentred},
    {1077, K::kCheckBox, "耳返", 134, 49, 26, 11, kMultiLine},
    {1078, K::kPushButton, "默认", 104, 393, 40, 14, kHidden},
    {-1, K::kGroupBox, "切换麦", 297, 7, 99, 27},
    {1079, K::kRadio, "自动", 305, 18, 27, 10, kGroupStart},
    {1080, K::kRadio, "顶部", 335, 18, 29, 10},
    {1081, K::kRadio, "正面", 365, 18, 26, 10},
    {1082, K::kPushButton, "", 152, 17, 41, 12},
    {1083, K::kPushButton, "", 199, 17, 41, 12},
    {1084, K::kPushButton, "", 246, 17, 41, 12},
    {1023, K::kCheckBox, "提示音", 14, 50, 30, 10},
    {1086, K::kCheckBox, "国标", 168, 49, 30, 11, kMultiLine},
    {-1, K::kGroupBox, "主持特效", 265, 196, 131, 192},
    {1085, K::kPushButton, "", 277, 216, 44, 14},
    {1087, K::kPushButton, "", 341, 216, 44, 14},
    {1088, K::kPushButton, "", 308, 255, 44, 14},
    {1089, K::kPushButton, "", 308, 326, 44, 14},
    {1090, K::kPushButton, "", 269, 290, 44, 14},
    {1091, K::kPushButton, "", 348, 290, 44, 14},
    {-1, K::kText, "音量", 272, 362, 15, 8},
    {1092, K::kSliderHorizontal, "", 286, 359, 92, 15},
    {1093, K::kText, "9", 380, 362, 8, 8, kCentred, "9"},
    {-1, K::kGroupBox, "降噪", 7, 322, 254, 35},
    {1094, K::kCheckBox, "开关", 16, 337, 30, 11, kMultiLine},
    {-1, K::kText, "降噪范围", 54, 330, 38, 8},
    {-1, K::kText, "底噪范围", 167, 330, 38, 8},
    {1098, K::kText, "16", 99, 330, 38, 8, kRight, "16"},
    {1097, K::kText, "16", 210, 330, 38, 8, kRight, "16"},
    {1095, K::kSliderHorizontal, "", 48, 341, 94, 15},
    {1096, K::kSliderHorizontal, "", 161, 341, 94, 15},
};

constexpr ControlDef kAbout[] = {
    {-1, K::kIcon, "", 14, 91, 20, 20},
    {-1, K::kText, "Vantri面板，1.1 版", 42, 91, 114, 8},
    {-1, K::kText, "Orbel 麦克风与直播声卡", 42, 103, 114, 8},
    {1, K::kDefaultButton, "确定", 164, 97, 50, 14},
    {-1, K::kText, "名字：", 28, 16, 22, 8},
    {-1, K::kText, "型号：", 28, 29, 22, 8},
    {-1, K::kText, "固件版本：", 15, 42, 35, 8},
    {-1, K::kText, "硬件版本：", 15, 55, 35, 8},
    {-1, K::kText, "序列号：", 22, 68, 28, 8},
    {1052, K::kText, "", 49, 16, 146, 8},
    {1053, K::kText, "", 49, 29, 147, 8},
    {1055, K::kText, "", 49, 55, 157, 8},
    {1054, K::kText, "", 49, 42, 152, 8},
    {1056, K::kText, "", 49, 68, 131, 8},
};

constexpr ControlDef kNameInput[] = {
    {-1, K::kText, "请输入该参数的名字，最长为5个汉字（10个字母）：", 11, 18, 189, 8},
    {1065, K::kEdit, "", 71, 35, 70, 14},
    {1, K::kDefaultButton, "确定", 19, 63, 50, 14},
    {2, K::kPushButton, "取消", 142, 63, 50, 14},
};

constexpr ControlDef kParaReplace[] = {
    {-1, K::kText,
     "    请从常用参数列表中选择一项替换这个按键对应的参数，这组参数会保存在Orbel中。", 22, 18, 205,
     21, kMultiLine},
    {1064, K::kComboBox, "", 59, 46, 106, 96},
    {1, K::kDefaultButton, "替换", 43, 79, 50, 14},
    {2, K::kPushButton, "取消", 141, 79, 50, 14},
};

constexpr ControlDef kTeXiaoEdit[] = {
    {1094, K::kText, "", 17, 17, 182, 19, kMultiLine},
    {1064, K::kComboBox, "", 62, 44, 147, 109},
    {1030, K::kPushButton, "试听", 27, 77, 50, 23},
    {1, K::kDefaultButton, "替换", 111, 76, 49, 24},
    {2, K::kPushButton, "取消", 194, 76, 49, 24},
};

}  // namespace

std::span<const ControlDef> NameInputControls() {
  return kNameInput;
}

std::span<const ControlDef> ParaReplaceControls() {
  return kParaReplace;
}

std::span<const ControlDef> TeXiaoEditControls() {
  return kTeXiaoEdit;
}

std::span<const ControlDef> PanelControls() {
  return kPanel;
}

std::span<const ControlDef> AboutControls() {
  return kAbout;
}

}  // namespace qz3::ui
