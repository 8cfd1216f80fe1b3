// Pad names, clip captions, the pad buttons and the clip chosen in the assignment dialog.
#include "presets/pads.h"

#include <gtest/gtest.h>

#include <set>

#include "text/gbk.h"

namespace qz3::presets {
namespace {

std::string Caption(int clip) {
  return text::GbkToUtf8(ClipCaption(clip));
}

TEST(Pads, ClipCaptionsAreGbkTextsForClipsOneToThirtySix) {
  EXPECT_EQ(Caption(1), "群众笑声");
  EXPECT_EQ(Caption(17), "Duang");
  EXPECT_EQ(Caption(34), "抖音");
  EXPECT_EQ(Caption(36), "鬼火");
  EXPECT_TRUE(ClipCaption(0).empty());
  EXPECT_TRUE(ClipCaption(37).empty());
  EXPECT_TRUE(ClipCaption(-1).empty());

  // Clip 13: four Chinese characters (eight GBK bytes), a laugh.
  EXPECT_EQ(ClipCaption(13).size(), 8u);
  for (unsigned char b : ClipCaption(13)) EXPECT_GE(b, 0x80);
  EXPECT_TRUE(Caption(13).ends_with("笑")) << Caption(13);

  std::set<std::string> seen;
  for (int clip = 1; clip <= kClipCount; ++clip) {
    const std::string caption = Caption(clip);
    EXPECT_FALSE(caption.empty()) << clip;
    EXPECT_EQ(caption.find("\xEF\xBF\xBD"), std::string::npos) << "not GBK: clip " << clip;
    EXPECT_EQ(text::Utf8ToGbk(caption), std::string(ClipCaption(clip))) << clip;
    EXPECT_TRUE(seen.insert(caption).second) << "twice: " << caption;
  }
}

TEST(Pads, ButtonsSlotsAndPadNamesAgree) {
  const struct {
    int button;
    size_t slot;
    const char* name;
  } cases[] = {
      {ctl::kPad1, 4, "1号"}, {ctl::kPad2, 5, "2号"}, {ctl::kPad3, 0, "3号"},
      {ctl::kPad4, 1, "4号"}, {ctl::kPad5, 2, "5号"}, {ctl::kPad6, 3, "6号"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadSlotOfButton(c.button), c.slot) << c.button;
    EXPECT_EQ(text::GbkToUtf8(PadName(c.slot)), c.name) << c.button;
  }
  EXPECT_FALSE(PadSlotOfButton(ctl::kAccompany).has_value());
  EXPECT_TRUE(PadName(6).empty());
  std::set<size_t> slots;
  for (const PadButton& b : kPadButtons) slots.insert(b.slot);
  EXPECT_EQ(slots.size(), kPadCount);
}

TEST(Pads, PromptNamesThePad) {
  EXPECT_EQ(text::GbkToUtf8(PadPrompt(3)), "请选择 6号 按键需要替换的主持特效：");
  // A slot above 5 opens as slot 0.
  EXPECT_EQ(text::GbkToUtf8(PadPrompt(9)), "请选择 3号 按键需要替换的主持特效：");
}

TEST(Pads, DialogInputsAreBroughtIntoRange) {
  const struct {
    long in;
    int clip;
    size_t slot;
  } cases[] = {
      {-1, 1, 0}, {0, 1, 0}, {1, 1, 1}, {5, 5, 5}, {6, 6, 0}, {36, 36, 0}, {37, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipOrFirst(c.in), c.clip) << c.in;
    EXPECT_EQ(PadSlotOrFirst(c.in), c.slot) << c.in;
  }
}

TEST(Pads, ChosenClipIsAlwaysOneToThirtySix) {
  const struct {
    long selection;
    int current;
    int clip;
  } cases[] = {
      {0, 5, 1},    // item 0 is clip 1
      {33, 1, 34},  // item 33 is clip 34
      {35, 5, 36},  // the last item
      {-1, 7, 7},   // no selection keeps the clip last chosen
      {36, 7, 7},   // past the list as well
      {-1, 0, 1},   // and a current value that is no clip becomes clip 1
      {-1, 37, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipFromSelection(c.selection, c.current), c.clip)
        << c.selection << ", " << c.current;
  }
  for (long selection = -3; selection <= 40; ++selection) {
    for (int current = -2; current <= 40; ++current) {
      const int clip = ClipFromSelection(selection, current);
      ASSERT_TRUE(clip >= 1 && clip <= 36) << selection << ", " << current << " -> " << clip;
    }
  }
}

}  // namespace
}  // namespace qz3::presets
