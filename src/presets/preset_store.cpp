/*
 * Holds the preset table as a fixed array of 200 slots, filled in order: FillPresetTable adds the
 * built-in presets, then the records of the para file, and later saves append user presets.
 * Entries are only added at index count and only deleted at user indexes, with the later entries
 * moved down, so table indexes match list positions. Also gives English texts for load statuses
 * and record problems.
 */
#include "presets/preset_store.h"

#include <algorithm>
#include <cstring>

#include "presets/builtin_presets.h"
#include "presets/preset_file.h"
#include "text/control_chars.h"

namespace qz3::presets {

std::string_view PresetEntry::NameBytes() const {
  const auto* bytes = reinterpret_cast<const char*>(name.data());
  // strnlen stops at the buffer's 20 bytes, so a name that fills the buffer without a zero byte
  // still ends.
  return std::string_view(bytes, strnlen(bytes, name.size()));
}

PresetEntry MakePresetEntry(const protocol::SettingRecord& settings, std::string_view gbk_name) {
  PresetEntry entry;
  entry.settings = settings;
  // Longer names are cut to 20 bytes; the value-initialised rest stays zero, so NameBytes ends at
  // n.
  const size_t n = std::min(gbk_name.size(), entry.name.size());
  std::copy_n(gbk_name.begin(), n, entry.name.begin());
  return entry;
}

bool IsValidPresetName(std::string_view gbk_name) {
  // The limit counts bytes, not characters: five two-byte GBK characters make 10 and pass.
  return !gbk_name.empty() && gbk_name.size() <= kNameMaxBytes &&
         !text::HasControlCharacters(gbk_name);
}

std::span<const PresetEntry> PresetTable::user_entries() const {
  // The min keeps subspan in range when fewer than 73 entries were loaded; the span is then empty.
  return entries().subspan(std::min(count_, kBuiltinCount));
}

const PresetEntry* PresetTable::Find(long selection) const {
  // The sign is tested before the cast, since -1 cast to size_t would be huge.
  if (selection < 0 || static_cast<size_t>(selection) >= count_) return nullptr;
  return &slots_[static_cast<size_t>(selection)];
}

std::optional<size_t> PresetTable::AddPreset(const PresetEntry& entry) {
  if (full()) return std::nullopt;
  slots_[count_] = entry;
  // Returns the old count, which is the new entry's index, then increments.
  return count_++;
}

AddResult PresetTable::AddUserPreset(const protocol::SettingRecord& settings,
                                     std::string_view gbk_name, size_t* index) {
  // The fullness test comes first, so a full table gives kTableFull even for a bad name.
  if (full()) return AddResult::kTableFull;
  if (!IsValidPresetName(gbk_name)) return AddResult::kBadName;
  // at always holds a value here because full() was tested above.
  const auto at = AddPreset(MakePresetEntry(settings, gbk_name));
  if (index) *index = *at;
  return AddResult::kAdded;
}

DeleteOutcome PresetTable::DeletePreset(size_t index) {
  DeleteOutcome out;
  out.selection = index;
  // A refused delete keeps the selection at index.
  if (index < kBuiltinCount || index >= count_) return out;
  const size_t n = count_;
  out.deleted = true;
  // Example: count 80, delete 75: entries 76 to 79 move to 75 to 78, slot 79 is zeroed, count
  // becomes 79 and selection stays 75. Deleting 79 moves nothing and selects 78.
  if (index < n - 1) {
    std::copy(slots_.begin() + static_cast<ptrdiff_t>(index) + 1,
              slots_.begin() + static_cast<ptrdiff_t>(n),
              slots_.begin() + static_cast<ptrdiff_t>(index));
  } else {
    // index is at least 73 here, so the new selection can be the last built-in, 72.
    out.selection = index - 1;
    out.removed_last = true;
  }
  // Keeps every slot past count zeroed.
  slots_[n - 1] = PresetEntry{};
  count_ = n - 1;
  return out;
}

ApplyCheck PresetTable::CheckApply(long selection, std::string_view list_text) const {
  const PresetEntry* entry = Find(selection);
  if (entry == nullptr) return ApplyCheck::kNoSelection;
  // An exact byte comparison with the list item's text.
  if (list_text != entry->NameBytes()) return ApplyCheck::kNameMismatch;
  if (protocol::ValidateSetting(entry->settings) != 0) return ApplyCheck::kInvalidSettings;
  return ApplyCheck::kOk;
}

std::string_view FileStatusText(FileStatus status) {
  switch (status) {
    case FileStatus::kLoaded:
      return "loaded";
    case FileStatus::kMissing:
      return "no such file";
    case FileStatus::kUnreadable:
      return "cannot be read or is not a regular file";
    case FileStatus::kEmpty:
      return "the file is empty";
    case FileStatus::kBadLength:
      return "the length is not a whole number of 100-byte records";
    case FileStatus::kTooLong:
      return "the file holds more than 127 records (12,700 bytes)";
    case FileStatus::kShortRead:
      return "the file could not be read to its end";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::string_view RecordProblemText(RecordProblem problem) {
  switch (problem) {
    case RecordProblem::kBadMarker:
      return "not a preset record (wrong marker bytes)";
    case RecordProblem::kBadCheck:
      return "damaged (wrong check byte)";
    case RecordProblem::kInvalidSettings:
      return "its settings are out of range";
    case RecordProblem::kEmptyName:
      return "it has no name";
    case RecordProblem::kTableFull:
      return "the preset list is full (127 user presets)";
  }
  return "";
}

LoadReport FillPresetTable(PresetTable& table, const std::filesystem::path& para_file) {
  // The built-in presets go in first, so records read from the file land at index 73 onward.
  for (const PresetEntry& entry : BuiltinPresets()) table.AddPreset(entry);
  return LoadParaFile(para_file, table);
}

}  // namespace qz3::presets
