/*
 * Keeps a session's preset table in step with para.bin. Load reads the file and remembers its
 * stamp. Follow rereads it only when the stamp on disk differs. Each change (Save, Delete, Import)
 * first calls Follow, then edits the table in memory, and Write saves the whole table and stamps
 * the file again. stamp_ therefore always names the file as this book last saw it, so a rewrite by
 * another program is picked up before the next change instead of being overwritten.
 */
#include "session/preset_book.h"

#include "presets/module_file_path.h"

namespace qz3::session {

std::filesystem::path PresetBook::Path() const {
  return presets::ModuleFilePath(presets::kParaFileName);
}

void PresetBook::Load() {
  const auto path = Path();
  // The stamp is taken before the read, so a rewrite that lands during the read will differ from
  // it and be read again by the next Follow.
  stamp_ = presets::StampOf(path);
  // Reset before filling, so nothing from an earlier read remains.
  table_ = presets::PresetTable();
  presets::FillPresetTable(table_, path);
}

bool PresetBook::Follow() {
  const auto path = Path();
  const presets::FileStamp now = presets::StampOf(path);
  if (now == stamp_) return false;
  stamp_ = now;
  // Filled into a separate table and then copied over, so table_ is only replaced by a complete
  // new read.
  presets::PresetTable table;
  presets::FillPresetTable(table, path);
  table_ = table;
  return true;
}

presets::SaveResult PresetBook::Write() {
  protocol::TraceLine(trace_, "total(%d)\n", static_cast<int>(table_.count()));
  const auto path = Path();
  presets::SaveResult result = presets::SaveParaFile(path, table_);
  // What is on the disk now: after a failure the old file, which the next change tries to
  // replace again.
  stamp_ = presets::StampOf(path);
  if (!result.ok() && !result.detail.empty()) {
    protocol::TraceLine(trace_, "%s\n", result.detail.c_str());
  }
  return result;
}

presets::AddResult PresetBook::Save(const protocol::SettingRecord& settings,
                                    std::string_view gbk_name, size_t* index,
                                    presets::SaveResult* saved) {
  Follow();
  size_t added = 0;
  const presets::AddResult result = table_.AddUserPreset(settings, gbk_name, &added);
  // Any result other than kAdded leaves the file untouched, and *saved and *index unset.
  if (result != presets::AddResult::kAdded) return result;
  *saved = Write();
  if (index) *index = added;
  return result;
}

presets::DeleteOutcome PresetBook::Delete(size_t index, presets::SaveResult* saved) {
  Follow();
  const presets::DeleteOutcome outcome = table_.DeletePreset(index);
  // With no user preset left this removes para.bin.
  if (outcome.deleted) *saved = Write();
  return outcome;
}

ImportReport PresetBook::Import(const presets::ParaFileContents& contents,
                                presets::SaveResult* saved) {
  Follow();
  ImportReport report = ImportInto(table_, contents);
  // Nothing is written when every record was skipped, so *saved keeps whatever it held.
  if (report.added > 0) *saved = Write();
  return report;
}

}  // namespace qz3::session
