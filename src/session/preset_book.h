// The preset table and para.bin of a session: the built-in presets and the user's, read from
// para.bin beside the program (or in the configuration folder) and rewritten atomically on
// every change.
//
// para.bin has one writer while the panel runs, the panel; `qz3ctl --direct` may still rewrite
// it. So before each change the book looks whether the file is still the one it last read or
// wrote, and if not, reads it again (Follow): a change is never made on a stale table and never
// undoes another program's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "protocol/mfi.h"
#include "protocol/records.h"
#include "session/preset_import.h"

namespace qz3::session {

class PresetBook {
 public:
  explicit PresetBook(protocol::TraceSink* trace = nullptr) : trace_(trace) {}

  // Reads para.bin; records that cannot be read are simply not listed.
  void Load();
  // Reads para.bin again when another program changed it; true when it did.
  bool Follow();
  const presets::PresetTable& table() const { return table_; }

  // A user preset with `settings` under `gbk_name`, after the others; `index` gets its place.
  presets::AddResult Save(const protocol::SettingRecord& settings, std::string_view gbk_name,
                          size_t* index, presets::SaveResult* saved);
  // User preset `index` removed; nothing for a built-in preset or none.
  presets::DeleteOutcome Delete(size_t index, presets::SaveResult* saved);
  // The good records of a para.bin-format file (read as kLoaded) added after the user
  // presets (ImportInto); the file is written when any was added.
  ImportReport Import(const presets::ParaFileContents& contents, presets::SaveResult* saved);

 private:
  presets::SaveResult Write();
  std::filesystem::path Path() const;

  protocol::TraceSink* trace_;
  presets::PresetTable table_;
  presets::FileStamp stamp_;  // para.bin as last read or written
};

}  // namespace qz3::session
