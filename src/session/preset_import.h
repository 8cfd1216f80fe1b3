// Presets from a para.bin-format file added to a table, and why the device would refuse a
// preset.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "presets/preset_file.h"
#include "presets/preset_store.h"

namespace qz3::session {

// What adding the records of a para.bin-format file to a table did.
struct ImportReport {
  size_t records = 0;  // the records the file holds
  size_t added = 0;
  size_t first = 0;  // the index of the first preset added
  // Each record left out (0-based) and why, in file order.
  std::vector<std::pair<size_t, std::string>> skipped;
};

// Appends the good records of `contents` (a file read as kLoaded) after the table's user
// presets: a record is left out when its markers or check byte are wrong, its settings would
// be refused by the device, its name is empty, or the table is full.
ImportReport ImportInto(presets::PresetTable& table, const presets::ParaFileContents& contents);

// Why the device would refuse preset `index` ("preset 80 (A) refused: wet is out of range
// (error -2)"); empty when its settings pass.
std::string PresetRefusal(const presets::PresetEntry& entry, size_t index);

}  // namespace qz3::session
