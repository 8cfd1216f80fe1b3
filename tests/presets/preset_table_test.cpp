// The preset table: filling, adding, the name rule, deleting and the checks of applying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../process_util.h"
#include "presets/builtin_presets.h"
#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "text/control_chars.h"
#include "text/gbk.h"

namespace qz3::presets {
namespace {

const protocol::SettingRecord kValid = {13, 13, 1,  10, 10, 10, 0,  9,  2,
                                        20, 1,  37, 37, 35, 32, 31, 27, 24};

std::string Gbk(const std::string& utf8) {
  return text::Utf8ToGbk(utf8).value();
}

// The built-in presets and user presets named U0, U1, ... with rebvol = their number.
PresetTable TableWithUsers(size_t users) {
  PresetTable table;
  FillPresetTable(table, "/nonexistent/para.bin");
  for (size_t k = 0; k < users; ++k) {
    protocol::SettingRecord s = kValid;
    s[0] = static_cast<uint8_t>(k % 17);
    EXPECT_TRUE(table.AddPreset(MakePresetEntry(s, "U" + std::to_string(k))));
  }
  return table;
}

std::vector<std::string> UserNames(const PresetTable& table) {
  std::vector<std::string> names;
  for (const PresetEntry& e : table.user_entries()) names.emplace_back(e.NameBytes());
  return names;
}

TEST(PresetTable, FillWithoutAFileHoldsTheBuiltinsOnly) {
  PresetTable table;
  const LoadReport report = FillPresetTable(table, "/nonexistent/para.bin");
  EXPECT_EQ(report.status, FileStatus::kMissing);
  ASSERT_EQ(table.count(), kBuiltinCount);
  EXPECT_EQ(table.user_count(), 0u);
  EXPECT_TRUE(table.user_entries().empty());
  for (size_t i = 0; i < kBuiltinCount; ++i) EXPECT_EQ(table.entries()[i], BuiltinPresets()[i]);
  for (size_t i = kBuiltinCount; i < kTableCapacity; ++i)
    EXPECT_EQ(table.all_slots()[i], PresetEntry{});
}

TEST(PresetTable, ShownNamesEscapeControlCharacters) {
  const struct {
    std::string utf8;
    std::string shown;
  } cases[] = {
      {"唱歌1", "唱歌1"},
      {"a\x1b[31mb", "a\\x1b[31mb"},
      {std::string("\0\t\n\x7f", 4), "\\x00\\x09\\x0a\\x7f"},
      {"x\u009by\u00a0", "x\\u009by\u00a0"},  // C1 escaped; no-break space kept
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::EscapeControlCharacters(c.utf8), c.shown) << c.shown;
  }
}

TEST(PresetTable, NameRuleCountsGbkBytes) {
  const struct {
    std::string name;  // UTF-8
    bool valid;
  } cases[] = {
      {"", false},
      {"A", true},
      {"唱歌1", true},                  // 5 bytes
      {"abcdefghij", true},             // 10 letters
      {"五个汉字呀", true},             // 5 Chinese characters, 10 bytes
      {"abcdefghijk", false},           // 11
      {"五个汉字呀a", false},           // 11
      {"六个汉字呀呀", false},          // 12
      {std::string("a\0b", 3), false},  // a zero byte would cut the name
      {"a\x1b[2Jb", false},             // an escape sequence for the terminal
      {"\t", false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) {
    const std::string gbk = Gbk(c.name);
    EXPECT_EQ(IsValidPresetName(gbk), c.valid) << c.name;
    PresetTable table = TableWithUsers(0);
    size_t index = 0;
    EXPECT_EQ(table.AddUserPreset(kValid, gbk, &index),
              c.valid ? AddResult::kAdded : AddResult::kBadName)
        << c.name;
    EXPECT_EQ(table.count(), c.valid ? kBuiltinCount + 1 : kBuiltinCount) << c.name;
    if (c.valid) {
      EXPECT_EQ(index, kBuiltinCount);
      EXPECT_EQ(table.entries()[index].NameBytes(), gbk);
      EXPECT_EQ(table.entries()[index].settings, kValid);
    }
  }
}

TEST(PresetTable, AFullTableTakesNothingMore) {
  PresetTable table = TableWithUsers(kMaxUserPresets);
  ASSERT_EQ(table.count(), kTableCapacity);
  EXPECT_TRUE(table.full());
  const PresetEntry last = table.entries().back();
  EXPECT_EQ(table.AddUserPreset(kValid, "new"), AddResult::kTableFull);
  // Fullness is reported before the name is looked at.
  EXPECT_EQ(table.AddUserPreset(kValid, ""), AddResult::kTableFull);
  EXPECT_FALSE(table.AddPreset(MakePresetEntry(kValid, "x")).has_value());
  EXPECT_EQ(table.count(), kTableCapacity);
  EXPECT_EQ(table.entries().back(), last);
}

// Deleting: what is selected afterwards, whether 删除 goes dark, what moves.
TEST(PresetTable, DeleteSelectionArithmetic) {
  const struct {
    size_t users;
    size_t index;
    size_t selection;
    bool removed_last;
    std::vector<std::string> remaining;
  } cases[] = {
      // Users at 73 and 74; deleting 74 selects 73 and leaves 删除 dark.
      {2, 74, 73, true, {"U0"}},
      // Users at 73 to 75; deleting 73 selects 73, now the former 74.
      {3, 73, 73, false, {"U1", "U2"}},
      // The only user preset: 72 is selected.
      {1, 73, 72, true, {}},
      // From the middle of a long list.
      {5, 75, 75, false, {"U0", "U1", "U3", "U4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.users << " users, delete " << c.index);
    PresetTable table = TableWithUsers(c.users);
    const size_t n = table.count();
    const DeleteOutcome out = table.DeletePreset(c.index);
    EXPECT_TRUE(out.deleted);
    EXPECT_EQ(out.selection, c.selection);
    EXPECT_EQ(out.removed_last, c.removed_last);
    EXPECT_EQ(table.count(), n - 1);
    EXPECT_EQ(UserNames(table), c.remaining);
    EXPECT_EQ(table.all_slots()[n - 1], PresetEntry{}) << "the freed slot is zeroed";
    // The selection shows a real entry.
    EXPECT_NE(table.Find(static_cast<long>(out.selection)), nullptr);
  }
}

TEST(PresetTable, BuiltinsAndIndexesPastTheEndAreNotDeleted) {
  for (size_t index : {size_t{0}, size_t{10}, size_t{72}, size_t{75}, size_t{199}, size_t{500}}) {
    PresetTable table = TableWithUsers(2);
    const DeleteOutcome out = table.DeletePreset(index);
    EXPECT_FALSE(out.deleted) << index;
    EXPECT_EQ(table.count(), kBuiltinCount + 2) << index;
    EXPECT_EQ(table.entries()[10], BuiltinPresets()[10]);
  }
}

TEST(PresetTable, ApplyChecksNeverReadOutsideTheTable) {
  PresetTable table = TableWithUsers(1);
  protocol::SettingRecord bad = kValid;
  bad[protocol::setting::delay] = 0;
  table.AddPreset(MakePresetEntry(bad, "bad"));  // index 74
  const std::string singing = Gbk("唱歌1");
  const struct {
    long selection;
    std::string text;
    ApplyCheck expected;
  } cases[] = {
      {10, singing, ApplyCheck::kOk},
      {73, "U0", ApplyCheck::kOk},
      {-1, singing, ApplyCheck::kNoSelection},  // the list has no current item
      {75, "", ApplyCheck::kNoSelection},       // one past the last entry
      {199, "", ApplyCheck::kNoSelection},      // a zeroed slot is no entry
      {10, Gbk("唱歌2"), ApplyCheck::kNameMismatch},
      {74, "bad", ApplyCheck::kInvalidSettings},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.CheckApply(c.selection, c.text), c.expected) << c.selection;
  }
  EXPECT_EQ(table.Find(-1), nullptr);
  EXPECT_EQ(table.Find(75), nullptr);
  EXPECT_EQ(table.Find(74)->NameBytes(), "bad");
}

// Deleting and saving together: the file follows the table.
TEST(PresetTable, DeletingUserPresetsRewritesOrRemovesTheFile) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  PresetTable table = TableWithUsers(3);
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  ASSERT_EQ(std::filesystem::file_size(path), 300u);

  table.DeletePreset(73);
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  PresetTable reread;
  FillPresetTable(reread, path);
  EXPECT_EQ(UserNames(reread), (std::vector<std::string>{"U1", "U2"}));

  table.DeletePreset(74);
  table.DeletePreset(73);
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_FALSE(std::filesystem::exists(path)) << "no user preset left, no file";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing else left behind";
}

}  // namespace
}  // namespace qz3::presets
