// The built-in presets: count, order, names, validity and the regularities of the table.
#include "presets/builtin_presets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "text/gbk.h"

namespace qz3::presets {
namespace {

using protocol::SettingRecord;
namespace f = protocol::setting;

// Converts the stored GBK name bytes of row i to UTF-8 so they compare against the UTF-8 literals
// of this source; i is not range-checked here, so callers keep it below kBuiltinCount.
std::string Name(size_t i) {
  return text::GbkToUtf8(BuiltinPresets()[i].NameBytes());
}

// The names in list order, built from their families rather than copied.
std::vector<std::string> ExpectedNames() {
  std::vector<std::string> names;
  // Voice-change groups 1 and 2 have four names each and group 3 has two, giving ten names at
  // indices 0 to 9, so 唱歌1 lands at index 10.
  for (int group = 1; group <= 3; ++group) {
    for (int k = 1; k <= (group == 3 ? 2 : 4); ++k) {
      names.push_back("变声" + std::to_string(group) + "-" + std::to_string(k));
    }
  }
  // Appends stem1 through stem<last>, so every family but the voice-change and electronic ones is
  // generated the same way.
  auto numbered = [&](const std::string& stem, int last) {
    for (int k = 1; k <= last; ++k) names.push_back(stem + std::to_string(k));
  };
  numbered("唱歌", 9);
  numbered("电话", 9);
  // The electronic family's twelve keys in list order, at indices 28 to 39; 锋利 follows A, C, D, F
  // and G only.
  for (const char* key :
       {"A", "A锋利", "B", "C", "C锋利", "D", "D锋利", "E", "F", "F锋利", "G", "G锋利"}) {
    names.push_back(std::string("电音") + key);
  }
  numbered("喊麦", 9);
  numbered("快歌", 9);
  numbered("聊天", 9);
  numbered("慢歌", 6);
  return names;
}

TEST(BuiltinPresets, SeventyThreeNamedRowsInListOrder) {
  const auto expected = ExpectedNames();
  // The expected list is checked against both kBuiltinCount and a literal 73, so changing the
  // constant alone cannot hide a missing or extra row.
  ASSERT_EQ(expected.size(), kBuiltinCount);
  ASSERT_EQ(BuiltinPresets().size(), 73u);
  for (size_t i = 0; i < kBuiltinCount; ++i) {
    EXPECT_EQ(Name(i), expected[i]) << "row " << i;
  }
}

TEST(BuiltinPresets, EveryRowPassesValidation) {
  for (size_t i = 0; i < kBuiltinCount; ++i) {
    // ValidateSetting returns 0 for an acceptable record, so a nonzero value names the row that
    // breaks a field rule.
    EXPECT_EQ(protocol::ValidateSetting(BuiltinPresets()[i].settings), 0) << "row " << i;
  }
}

TEST(BuiltinPresets, NamesAreGbkOfAtMostNineBytesZeroPadded) {
  for (size_t i = 0; i < kBuiltinCount; ++i) {
    const PresetEntry& e = BuiltinPresets()[i];
    const std::string name = Name(i);
    const auto gbk = text::Utf8ToGbk(name);
    ASSERT_TRUE(gbk.has_value()) << "row " << i;
    EXPECT_EQ(e.NameBytes(), *gbk) << "row " << i;
    // The 锋利 rows are the longest: two Chinese characters, a letter, two more.
    EXPECT_EQ(e.NameBytes().size(), name.find("锋利") != std::string::npos ? 9u : gbk->size());
    // A GBK Chinese character takes two bytes and an ASCII letter one, so the longest name, 电音A锋利,
    // is 2+2+1+2+2 = 9 bytes.
    EXPECT_LE(e.NameBytes().size(), 9u) << "row " << i;
    // Every byte between the end of the name and the end of the fixed name field must be zero.
    for (size_t b = e.NameBytes().size(); b < e.name.size(); ++b) {
      EXPECT_EQ(e.name[b], 0) << "row " << i << " byte " << b;
    }
  }
  // Index 29 is 电音A锋利 and index 10 is 唱歌1, at 2+2+1 = 5 bytes.
  EXPECT_EQ(BuiltinPresets()[29].NameBytes().size(), 9u);  // 电音A锋利
  EXPECT_EQ(BuiltinPresets()[10].NameBytes().size(), 5u);  // 唱歌1
}

TEST(BuiltinPresets, SpotCheckedRows) {
  const struct {
    size_t index;
    const char* name;
    SettingRecord settings;
  } rows[] = {
      {0, "变声1-1", {0, 0, 0, 1, 10, 10, 2, 14, 2, 0, 1, 24, 24, 24, 24, 24, 24, 24}},
      {9, "变声3-2", {14, 14, 0, 1, 17, 10, 2, 24, 2, 0, 1, 9, 16, 22, 27, 30, 26, 15}},
      {10, "唱歌1", {13, 13, 1, 10, 10, 10, 0, 9, 2, 20, 1, 37, 37, 35, 32, 31, 27, 24}},
      {21, "电话3", {0, 0, 0, 1, 1, 1, 0, 9, 2, 20, 1, 0, 0, 40, 44, 41, 4, 0}},
      {29, "电音A锋利", {11, 11, 2, 8, 10, 10, 1, 9, 10, 12, 1, 24, 26, 30, 30, 32, 37, 33}},
      {53, "快歌5", {11, 6, 2, 8, 19, 1, 0, 9, 2, 20, 1, 27, 33, 32, 24, 22, 27, 32}},
      {72, "慢歌6", {13, 13, 4, 13, 14, 15, 0, 9, 2, 20, 1, 18, 27, 32, 29, 33, 30, 24}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Name(r.index), r.name) << "row " << r.index;
    EXPECT_EQ(BuiltinPresets()[r.index].settings, r.settings) << "row " << r.index;
  }
}

// The families of the table follow rules that a transcription slip would break.
TEST(BuiltinPresets, FamiliesFollowTheirRules) {
  const auto& rows = BuiltinPresets();
  // The record is taken by value, so clearing one field leaves the table untouched and lets two
  // rows compare on all their other fields.
  auto without = [](SettingRecord s, size_t field) {
    s[field] = 0;
    return s;
  };

  // Voice change: only the pitch differs, effect switch 2, flat equaliser.
  const uint8_t pitches[] = {14, 16, 18, 20, 10, 8, 6, 4};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rows[i].settings[f::effectPitch], pitches[i]) << "row " << i;
    EXPECT_EQ(without(rows[i].settings, f::effectPitch), without(rows[0].settings, f::effectPitch))
        << "row " << i;
  }

  // Electronic voice: the key of the name is the tone, C = 0 up to B = 11, 锋利 is the sharp.
  const std::map<char, int> keys = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                    {'G', 7}, {'A', 9}, {'B', 11}};
  int electronic = 0;
  for (size_t i = 0; i < kBuiltinCount; ++i) {
    const std::string name = Name(i);
    const SettingRecord& s = rows[i].settings;
    if (name.starts_with("电音")) {
      ++electronic;
      // std::string("电音").size() is the UTF-8 byte length of the two characters, so this index
      // reaches the ASCII key letter that follows them.
      const char letter = name[std::string("电音").size()];
      // For example, 电音F锋利 gives 5 + 1 = 6 and 电音A gives 9.
      const int tone = keys.at(letter) + (name.ends_with("锋利") ? 1 : 0);
      EXPECT_EQ(s[f::effectTone], tone) << name;
      EXPECT_EQ(s[f::effectSwitch], 1) << name;
      EXPECT_EQ(s[f::toneCent], 12) << name;
      // Row 28 is 电音A, so every electronic row must equal it apart from the tone.
      EXPECT_EQ(without(s, f::effectTone), without(rows[28].settings, f::effectTone)) << name;
    } else if (!name.starts_with("变声")) {
      EXPECT_EQ(s[f::effectPitch], 9) << name;
      EXPECT_EQ(s[f::effectTone], 2) << name;
    }
    if (name.starts_with("聊天")) {
      // Only the first 11 bytes are compared; the remaining seven, which the initialiser fills
      // with zeros, are free to differ between 聊天 rows.
      const SettingRecord first = {0, 0, 0, 1, 1, 1, 0, 9, 2, 20, 1};
      EXPECT_TRUE(std::equal(s.begin(), s.begin() + 11, first.begin())) << name;
    }
  }
  // A literal count catches a name-encoding slip that would make the prefix test skip rows
  // silently.
  EXPECT_EQ(electronic, 12);
}

}  // namespace
}  // namespace qz3::presets
