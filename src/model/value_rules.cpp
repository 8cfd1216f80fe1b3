/*
 * Holds the constant tables that tie the panel's controls to record bytes, and the arithmetic
 * between slider positions and device values. Each slider rule gives its control, label, range,
 * direction, label kind, refresh group and the record and byte it writes. The switch tables do the
 * same for check boxes and radio groups. Lookups scan these tables linearly, and the order of the
 * device control list is the index the model's enabled flags use.
 */
#include "model/value_rules.h"

#include <algorithm>

namespace qz3::model {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;
namespace tex = protocol::texiao;
using G = SliderGroup;
using L = LabelKind;
constexpr auto kS = RecordKind::kSetting;
constexpr auto kA = RecordKind::kAdvanced;
constexpr auto kT = RecordKind::kTexiao;

// Every slider but the last three runs inverted, so its value is min + max - position: the reverb
// delay (1 to 20) gives 20 at position 1 and 1 at position 20. This table's order is the order of
// the model's slider states, which are kept by SliderRules() index.
constexpr SliderRule kSliders[] = {
    {ctl::kMonitorVolume, ctl::kMonitorVolumeLabel, 0, 16, true, 0, L::kValue, G::kVolumes, kA,
     adv::monitorVol},
    {ctl::kMicVolume, ctl::kMicVolumeLabel, 0, 16, true, 0, L::kValue, G::kVolumes, kA,
     adv::micVol},
    {ctl::kMusicVolume, ctl::kMusicVolumeLabel, 0, 16, true, 0, L::kValue, G::kVolumes, kA,
     adv::musicVol},
    {ctl::kLiveVolume, ctl::kLiveVolumeLabel, 0, 16, true, 0, L::kValue, G::kVolumes, kA,
     adv::liveVol},
    {ctl::kEqGain0, ctl::kEqGain0Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 0},
    {ctl::kEqGain1, ctl::kEqGain1Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 1},
    {ctl::kEqGain2, ctl::kEqGain2Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 2},
    {ctl::kEqGain3, ctl::kEqGain3Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 3},
    {ctl::kEqGain4, ctl::kEqGain4Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 4},
    {ctl::kEqGain5, ctl::kEqGain5Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 5},
    {ctl::kEqGain6, ctl::kEqGain6Label, 0, 48, true, -24, L::kValue, G::kEqualiser, kS,
     set::eqGain + 6},
    {ctl::kReverbVolume, ctl::kReverbVolumeLabel, 0, 16, true, 0, L::kValue, G::kReverb, kS,
     set::rebvol},
    {ctl::kReverbWet, ctl::kReverbWetLabel, 0, 16, true, 0, L::kValue, G::kReverb, kS, set::wet},
    {ctl::kReverbType, ctl::kReverbTypeLabel, 0, 6, true, 0, L::kValue, G::kReverb, kS, set::type},
    {ctl::kReverbDelay, ctl::kReverbDelayLabel, 1, 20, true, 0, L::kValue, G::kReverb, kS,
     set::delay},
    {ctl::kHpfCutoff, ctl::kHpfCutoffLabel, 1, 20, true, 0, L::kValue, G::kReverb, kS,
     set::hpfCutoff},
    {ctl::kLpfCutoff, ctl::kLpfCutoffLabel, 1, 20, true, 0, L::kValue, G::kReverb, kS,
     set::lpfCutoff},
    // The key runs as every other vertical slider, up to B at the top; the record byte is the
    // key itself (0 C to 11 B) whichever way the slider runs.
    {ctl::kEffectTone, ctl::kEffectToneLabel, 0, 11, true, 0, L::kNoteName, G::kVoiceEffect, kS,
     set::effectTone},
    {ctl::kToneCent, ctl::kToneCentLabel, 0, 20, true, 0, L::kValue, G::kVoiceEffect, kS,
     set::toneCent},
    {ctl::kEffectPitch, ctl::kEffectPitchLabel, 0, 24, true, -12, L::kValue, G::kVoiceEffect, kS,
     set::effectPitch},
    {ctl::kDodgeThreshold, ctl::kDodgeThresholdLabel, 1, 8, true, 0, L::kValue, G::kDucking, kA,
     adv::dodgeThreshold},
    {ctl::kDodgeSpeed, ctl::kDodgeSpeedLabel, 1, 8, true, 0, L::kValue, G::kDucking, kA,
     adv::dodgeSpeed},
    {ctl::kDodgeLevel, ctl::kDodgeLevelLabel, 1, 8, true, 0, L::kValue, G::kDucking, kA,
     adv::dodgeLevel},
    {ctl::kPowerOffTime, ctl::kPowerOffTimeLabel, 1, 20, true, 0, L::kValue, G::kPowerOffTime, kA,
     adv::auto_poweroff_time},
    {ctl::kDenoiseRange, ctl::kDenoiseRangeLabel, 0, 16, false, 0, L::kValue, G::kNoiseRange, kA,
     adv::denoise_thr},
    {ctl::kNoiseFloor, ctl::kNoiseFloorLabel, 0, 16, false, 0, L::kValue, G::kNoiseFloor, kA,
     adv::noise_ctr},
    {ctl::kHostEffectVolume, ctl::kHostEffectVolumeLabel, 0, 9, false, 0, L::kValue,
     G::kHostEffectVolume, kT, tex::texiaoVol},
};

// The record byte each check box writes. kAccompany shares adv::accompany with the third radio
// group, and kStereoMix and kChargeSwitch have no entry here.
constexpr SwitchRule kCheckBoxes[] = {
    {ctl::kEqSwitch, kS, set::eqSwitch},
    {ctl::kDodgeSwitch, kA, adv::dodgeSwitch},
    {ctl::kAccompany, kA, adv::accompany},
    {ctl::kAutoPowerOff, kA, adv::auto_poweroff},
    {ctl::kPromptTone, kA, adv::promptSwitch},
    {ctl::kEarReturn, kA, adv::erfan},
    {ctl::kDenoiseSwitch, kA, adv::denoise_switch},
};

// The check boxes the model keeps a value for, by BoundCheckBoxes() index. Unlike the table above,
// this list also holds kStereoMix and kChargeSwitch, which no record byte backs.
constexpr int kBoundCheckBoxes[] = {
    ctl::kDodgeSwitch,  ctl::kStereoMix, ctl::kAutoPowerOff, ctl::kPromptTone,    ctl::kEqSwitch,
    ctl::kChargeSwitch, ctl::kEarReturn, ctl::kAccompany,    ctl::kDenoiseSwitch,
};

// Each radio group is keyed by its first button and names the record byte that takes its checked
// index. There are three groups, matching the model's three-element radio state in this order.
constexpr SwitchRule kRadioGroups[] = {
    {ctl::kEffectOff, kS, set::effectSwitch},
    {ctl::kMicAuto, kA, adv::micSwitch},
    {ctl::kAccompanyMainland, kA, adv::accompany},
};

// A control's place in this list is its index in the model's enabled flags and in the vectors
// EnabledControls() gives and RestoreEnabled() takes. Inserting or reordering entries therefore
// changes what a kept vector means.
constexpr int kDeviceControls[] = {
    // sliders
    ctl::kMonitorVolume,
    ctl::kMicVolume,
    ctl::kMusicVolume,
    ctl::kLiveVolume,
    ctl::kEqGain0,
    ctl::kEqGain1,
    ctl::kEqGain2,
    ctl::kEqGain3,
    ctl::kEqGain4,
    ctl::kEqGain5,
    ctl::kEqGain6,
    ctl::kReverbVolume,
    ctl::kReverbWet,
    ctl::kReverbType,
    ctl::kReverbDelay,
    ctl::kPowerOffTime,
    ctl::kEffectTone,
    ctl::kToneCent,
    ctl::kEffectPitch,
    ctl::kDodgeThreshold,
    ctl::kDodgeSpeed,
    ctl::kDodgeLevel,
    ctl::kHpfCutoff,
    ctl::kLpfCutoff,
    ctl::kHostEffectVolume,
    ctl::kDenoiseRange,
    ctl::kNoiseFloor,
    // check boxes
    ctl::kDodgeSwitch,
    ctl::kStereoMix,
    ctl::kAutoPowerOff,
    ctl::kPromptTone,
    ctl::kEqSwitch,
    ctl::kChargeSwitch,
    ctl::kEarReturn,
    ctl::kAccompany,
    ctl::kDenoiseSwitch,
    // radio buttons
    ctl::kAccompanyMainland,
    ctl::kAccompanyHongKong,
    ctl::kEffectOff,
    ctl::kEffectTune,
    ctl::kEffectVoice,
    ctl::kMicAuto,
    ctl::kMicTop,
    ctl::kMicFront,
    // the effect list
    ctl::kEffectList,
    // buttons
    ctl::kSavePreset,
    ctl::kDeletePreset,
    ctl::kApplyPreset,
    ctl::kQuickPreset0,
    ctl::kQuickPreset1,
    ctl::kQuickPreset2,
    ctl::kQuickPreset3,
    ctl::kQuickPreset4,
    ctl::kQuickPreset5,
    ctl::kPad1,
    ctl::kPad2,
    ctl::kPad4,
    ctl::kPad6,
    ctl::kPad3,
    ctl::kPad5,
};

// Twelve names, indexed by the key byte from 0 (C) to 11 (B).
constexpr std::string_view kNotes[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace

std::span<const SliderRule> SliderRules() {
  return kSliders;
}

// A linear scan that answers nullptr for any control no slider rule names, which GroupOf turns
// into nullopt.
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

// Only the live volume's top changes, to kLiveVolumeMaxNewer when newer_live is set; every other
// slider keeps its table max.
int SliderMax(const SliderRule& rule, bool newer_live) {
  if (rule.slider == ctl::kLiveVolume && newer_live) return kLiveVolumeMaxNewer;
  return rule.max;
}

// The inversion reflects through the current top, so a change of the live volume's top changes the
// value of every live position. With min 0 and max 16, position 4 is value 12.
int ValueAt(const SliderRule& rule, int position, bool newer_live) {
  return rule.inverted ? rule.min + SliderMax(rule, newer_live) - position : position;
}

// Value 12 on a 0 to 16 slider is position 4, which ValueAt maps back to 12. Pass the same
// newer_live as the matching ValueAt call, or the reflection uses a different top.
int PositionOf(const SliderRule& rule, int value, bool newer_live) {
  // The mapping is its own inverse.
  return ValueAt(rule, value, newer_live);
}

// Values outside 0 to 11 give an empty view; 1 gives "C#".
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

std::span<const int> BoundCheckBoxes() {
  return kBoundCheckBoxes;
}

std::span<const int> DeviceControls() {
  return kDeviceControls;
}

}  // namespace qz3::model
