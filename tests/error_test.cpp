// The one error shape and the words chosen for it at the window and the command line.
#include <gtest/gtest.h>

#include "protocol/error.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

TEST(ErrorText, EveryKindHasItsMessageFilledWithItsNumber) {
  const struct {
    ErrorKind kind;
    int number;
    const char* text;
    const char* english;
  } cases[] = {
      {ErrorKind::kParamsLength, 0, "参数长度错误", "Wrong length of the parameters"},
      {ErrorKind::kParamsSetting, -4, "收到的参数设置错误（-4）", "Invalid settings received (-4)"},
      {ErrorKind::kParamsAdvanced, -22, "收到的高级设置错误（-22）",
       "Invalid advanced settings received (-22)"},
      {ErrorKind::kParamsTexiao, -2, "收到的特效错误（-2）", "Invalid host effects received (-2)"},
      {ErrorKind::kUnlockFailed, 0x02, "解锁失败,0x02！", "Unlocking failed, 0x02!"},
      {ErrorKind::kSelectAreaFailed, 0xA0, "选择升级区域失败,0xa0！",
       "Selecting the update area failed, 0xa0!"},
      {ErrorKind::kUpdateStartFailed, 0x05, "开始升级失败,0x05！",
       "Starting the update failed, 0x05!"},
      {ErrorKind::kEraseFailed, 0x00, "擦除失败,0x00！", "Erasing failed, 0x00!"},
  };
  for (const auto& c : cases) {
    const Error error(c.kind, c.number, "flash");
    EXPECT_EQ(text::ErrorText(error), c.text);
    EXPECT_EQ(text::ErrorText(error, text::TextLanguage::kEnglish), c.english);
    EXPECT_EQ(text::ErrorTitle(error), "Error");
  }
  // A kind added later without its words would show only its context.
  EXPECT_EQ(std::size(cases), static_cast<size_t>(ErrorKind::kEraseFailed));
}

TEST(Error, EachLayerPrefixesItsContextAndResultCarriesEitherSide) {
  Error error(ErrorKind::kEraseFailed, 3);
  EXPECT_TRUE(error);
  EXPECT_FALSE(Error());
  error.Prefix("erase").Prefix("flash");
  EXPECT_EQ(error.context, "flash: erase");
  EXPECT_EQ(text::ErrorText(error), "擦除失败,0x03！") << "context never changes the words";

  const Result<int> good = 7;
  const Result<int> bad = error;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), error);
}

}  // namespace
}  // namespace qz3::test
