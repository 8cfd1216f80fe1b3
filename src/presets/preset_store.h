// The preset table: the 73 built-in presets followed by the user's own, in the order the effect
// list shows them. No user interface here: the window mirrors the table item for item in its
// list, and the command line reads and changes the same table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "text/translatable.h"

namespace qz3::presets {

inline constexpr size_t kTableCapacity = 200;
inline constexpr size_t kBuiltinCount = 73;
inline constexpr size_t kMaxUserPresets = kTableCapacity - kBuiltinCount;  // 127
inline constexpr size_t kNameBufferLength = 20;
// A preset name is 1 to 10 GBK bytes: five Chinese characters or ten letters.
inline constexpr size_t kNameMaxBytes = 10;

// Texts shown to the user, with their message box captions.
inline constexpr ShownText kNameRuleText = QZ3_TR("参数名称必须大于0个字符小于10个字符");
inline constexpr ShownText kNameRuleCaption = QZ3_TR("错误");
inline constexpr ShownText kApplyMismatchText = QZ3_TR("参数错误！");
inline constexpr ShownText kApplyMismatchCaption = QZ3_TR("提示");
// Saving into a table that already holds 200 entries adds nothing and says so.
inline constexpr ShownText kTableFullText =
    QZ3_TR("参数列表已满（最多127个自定义参数），请先删除不用的参数");
inline constexpr ShownText kTableFullCaption = QZ3_TR("提示");

// One preset: its Setting record and its name as GBK bytes, zero-padded.
struct PresetEntry {
  protocol::SettingRecord settings{};
  std::array<uint8_t, kNameBufferLength> name{};

  // The name's bytes up to the first zero byte (GBK).
  std::string_view NameBytes() const;
  bool operator==(const PresetEntry&) const = default;
};

// `gbk_name` is cut to the name buffer; callers check the name rule first.
PresetEntry MakePresetEntry(const protocol::SettingRecord& settings, std::string_view gbk_name);

// The name rule of saving: 1 to 10 GBK bytes, none of them a control character (a zero byte
// would end the name early; the others would reach a terminal that lists the presets).
bool IsValidPresetName(std::string_view gbk_name);

inline bool IsUserIndex(size_t index) {
  return index >= kBuiltinCount && index < kTableCapacity;
}

// What deleting a user preset did, for the list that mirrors the table.
struct DeleteOutcome {
  bool deleted = false;
  // The list item to select afterwards: the same index (now the entry that followed) or, when
  // the last entry went, the one before it.
  size_t selection = 0;
  // The deleted entry was the last one of the table. The window then disables 删除 until the
  // next selection change, whatever the new selection is.
  bool removed_last = false;
};

enum class AddResult {
  kAdded,
  kBadName,    // kNameRuleText
  kTableFull,  // kTableFullText; nothing added
};

enum class ApplyCheck {
  kOk,
  kNoSelection,      // no current item: nothing is sent; the window shows kApplyMismatchText
  kNameMismatch,     // the list text is not the entry's name: kApplyMismatchText
  kInvalidSettings,  // ValidateSetting refuses the record: nothing sent, nothing shown
};

class PresetTable {
 public:
  // All 200 slots zeroed, no entries.
  PresetTable() = default;

  size_t count() const { return count_; }
  bool full() const { return count_ >= kTableCapacity; }
  size_t user_count() const { return count_ > kBuiltinCount ? count_ - kBuiltinCount : 0; }
  std::span<const PresetEntry> entries() const { return std::span(slots_).first(count_); }
  // Entries 73 to count - 1, the ones para.bin holds.
  std::span<const PresetEntry> user_entries() const;
  // All 200 slots, used or not.
  std::span<const PresetEntry, kTableCapacity> all_slots() const { return slots_; }

  // The entry at a list selection; nullptr for no selection (negative) or an index past the
  // last entry, so a list without a current item never reads outside the table.
  const PresetEntry* Find(long selection) const;

  // Stores the entry at index count and returns that index; nullopt when the table is full.
  std::optional<size_t> AddPreset(const PresetEntry& entry);

  // Saving a new user preset: the table is checked first (so the window can say it is full
  // before asking for a name), then the name rule; on kAdded `*index` is the new entry's.
  AddResult AddUserPreset(const protocol::SettingRecord& settings, std::string_view gbk_name,
                          size_t* index = nullptr);

  // Deletes user preset `index`: the entries after it move down one place and the slot left
  // free is zeroed. Built-in presets and indexes past the end are refused (deleted false).
  DeleteOutcome DeletePreset(size_t index);

  // The checks of 使用 for the entry at `selection` whose list item reads `list_text` (GBK).
  ApplyCheck CheckApply(long selection, std::string_view list_text) const;

 private:
  std::array<PresetEntry, kTableCapacity> slots_{};
  size_t count_ = 0;
};

// What reading para.bin found; the window reports none of it, the command line warns.
enum class FileStatus {
  kLoaded,      // the length was acceptable and the records were read
  kMissing,     // no file: no user presets
  kUnreadable,  // could not be opened or is not a regular file
  kEmpty,       // 0 bytes
  kBadLength,   // not a multiple of 100
  kTooLong,     // more than 12,700 bytes (127 records)
  kShortRead,   // fewer bytes arrived than the file's length
};

enum class RecordProblem {
  kBadMarker,        // bytes 0 and 1 are not 0x12 0x0A
  kBadCheck,         // byte 99 is not the sum of bytes 0 to 98
  kInvalidSettings,  // (import only) ValidateSetting refuses the record
  kEmptyName,        // (import only) the name is empty
  kTableFull,        // the table had no room left
};

struct SkippedRecord {
  size_t record = 0;  // 0-based position in the file
  RecordProblem problem{};
};

struct LoadReport {
  FileStatus status = FileStatus::kMissing;
  size_t loaded = 0;
  std::vector<SkippedRecord> skipped;
};

std::string_view FileStatusText(FileStatus status);
std::string_view RecordProblemText(RecordProblem problem);

// Start-up fill: the built-in presets in their order, then the valid records of `para_file`.
LoadReport FillPresetTable(PresetTable& table, const std::filesystem::path& para_file);

}  // namespace qz3::presets
