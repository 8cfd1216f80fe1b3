// The 73 effect presets the panel comes with: always entries 0 to 72 of the preset table, never
// deleted and never written to para.bin.
#pragma once

#include <span>

#include "presets/preset_store.h"

namespace qz3::presets {

// The rows in their order, names as GBK bytes zero-padded to the name buffer.
std::span<const PresetEntry, kBuiltinCount> BuiltinPresets();

}  // namespace qz3::presets
