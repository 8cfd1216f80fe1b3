// para.bin as the panel loads it and qz3ctl imports it: the file's records are checked, the
// good ones go into a preset table, and the table's user presets are written back. Whatever
// the bytes, what was accepted must come back unchanged from the file written.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "protocol/records.h"

using namespace qz3::presets;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ParaFileContents contents = ParseParaFile(std::span(data, size));
  if (contents.entries.size() + contents.skipped.size() != contents.records) std::abort();
  if ((contents.status == FileStatus::kLoaded) != (contents.records > 0)) std::abort();

  // The import: records whose settings validate and whose name is not empty.
  PresetTable table;
  std::vector<PresetEntry> imported;
  for (size_t i = 0; i < kBuiltinCount; ++i) table.AddPreset({});
  for (const PresetEntry& entry : contents.entries) {
    if (qz3::protocol::ValidateSetting(entry.settings) != 0 || entry.NameBytes().empty()) continue;
    if (!table.AddPreset(entry)) break;
    imported.push_back(entry);
  }
  const auto user = table.user_entries();
  if (!std::equal(user.begin(), user.end(), imported.begin(), imported.end())) std::abort();

  const std::vector<uint8_t> written = EncodeParaFile(user);
  const ParaFileContents reread = ParseParaFile(written);
  if (!reread.skipped.empty() || reread.entries != imported) std::abort();
  return 0;
}
