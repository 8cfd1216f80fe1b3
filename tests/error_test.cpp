// The one error shape and the words chosen for it at the window and the command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device_session.h"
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

// Why a device did not open, as the command line writes it after "qz3ctl: ": the device first,
// then the words of the kind, with errno's text or the owner filled in.
TEST(ErrorText, DeviceOpenLinesNameTheDeviceAndTheCause) {
  const struct {
    Error error;
    std::string line;
  } cases[] = {
      {Error(ErrorKind::kOpenNoDevice), "no device found"},
      {Error(ErrorKind::kOpenFailed, ENODEV, "/dev/hidraw5"),
       "/dev/hidraw5: cannot open: " + std::string(std::strerror(ENODEV))},
      {Error(ErrorKind::kOpenInUse, 4321, "qz3ctl").Prefix("the Orbel on USB"),
       "the Orbel on USB: in use by qz3ctl (pid 4321)"},
      {Error(ErrorKind::kOpenInUse, 0, "/run/bus/orbel.sock"),
       "/run/bus/orbel.sock: in use by another program"},
      {Error(ErrorKind::kOpenLockFailed, 0, "cannot lock the device: Input/output error")
           .Prefix("/run/bus/orbel.sock"),
       "/run/bus/orbel.sock: cannot lock the device: Input/output error"},
      {Error(ErrorKind::kOpenUnreachable, 0, "/run/bus/orbel.sock"),
       "/run/bus/orbel.sock: cannot connect"},
      {Error(ErrorKind::kOpenBadHello, 0, "/run/bus/a.sock"),
       "/run/bus/a.sock: no valid device hello"},
      {Error(ErrorKind::kOpenNotOurs, 0, "/run/bus/b.sock"),
       "/run/bus/b.sock: not an Orbel device"},
      {Error(ErrorKind::kOpenBadAddress, 0, "usb:1"),
       "usb:1: unknown device address (expected vhid:PATH or hid:PATH)"},
      // A kind without words of its own: the context alone.
      {Error(ErrorKind::kNone, 0, "runtime folder: not ours"), "runtime folder: not ours"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ErrorLine(c.error), c.line);
  // In Chinese only the words change.
  EXPECT_EQ(text::ErrorLine(Error(ErrorKind::kOpenInUse, 77, "qz3-panel").Prefix("/x.sock"),
                            text::TextLanguage::kChinese),
            "/x.sock: 正被qz3-panel使用（pid 77）");
  EXPECT_EQ(text::InUseProgram(Error(ErrorKind::kOpenInUse, 77, "qz3-panel").Prefix("/x.sock")),
            "qz3-panel");
  EXPECT_EQ(text::InUseProgram(Error(ErrorKind::kOpenInUse, 0, "/x.sock")), "");
}

// Each firmware check failure, and a system error, as the command line reports them: the words
// on stderr, with the service's address for a query that failed, and the exit status.
TEST(ErrorText, FailuresOnTheCommandLine) {
  const struct {
    ErrorKind kind;
    std::string context;
    const char* line;
    int status;
  } cases[] = {
      {ErrorKind::kCheckRequestFailed, "http://127.0.0.1:9/check",
       "qz3ctl: the update service could not be reached (http://127.0.0.1:9/check)\n", 1},
      {ErrorKind::kCheckAnswerNotJson, "",
       "qz3ctl: the update service's answer is not a JSON object\n", 1},
      {ErrorKind::kCheckAnswerWrongType, "",
       "qz3ctl: the update service's answer has a member of the wrong type\n", 1},
      {ErrorKind::kCheckNothingNew, "", "qz3ctl: no new firmware\n", 0},
      {ErrorKind::kFirmwareBadSize, "",
       "qz3ctl: the offered image has no size or is larger than 98,304 bytes\n", 1},
      {ErrorKind::kFirmwareNoUrl, "", "qz3ctl: the offer names no image\n", 1},
      {ErrorKind::kFirmwareDownloadFailed, "",
       "qz3ctl: the image could not be downloaded, or its size or checksum is wrong\n", 1},
      {ErrorKind::kCheckStopped, "", "qz3ctl: stopped\n", 1},
      {ErrorKind::kCheckNotConfigured, "",
       "qz3ctl: the update service is not configured (set QZ3_UPDATE_URL, or build with "
       "-DQZ3_UPDATE_SERVICE_URL=...)\n",
       9},
      // Words that are the context get it once.
      {ErrorKind::kSystem, "cannot open /x", "qz3ctl: cannot open /x: Argument list too long\n", 1},
  };
  for (const auto& c : cases) {
    const Error error(c.kind, 7, c.context);
    testing::internal::CaptureStderr();
    const int status = ctl::Fail(error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(status, c.status) << c.line;
    // The window never shows these: its language gets the same words.
    EXPECT_EQ(text::ErrorText(error), text::ErrorText(error, text::TextLanguage::kEnglish));
  }
}

// Errors outside the device and the service speak through their context, a system error with
// its errno's description after it; in either language.
TEST(ErrorText, SystemAndArgumentErrorsGiveTheirContext) {
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {Error(ErrorKind::kSystem, ENOENT, "cannot create /x"),
       "cannot create /x: No such file or directory"},
      {Error(ErrorKind::kSystem, 0, "/x is not a folder of this user"),
       "/x is not a folder of this user"},
      {Error(ErrorKind::kInvalidArgument, 0, "unknown option --x"), "unknown option --x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ErrorText(c.error), c.text);
    EXPECT_EQ(text::ErrorText(c.error, text::TextLanguage::kEnglish), c.text);
  }
}

// Every kind ends qz3ctl with the status its help text documents.
TEST(ErrorExitStatus, EveryKindHasItsDocumentedStatus) {
  const struct {
    ErrorKind kind;
    int status;
  } cases[] = {
      {ErrorKind::kNone, 0},
      {ErrorKind::kParamsLength, 5},
      {ErrorKind::kParamsSetting, 5},
      {ErrorKind::kParamsAdvanced, 5},
      {ErrorKind::kParamsTexiao, 5},
      {ErrorKind::kUnlockFailed, 7},
      {ErrorKind::kSelectAreaFailed, 7},
      {ErrorKind::kUpdateStartFailed, 7},
      {ErrorKind::kEraseFailed, 7},
      {ErrorKind::kOpenNoDevice, 3},
      {ErrorKind::kOpenNotPermitted, 3},
      {ErrorKind::kOpenInUse, 8},
      {ErrorKind::kOpenFailed, 3},
      {ErrorKind::kOpenLockFailed, 3},
      {ErrorKind::kOpenUnreachable, 3},
      {ErrorKind::kOpenBadHello, 3},
      {ErrorKind::kOpenNotOurs, 3},
      {ErrorKind::kOpenBadAddress, 3},
      {ErrorKind::kCheckRequestFailed, 1},
      {ErrorKind::kCheckAnswerNotJson, 1},
      {ErrorKind::kCheckAnswerWrongType, 1},
      {ErrorKind::kCheckNothingNew, 0},
      {ErrorKind::kCheckStopped, 1},
      {ErrorKind::kCheckNotConfigured, 9},
      {ErrorKind::kFirmwareBadSize, 1},
      {ErrorKind::kFirmwareNoUrl, 1},
      {ErrorKind::kFirmwareDownloadFailed, 1},
      {ErrorKind::kSystem, 1},
      {ErrorKind::kInvalidArgument, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(static_cast<size_t>(cases[i].kind), i) << "one row per kind, in order";
    EXPECT_EQ(ctl::ExitStatus(Error(cases[i].kind, -3, "context")), cases[i].status) << i;
  }
  EXPECT_EQ(std::size(cases), static_cast<size_t>(ErrorKind::kInvalidArgument) + 1);
}

}  // namespace
}  // namespace qz3::test
