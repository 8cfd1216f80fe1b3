// The six host-effect pads and the 36 clips they can play.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/control_ids.h"
#include "protocol/records.h"

namespace qz3::presets {

inline constexpr size_t kPadCount = 6;
using protocol::kClipCount;

// The name printed on each pad, by slot (the index in texiaoIdx), as GBK bytes.
std::string_view PadName(size_t slot);
// The caption of clip 1 to 36 as GBK bytes; empty for any other number.
std::string_view ClipCaption(int clip);

// The pad buttons of the main window, by control id, and the slot each one shows and assigns.
struct PadButton {
  int control_id;
  size_t slot;
};
inline constexpr std::array<PadButton, kPadCount> kPadButtons = {{
    {ctl::kPad1, 4},
    {ctl::kPad2, 5},
    {ctl::kPad4, 1},
    {ctl::kPad3, 0},
    {ctl::kPad5, 2},
    {ctl::kPad6, 3},
}};
std::optional<size_t> PadSlotOfButton(int control_id);

// The assignment dialog's inputs as it opens: a slot above 5 becomes 0, a clip outside 1 to 36
// becomes 1.
size_t PadSlotOrFirst(long slot);
int ClipOrFirst(long clip);

// The clip chosen in the assignment dialog's list: item i is clip i + 1. A list left without a
// selection (typing into its edit field can do that) keeps `current`, the clip last chosen, so
// the pad never receives 0 or a number above 36.
int ClipFromSelection(long selection, int current);

// "请选择 " + the pad's name + " 按键需要替换的主持特效：", GBK.
std::string PadPrompt(size_t slot);

}  // namespace qz3::presets
