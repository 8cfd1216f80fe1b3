// A para.bin-format file imported into the preset table, as `qz3ctl preset import` and the
// panel do. Every record is either added or said to be left out, and the table never holds more
// than it can.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "session/preset_import.h"

using namespace qz3::presets;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ParaFileContents contents = ParseParaFile(std::span(data, size));
  PresetTable table;
  // The first byte chooses how full the table is already, so that a full table is met too.
  const size_t before = size > 0 ? kBuiltinCount + data[0] % (kMaxUserPresets + 1) : 0;
  for (size_t i = 0; i < before; ++i) table.AddPreset({});
  const qz3::session::ImportReport report = qz3::session::ImportInto(table, contents);
  if (report.records != contents.records) std::abort();
  if (report.added + report.skipped.size() != report.records) std::abort();
  if (table.count() != before + report.added || table.count() > kTableCapacity) std::abort();
  if (report.added > 0 && report.first != before) std::abort();
  for (size_t i = 1; i < report.skipped.size(); ++i) {
    if (report.skipped[i].first <= report.skipped[i - 1].first) std::abort();
  }
  return 0;
}
