/*
 * Checks the three record validators, the assignment parser and the JSON and failing-field helpers
 * against fixed records. Each validator case starts from a passing record, changes a few bytes
 * with With and expects one code, so cases with two bad fields fix which check runs first. The
 * parser and JSON cases tie field names and indexes to byte offsets and key counts.
 */
#include <gtest/gtest.h>

#include "model/record_fields.h"
#include "protocol/records.h"

namespace qz3::test {
namespace {

using namespace protocol;

const SettingRecord kSetting = {8, 8, 1, 5, 10, 10, 0, 12, 0, 10, 1, 24, 24, 24, 24, 24, 24, 24};
const AdvancedRecord kAdvanced = {0, 12, 12, 12, 12, 0, 4, 4, 4, 0, 0, 10,
                                  1, 0,  0,  0,  0,  0, 0, 0, 1, 8, 8};
const TexiaoRecord kTexiao = {5, 1, 2, 3, 4, 5, 6};

// The record is taken by value, so the constants stay untouched; changes apply in list order, so a
// later pair for the same offset wins.
template <typename R>
R With(R r, std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  for (auto [at, v] : changes) r[at] = v;
  return r;
}

// rebvol 17 with delay 0 gives -1, not -4, so rebvol is checked before delay; eqGain[0] and
// eqGain[6] both at 49 give -12, so lower indexes come first.
TEST(ValidateSetting, ReportsTheFirstFailingFieldInErrorOrder) {
  const struct {
    SettingRecord record;
    int expected;
  } cases[] = {
      {kSetting, 0},
      {With(kSetting, {{setting::lpfCutoff, 0}, {setting::hpfCutoff, 0}}), -5},
      {With(kSetting, {{setting::hpfCutoff, 21}}), -6},
      {With(kSetting, {{setting::delay, 0}}), -4},
      {With(kSetting, {{setting::delay, 21}}), -4},
      {With(kSetting, {{setting::delay, 20}, {setting::rebvol, 16}}), 0},
      {With(kSetting, {{setting::rebvol, 17}, {setting::delay, 0}}), -1},
      {With(kSetting, {{setting::effectPitch, 25}}), -8},
      {With(kSetting, {{setting::eqGain + 6, 49}}), -18},
      {With(kSetting, {{setting::eqGain + 0, 49}, {setting::eqGain + 6, 49}}), -12},
      {SettingRecord{}, -4},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateSetting(c.record), c.expected);
}

// denoise_thr and denoise_switch pass when extended is false; noise_ctr shares code -22 with
// denoise_thr, so FailingField needs the record to tell them apart.
TEST(ValidateAdvanced, ChecksTheNoiseBytesOnlyForNewerFirmware) {
  const struct {
    AdvancedRecord record;
    bool extended;
    int expected;
  } cases[] = {
      {kAdvanced, true, 0},
      {With(kAdvanced, {{advanced::denoise_thr, 17}}), true, -22},
      {With(kAdvanced, {{advanced::denoise_thr, 17}}), false, 0},
      {With(kAdvanced, {{advanced::noise_ctr, 17}, {advanced::denoise_thr, 0}}), true, -22},
      {With(kAdvanced, {{advanced::denoise_switch, 2}}), true, -21},
      {With(kAdvanced, {{advanced::denoise_switch, 2}}), false, 0},
      {With(kAdvanced, {{advanced::doubleLiveSwitch, 2}}), false, -20},
      {With(kAdvanced, {{advanced::liveVol, 25}}), false, -5},
      {With(kAdvanced, {{advanced::chargeSwitch, 3}}), true, 0},
      {AdvancedRecord{}, true, -7},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateAdvanced(c.record, c.extended), c.expected);
}

// Pad codes run -2 minus the index: texiaoIdx[0] at 0 gives -2, texiaoIdx[5] at 37 gives -7, and
// 36 is the highest clip accepted.
TEST(ValidateTexiao, PadsMustHoldAClip) {
  const struct {
    TexiaoRecord record;
    int expected;
  } cases[] = {
      {kTexiao, 0},
      {With(kTexiao, {{texiao::texiaoVol, 10}}), -1},
      {With(kTexiao, {{texiao::texiaoIdx, 0}}), -2},
      {With(kTexiao, {{texiao::texiaoIdx + 5, 37}}), -7},
      {With(kTexiao, {{texiao::texiaoIdx + 5, 36}}), 0},
      {TexiaoRecord{}, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateTexiao(c.record), c.expected);
}

// eqGain[2] at offset 13 and eqGain.6 at 17 both place eqGain at 11, so the bracket and dot forms
// are equivalent; texiaoIdx[5] at 6 places texiaoIdx at 1.
TEST(ParseAssignment, NamesFieldsAndArrayElements) {
  const struct {
    const char* text;
    RecordKind kind;
    size_t offset;
    uint8_t value;
  } good[] = {
      {"rebvol=8", RecordKind::kSetting, 0, 8},
      {"eqGain[2]=30", RecordKind::kSetting, 13, 30},
      {"eqGain.6=0", RecordKind::kSetting, 17, 0},
      {"auto_poweroff_time=255", RecordKind::kAdvanced, 11, 255},
      {"texiaoIdx[5]=36", RecordKind::kTexiao, 6, 36},
  };
  for (const auto& c : good) {
    const auto a = model::ParseAssignment(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error().context;
    EXPECT_EQ(a->kind, c.kind) << c.text;
    EXPECT_EQ(a->offset, c.offset) << c.text;
    EXPECT_EQ(a->value, c.value) << c.text;
  }
  // Refused: missing, out-of-range or trailing-text values, unknown names, an array without index,
  // an index past the seven eqGain bytes, an unclosed bracket, an index on a plain field and a
  // non-numeric dot index.
  for (const char* bad : {"rebvol", "rebvol=", "rebvol=256", "rebvol=-1", "rebvol=1x", "volume=3",
                          "eqGain=3", "eqGain[7]=3", "eqGain[2=3", "rebvol[0]=1", "eqGain.x=1"}) {
    const auto a = model::ParseAssignment(bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_EQ(a.error().kind, ErrorKind::kInvalidArgument) << bad;
    EXPECT_FALSE(a.error().context.empty()) << bad;
  }
}

TEST(RecordFields, JsonNamesEveryFieldAndFailingFieldFindsTheCulprit) {
  const model::Records records{kSetting, kAdvanced, kTexiao};
  const Json::Value json = model::RecordsToJson(records);
  // 12 setting keys are 11 plain fields plus the 7-byte eqGain array, the 18 bytes of kSetting;
  // the 23 advanced keys match its 23 bytes one to one.
  EXPECT_EQ(json["setting"].size(), 12u);
  EXPECT_EQ(json["setting"]["eqGain"].size(), 7u);
  EXPECT_EQ(json["advanced"].size(), 23u);
  EXPECT_EQ(json["advanced"]["auto_poweroff_time"].asInt(), 10);
  EXPECT_EQ(json["texiao"]["texiaoIdx"][5].asInt(), 6);

  const auto bad = With(kAdvanced, {{advanced::noise_ctr, 17}});
  EXPECT_EQ(model::FailingField(RecordKind::kAdvanced, bad, -22), "noise_ctr");
  const auto bad_eq = With(kSetting, {{setting::eqGain + 3, 60}});
  // eqGain codes run -12 minus the index, so -15 names eqGain[3].
  EXPECT_EQ(model::FailingField(RecordKind::kSetting, bad_eq, -15), "eqGain[3]");
}

}  // namespace
}  // namespace qz3::test
