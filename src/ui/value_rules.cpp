/*
 * Fixed tables that tie the panel's controls to fields of the device records, with lookups over
 * them. A slider rule names the slider, its range, whether it runs inverted, its label kind, its
 * group, and the record and field it sets. Switch rules give a check box or radio group with its
 * record and field. SliderRuleOf finds a slider's rule and the value and group functions build on
 * it; the rest hand out the tables as spans over static storage.
 */
#include "ui/value_rules.h"

#include <algorithm>

namespace qz3::ui {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;
namespace tex = protocol::texiao;
using G = SliderGroup;
using L = LabelKind;
// Short names for the record kinds keep each table row on one line.
constexpr auto kS = RecordKind::kSetting;
constexpr auto kA = RecordKind::kAdvanced;
constexpr auto kT = RecordKind::kTexiao;

// SliderRuleOf returns the first row whose slider matches, so a repeated slider id would hide its
// later row.
constexpr SliderRule kSliders[] = {
    {1000, 1033, 0, 16, true, 0, L::kValue, G::kVolumes, kA, adv::monitorVol},
    {1001, 1034, 0, 16, true, 0, L::kValue, G::kVolumes, kA, adv::micVol},
    {1002, 1035, 0, 16, true, 0, L::kValue, G::kVolumes, kA, adv::musicVol},
    {1003, 1036, 0, 16, true, 0, L::kValue, G::kVolumes, kA, adv::liveVol},
    {1004, 1037, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 0},
    {1005, 1038, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 1},
    {1006, 1039, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 2},
    {1007, 1040, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 3},
    {1008, 1041, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 4},
    {1009, 1042, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 5},
    {1010, 1043, 0, 48, true, -24, L::kValue, G::kEqualiser, kS, set::eqGain + 6},
    {1011, 1044, 0, 16, true, 0, L::kValue, G::kReverb, kS, set::rebvol},
    {1012, 1045, 0, 16, true, 0, L::kValue, G::kReverb, kS, set::wet},
    {1013, 1046, 0, 6, true, 0, L::kValue, G::kReverb, kS, set::type},
    {1014, 1047, 1, 20, true, 0, L::kValue, G::kReverb, kS, set::delay},
    {1068, 1069, 1, 20, true, 0, L::kValue, G::kReverb, kS, set::hpfCutoff},
    {1072, 1073, 1, 20, true, 0, L::kValue, G::kReverb, kS, set::lpfCutoff},
    {1025, 1048, 0, 11, false, 0, L::kNoteName, G::kVoiceEffect, kS, set::effectTone},
    {1026, 1049, 0, 20, true, 0, L::kValue, G::kVoiceEffect, kS, set::toneCent},
    {1029, 1050, 0, 24, true, -12, L::kValue, G::kVoiceEffect, kS, set::effectPitch},
    {1053, 1054, 1, 8, true, 0, L::kValue, G::kDucking, kA, adv::dodgeThreshold},
    {1055, 1056, 1, 8, true, 0, L::kValue, G::kDucking, kA, adv::dodgeSpeed},
    {1057, 1058, 1, 8, true, 0, L::kValue, G::kDucking, kA, adv::dodgeLevel},
    {1022, 1032, 1, 20, true, 0, L::kValue, G::kPowerOffTime, kA, adv::auto_poweroff_time},
    {1095, 1098, 0, 16, false, 0, L::kValue, G::kNoiseRange, kA, adv::denoise_thr},
    {1096, 1097, 0, 16, false, 0, L::kValue, G::kNoiseFloor, kA, adv::noise_ctr},
    {1092, 1093, 0, 9, false, 0, L::kValue, G::kHostEffectVolume, kT, tex::texiaoVol},
};

// adv::accompany is switched here by a check box and again below by a radio group.
constexpr SwitchRule kCheckBoxes[] = {
    {1027, kS, set::eqSwitch},       {1019, kA, adv::dodgeSwitch},  {1086, kA, adv::accompany},
    {1021, kA, adv::auto_poweroff},  {1023, kA, adv::promptSwitch}, {1077, kA, adv::erfan},
    {1094, kA, adv::denoise_switch},
};

constexpr SwitchRule kRadioGroups[] = {
    {1061, kS, set::effectSwitch},
    {1079, kA, adv::micSwitch},
    {1059, kA, adv::accompany},
};

// A list apart from the rule tables, holding ids they lack, such as the buttons and some check
// boxes.
constexpr int kDeviceControls[] = {
    // sliders
    1000,
    1001,
    1002,
    1003,
    1004,
    1005,
    1006,
    1007,
    1008,
    1009,
    1010,
    1011,
    1012,
    1013,
    1014,
    1022,
    1025,
    1026,
    1029,
    1053,
    1055,
    1057,
    1068,
    1072,
    1092,
    1095,
    1096,
    // check boxes
    1019,
    1020,
    1021,
    1023,
    1027,
    1052,
    1077,
    1086,
    1094,
    // radio buttons
    1059,
    1060,
    1061,
    1062,
    1063,
    1079,
    1080,
    1081,
    // the effect list
    1064,
    // buttons
    1030,
    1065,
    1066,
    1067,
    1070,
    1071,
    1082,
    1083,
    1084,
    1085,
    1087,
    1088,
    1089,
    1090,
    1091,
};

// NoteName indexes this from 0 at C, so 11 is B.
constexpr std::string_view kNotes[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace

std::span<const SliderRule> SliderRules() {
  return kSliders;
}

// Returns null for an id without a rule, which GroupOf turns into nullopt.
const SliderRule* SliderRuleOf(int slider) {
  for (const SliderRule& r : kSliders) {
    if (r.slider == slider) return &r;
  }
  return nullptr;
}

std::optional<SliderGroup> GroupOf(int slider) {
  const SliderRule* r = SliderRuleOf(slider);
  if (!r) return std::nullopt;
  return r->group;
}

// Only the live volume slider raises its top with newer_live; every other rule keeps its table
// maximum.
int SliderMax(const SliderRule& rule, bool newer_live) {
  if (rule.slider == kLiveVolumeSlider && newer_live) return kLiveVolumeMaxNewer;
  return rule.max;
}

// Inverted rules use min + max - position, so the ends swap: with min 0 and max 48, position 10
// gives 38 and position 48 gives 0. Otherwise the position is the value.
int ValueAt(const SliderRule& rule, int position, bool newer_live) {
  return rule.inverted ? rule.min + SliderMax(rule, newer_live) - position : position;
}

// With min 0 and max 48, value 38 maps back to position 10.
int PositionOf(const SliderRule& rule, int value, bool newer_live) {
  // The mapping is its own inverse.
  return ValueAt(rule, value, newer_live);
}

// Values outside 0 to 11 give an empty view instead of reading past the table; 1 gives "C#".
std::string_view NoteName(int v) {
  if (v < 0 || v >= static_cast<int>(std::size(kNotes))) return {};
  return kNotes[v];
}

std::span<const SwitchRule> CheckBoxFields() {
  return kCheckBoxes;
}

std::span<const SwitchRule> RadioGroupFields() {
  return kRadioGroups;
}

std::span<const int> DeviceControls() {
  return kDeviceControls;
}

}  // namespace qz3::ui
