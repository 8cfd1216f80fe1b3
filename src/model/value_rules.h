// How the panel's sliders stand for the device's values, and which record field each control
// holds.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "model/control_ids.h"
#include "presets/preset_store.h"
#include "protocol/device_info.h"
#include "protocol/records.h"

namespace qz3::model {

using protocol::RecordKind;

// The sliders whose labels are recomputed together, and whose values go to the device together.
enum class SliderGroup {
  kVolumes,
  kEqualiser,
  kReverb,
  kVoiceEffect,
  kDucking,
  kPowerOffTime,
  kNoiseRange,
  kNoiseFloor,
  kHostEffectVolume,
};
inline constexpr std::array kSliderGroups = {
    SliderGroup::kVolumes,     SliderGroup::kEqualiser,  SliderGroup::kReverb,
    SliderGroup::kVoiceEffect, SliderGroup::kDucking,    SliderGroup::kPowerOffTime,
    SliderGroup::kNoiseRange,  SliderGroup::kNoiseFloor, SliderGroup::kHostEffectVolume,
};

enum class LabelKind {
  kValue,     // the value v
  kNoteName,  // the note name of v (the key label)
};

// One value slider. Vertical trackbars have their minimum at the top, so a vertical slider
// stands for v = min + max - p at position p, except the key slider, which is v = p.
struct SliderRule {
  int slider;
  int label;
  int min;
  int max;  // for the live volume: the range without the newer firmware (see kLiveVolume)
  bool inverted;
  int label_offset;  // the label shows v + offset
  LabelKind label_kind;
  SliderGroup group;
  RecordKind record;
  size_t field;
};

// Firmware above this level lets the live volume go up to 24.
inline constexpr int kLiveVolumeFirmware = 100;
inline constexpr int kLiveVolumeMax = 16;
inline constexpr int kLiveVolumeMaxNewer = 24;

std::span<const SliderRule> SliderRules();
const SliderRule* SliderRuleOf(int slider);
std::optional<SliderGroup> GroupOf(int slider);

// The slider's range; `newer_live` is whether the live volume reaches 24.
int SliderMax(const SliderRule& rule, bool newer_live);
int ValueAt(const SliderRule& rule, int position, bool newer_live);
int PositionOf(const SliderRule& rule, int value, bool newer_live);

// "C", "C#", ... "B" for 0 to 11; empty for anything else.
std::string_view NoteName(int v);

// A check box or radio group bound to a record field.
struct SwitchRule {
  int control;  // the check box, or the first button of the radio group
  RecordKind record;
  size_t field;
};
// Check boxes shown from and written to the records (stereo mix and charging have commands
// of their own).
std::span<const SwitchRule> CheckBoxFields();
// Radio groups, by their first button. The hidden accompaniment pair is only ever written.
std::span<const SwitchRule> RadioGroupFields();
// Every check box bound to a value: the record switches, stereo mix and charging.
std::span<const int> BoundCheckBoxes();

// The controls that only work with a device: disabled while none is live.
std::span<const int> DeviceControls();

// The effect list lists the built-in presets first; the user's own, which may be deleted,
// follow from this index on.
inline constexpr int kFirstUserPreset = static_cast<int>(presets::kBuiltinCount);

}  // namespace qz3::model
