// The firmware package check against the stand-in service, and the window's side of it: the
// package, the update button and the prompt.
#include "update/firmware_check.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>
#include <future>

#include "protocol/device_info.h"
#include "protocol/firmware_checksum.h"
#include "update/ansi_text.h"
#include "update/firmware_offer.h"
#include "update/http_client.h"
#include "update_test_support.h"

namespace qz3::test {
namespace {

using update::FirmwareCheckResult;
using update::FirmwareOffer;
using update::kCaptionNoUpdate;
using update::kCaptionUpdate;
using update::UpdateButtonState;

// A verified package: the check found nothing wrong.
constexpr ErrorKind kOffered = ErrorKind::kNone;

// Button state before any package is accepted: the no-update caption with the button disabled.
// After an accepted package the same pair holds the update caption and true.
const UpdateButtonState kNoUpdate{kCaptionNoUpdate, false};

// 8 bytes whose checksum text has leading zeros: "00abcdef".
const std::vector<uint8_t> kLeadingZeros = {0xEF, 0xCD, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00};

class FirmwareCheckTest : public ServiceTest {
 protected:
  // Runs the check on the calling thread and returns its result. The default versions are the ones
  // the prompts below quote as the device's current firmware.
  FirmwareCheckResult Check(std::string_view hardware = "1.0",
                            std::string_view firmware = "1.0.2") {
    return update::RunFirmwareCheck(Settings(), hardware, firmware);
  }

  // The firmware offer with the image served here; `edit` changes the answer.
  void Offer(const std::vector<uint8_t>& image,
             const std::function<void(sim::ReleaseOffer&)>& edit = {}) {
    // Without `edit`, what OfferFirmware sets up is the whole answer, and the image is served at
    // the path the rebuilt offer below also names.
    service_.OfferFirmware(image, "1.0.3", "修复已知问题");
    if (!edit) return;
    // With `edit`, the release is rebuilt field by field and replaces the one OfferFirmware set.
    // The served image stays where it was, so an edit can spoil one field while the download stays
    // in place.
    sim::ReleaseOffer offer;
    offer.software_version = "1.0.3";
    offer.hardware_version = "1.0";
    offer.description = "修复已知问题";
    offer.url_path = "/firmware/qz3-1.0.3.bin";
    edit(offer);
    service_.SetRelease("qz3-release", offer);
  }

  // Makes the service reply with `raw` verbatim in place of a built answer. This lets a case send
  // text that is not JSON, has wrong types or lacks members.
  void Answer(const std::string& raw) {
    sim::ReleaseOffer offer;
    offer.raw_answer = raw;
    offer.software_version = "any";
    service_.SetRelease("qz3-release", offer);
  }
};

TEST(FirmwareRequest, VersionsAreEscapedAsJsonStringsAndPlainOnesStayAsTheyAre) {
  // The exact layout the service gets, spacing included; only the two version texts vary between
  // requests.
  const std::string head =
      R"(json={"method" : "checkVersion", "parameters" : { "hardwareVersion":")";
  EXPECT_EQ(update::FirmwareRequestBody("1.0", "1.0.2"),
            head + R"(1.0","softwareVersion" : "1.0.2","type" : "qz3-release"}})");
  const struct {
    std::string in, out;
  } cases[] = {
      {"V1.0 beta", "V1.0 beta"},
      {"1.0\"}", "1.0\\\"}"},
      {"a\\b", "a\\\\b"},
      {"1.0\n\x01", "1.0\\u000a\\u0001"},
      {"\x81\x5C"
       "1",
       "\x81\x5C"
       "1"},  // a GBK character whose second byte is a backslash
      // A byte that is no GBK character would pair with what follows once the body is
      // converted (before a quote: swallow the escaping backslash) or empty the whole body.
      {"1.0\xD6", "1.0?"},
      {"1.0\x81\"", "1.0?\\\""},
      {"\x80\xFF", "??"},
  };
  // Each input is escaped on its own, so the expectations show the escaping alone, without the
  // surrounding body or the UTF-8 conversion.
  for (const auto& c : cases) EXPECT_EQ(update::JsonEscapeGbk(c.in), c.out) << c.in;
}

TEST_F(FirmwareCheckTest, TheServiceReadsTheDevicesVersionsWhateverTheyHold) {
  // Without escaping, a quote in a device text would end the JSON string early.
  for (const std::string& firmware :
       {std::string("1.0.2"), std::string("1.0\"2\\"), Gbk("版本1.0")}) {
    // Cleared on each pass so that requests() holds only this pass's single POST.
    service_.ClearRequests();
    Check("1.0", firmware);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The service receives UTF-8, so the expected body is the GBK body converted the same way the
    // check converts it before sending.
    std::string expected = update::FirmwareRequestBody("1.0", firmware);
    update::ConvertToUtf8(expected);
    EXPECT_EQ(requests[0].body, expected);
    Json::Value query;
    // Skips the five characters of "json=" so the rest parses as JSON.
    std::istringstream in(requests[0].body.substr(5));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &query, nullptr))
        << requests[0].body;
    // The parsed value equals the device text in UTF-8, so the quote and the backslash arrived as
    // characters and did not end the string.
    EXPECT_EQ(query["parameters"]["softwareVersion"].asString(), text::GbkToUtf8(firmware));
    EXPECT_EQ(query["parameters"]["type"].asString(), "qz3-release");
  }
}

TEST(FirmwareRequest, ADeviceTextCannotEndItsStringOrEmptyTheBody) {
  const struct {
    const char* what;
    std::string hardware, firmware;
  } cases[] = {
      {"lone lead byte before a quote", "1.0\x81\",\"softwareVersion\":\"9.9\",\"type\":\"x\"}}",
       "1.0.2"},
      {"lone lead byte at the end", "1.0", "1.0.2\xD6"},
      {"bytes that are never GBK", "\x80", "\xFF\x81"},
  };
  for (const auto& c : cases) {
    std::string body = update::FirmwareRequestBody(c.hardware, c.firmware);
    update::ConvertToUtf8(body);
    // A conversion that failed on a bad byte would leave no "json=" prefix, so this checks first
    // that the body survived.
    ASSERT_TRUE(body.starts_with("json=")) << c.what << ": the body converts";
    Json::CharReaderBuilder strict;
    // Strict mode rejects comments and other leniencies, so only well-formed JSON passes.
    Json::CharReaderBuilder::strictMode(&strict.settings_);
    Json::Value query;
    std::istringstream in(body.substr(5));
    ASSERT_TRUE(Json::parseFromStream(strict, in, &query, nullptr)) << c.what << ": " << body;
    const Json::Value& p = query["parameters"];
    // Exactly three parameters: the ","softwareVersion":... injected into the hardware text stayed
    // inside that string as data.
    EXPECT_EQ(p.size(), 3u) << c.what;
    EXPECT_EQ(p["type"].asString(), "qz3-release") << c.what;
    EXPECT_EQ(p["softwareVersion"].asString().size() + p["hardwareVersion"].asString().size(),
              c.hardware.size() + c.firmware.size())
        << c.what << ": each byte that is no character became one '?'";
  }
}

TEST_F(FirmwareCheckTest, AVerifiedImageBecomesThePackageAndEnablesTheButton) {
  const auto image = sim::DemoFirmwareImage(1001);
  Offer(image);
  FirmwareOffer offer;
  // The id Accept must quote; a result for any other connection is refused.
  const uint64_t connection = offer.NewConnection();
  EXPECT_EQ(offer.button(), kNoUpdate);

  FirmwareCheckResult result = Check();
  ASSERT_EQ(result.failure(), kOffered);
  ASSERT_TRUE(result.package);
  const update::FirmwarePackage& p = **result.package;
  EXPECT_EQ(p.size, 1001u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), p.image.begin()));
  // Any bytes of the package buffer past `size` are zero. The range is empty if the buffer is
  // exactly 1001 bytes.
  EXPECT_TRUE(std::all_of(p.image.begin() + 1001, p.image.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(p.description, Gbk("修复已知问题")) << "the answer's UTF-8 arrives in GBK";
  EXPECT_EQ(p.newVersion, "1.0.3");

  // Accept for the current connection stores the package, after which the button shows the update
  // caption and is enabled.
  ASSERT_TRUE(offer.Accept(connection, std::move(result)));
  EXPECT_EQ(offer.button(), (UpdateButtonState{kCaptionUpdate, true}));
  // The prompt combines the package description, the version passed in as current and the
  // package's new version.
  EXPECT_EQ(offer.ClickPrompt("1.0.2"),
            "改善内容：修复已知问题\n当前版本：1.0.2\n新的版本：1.0.3\n"
            "更新过程中请保持Orbel连接电脑\n是否需要更新？");
  // Cancel changes nothing: the same prompt comes again.
  EXPECT_EQ(offer.ClickPrompt("1.0.2"), offer.ClickPrompt("1.0.2"));
  // image() yields just the `size` bytes, and the checksum is the one computed over the original
  // image.
  EXPECT_EQ(offer.image().size(), 1001u);
  EXPECT_EQ(offer.checksum(), protocol::FirmwareChecksum(image));

  // Flashing keeps the caption but disables the button so it cannot be clicked again.
  offer.FlashingStarted();
  EXPECT_EQ(offer.button(), (UpdateButtonState{kCaptionUpdate, false}));
  // A new connection drops the package, so the click no longer has a prompt to show.
  offer.NewConnection();  // the device restarts with its new firmware
  EXPECT_EQ(offer.button(), kNoUpdate);
  EXPECT_EQ(offer.package(), nullptr);
  EXPECT_FALSE(offer.ClickPrompt("1.0.3"));
}

// 98304 bytes is the largest accepted size: one more, or an empty image, fails with
// kFirmwareBadSize. Accept and ClickPrompt follow the check's verdict, so a rejected package can
// never reach the prompt.
TEST_F(FirmwareCheckTest, OneSizeLimitForTheCheckAndTheClick) {
  const struct {
    size_t size;
    ErrorKind outcome;
  } cases[] = {{1, kOffered},
               {98304, kOffered},
               {98305, ErrorKind::kFirmwareBadSize},
               {0, ErrorKind::kFirmwareBadSize}};
  for (const auto& c : cases) {
    Offer(sim::DemoFirmwareImage(c.size));
    FirmwareOffer offer;
    const uint64_t connection = offer.NewConnection();
    FirmwareCheckResult result = Check();
    EXPECT_EQ(result.failure(), c.outcome) << c.size;
    const bool offered = c.outcome == kOffered;
    EXPECT_EQ(offer.Accept(connection, std::move(result)), offered) << c.size;
    // An offered package can be flashed: the click shows the prompt.
    EXPECT_EQ(offer.ClickPrompt("1.0.2").has_value(), offered) << c.size;
    // A refused result leaves no image behind.
    EXPECT_EQ(offer.image().size(), offered ? c.size : 0u);
  }
}

TEST_F(FirmwareCheckTest, EverySilentFailureLeavesNoNewVersion) {
  const auto image = sim::DemoFirmwareImage(400);
  const std::string good_checksum =
      protocol::FirmwareChecksumText(protocol::FirmwareChecksum(image));
  using Setup = std::function<void()>;
  // answer and edit return setups that run later, after each pass has cleared the release and any
  // fault.
  const auto answer = [&](std::string raw) { return [this, raw] { Answer(raw); }; };
  const auto edit = [&](std::function<void(sim::ReleaseOffer&)> e) {
    return [this, image, e] { Offer(image, e); };
  };
  const std::string url = service_.base_url() + "/firmware/qz3-1.0.3.bin";
  // A complete answer that would pass. `members` repeats keys already given, and the cases expect
  // the repeated value to be the one read.
  const auto reply = [&](const std::string& members) {
    return R"({"status":"112304","description":"x","filesize":400,"urlPath":")" + url +
           R"(","softwareVersion":"1.0.3","checksum":")" + good_checksum + "\"" + members + "}";
  };
  // Grouped by where the check stops: the request, the JSON parse, member types, status, size,
  // URL, then the download.
  const struct {
    const char* what;
    Setup setup;
    ErrorKind outcome;
  } cases[] = {
      {"service cut off", [this] { service_.SetServiceFault(CutOff(1)); },
       ErrorKind::kCheckRequestFailed},
      {"not JSON", answer("<html>busy</html>"), ErrorKind::kCheckAnswerNotJson},
      {"an array", answer("[1, 2]"), ErrorKind::kCheckAnswerNotJson},
      {"a text", answer(R"("112304")"), ErrorKind::kCheckAnswerNotJson},
      {"nested too deep", answer(std::string(20000, '[')), ErrorKind::kCheckAnswerNotJson},
      {"status a number", answer(R"({"status":112304})"), ErrorKind::kCheckAnswerWrongType},
      {"filesize a text", answer(reply(R"(,"filesize":"400")")), ErrorKind::kCheckAnswerWrongType},
      {"filesize negative", answer(reply(R"(,"filesize":-1)")), ErrorKind::kCheckAnswerWrongType},
      {"filesize fractional", answer(reply(R"(,"filesize":400.5)")),
       ErrorKind::kCheckAnswerWrongType},
      {"filesize an array", answer(reply(R"(,"filesize":[400])")),
       ErrorKind::kCheckAnswerWrongType},
      {"filesize too big", answer(reply(R"(,"filesize":4294967296)")),
       ErrorKind::kCheckAnswerWrongType},
      {"urlPath a number", answer(reply(R"(,"urlPath":5)")), ErrorKind::kCheckAnswerWrongType},
      {"checksum an object", answer(reply(R"(,"checksum":{})")), ErrorKind::kCheckAnswerWrongType},
      {"description a list", answer(reply(R"(,"description":["x"])")),
       ErrorKind::kCheckAnswerWrongType},
      {"other status", edit([](auto& o) { o.status = "112300"; }), ErrorKind::kCheckNothingNew},
      {"status with a blank", edit([](auto& o) { o.status = "112304 "; }),
       ErrorKind::kCheckNothingNew},
      {"no status", answer(R"({"filesize":400})"), ErrorKind::kCheckNothingNew},
      {"filesize above the limit", edit([](auto& o) { o.filesize = 98305; }),
       ErrorKind::kFirmwareBadSize},
      {"no filesize", answer(R"({"status":"112304","urlPath":"http://127.0.0.1:1/x"})"),
       ErrorKind::kFirmwareBadSize},
      {"empty urlPath", edit([](auto& o) { o.url_path = "", o.filesize = 400; }),
       ErrorKind::kFirmwareNoUrl},
      {"image shorter than filesize", edit([](auto& o) { o.filesize = 800; }),
       ErrorKind::kFirmwareDownloadFailed},
      {"wrong checksum", edit([](auto& o) { o.checksum = "12345678"; }),
       ErrorKind::kFirmwareDownloadFailed},
      {"image not found", edit([](auto& o) {
         // No file is served at this path, so the download fails while filesize stays valid.
         o.url_path = "/firmware/none.bin";
         o.filesize = 400;
       }),
       ErrorKind::kFirmwareDownloadFailed},
      {"both downloads cut off",
       [this, image] {
         Offer(image);
         sim::ServedFile file;
         file.body.assign(image.begin(), image.end());
         // Both GETs are cut off. The check makes at most two attempts (see
         // TwoDownloadAttemptsWithoutMore), so this fails the download.
         file.fault.cut_off_first = 2;
         service_.SetFile("/firmware/qz3-1.0.3.bin", file);
       },
       ErrorKind::kFirmwareDownloadFailed},
      {"a gzip answer", answer("\x1f\x8b\x08\x00\x00\x00\x00\x00"), ErrorKind::kCheckAnswerNotJson},
  };
  // Each pass starts from no release and no fault, so no case inherits an earlier one's setup.
  for (const auto& c : cases) {
    service_.RemoveRelease("qz3-release");
    service_.SetServiceFault({});
    c.setup();
    FirmwareOffer offer;
    const uint64_t connection = offer.NewConnection();
    FirmwareCheckResult result = Check();
    EXPECT_EQ(result.failure(), c.outcome) << c.what;
    // `package` carries either the package or an Error, and error() is read only after confirming
    // there is no package.
    ASSERT_FALSE(result.package) << c.what;
    // A failed query names the service and the HTTP layer's result; the rest need neither.
    const Error& error = result.package.error();
    const bool query_failed = c.outcome == ErrorKind::kCheckRequestFailed;
    // Only a failed request names the service URL and carries kHttpFailed; every later failure
    // leaves context empty and number 0.
    EXPECT_EQ(error.context, query_failed ? Settings().service_url : "") << c.what;
    EXPECT_EQ(error.number, query_failed ? update::kHttpFailed : 0) << c.what;
    // A failed result is never accepted, whatever its connection id.
    EXPECT_FALSE(offer.Accept(connection, std::move(result))) << c.what;
    EXPECT_EQ(offer.button(), kNoUpdate) << c.what;
    EXPECT_FALSE(offer.ClickPrompt("1.0.2")) << c.what;
  }
}

// Comments in the answer do not stop the check, so the service's answers are read with comments
// allowed.
TEST_F(FirmwareCheckTest, AnAnswerWithCommentsIsRead) {
  const auto image = sim::DemoFirmwareImage(64);
  Offer(image);
  const std::string url = service_.base_url() + "/firmware/qz3-1.0.3.bin";
  Answer(R"({ /* new */ "status":"112304", "filesize":64, // size
             "urlPath":")" +
         url + R"(", "checksum":")" +
         protocol::FirmwareChecksumText(protocol::FirmwareChecksum(image)) + R"("})");
  EXPECT_EQ(Check().failure(), kOffered);
}

// The checksum text is eight lower-case hex digits with leading zeros. A match ignores case only:
// a prefix, a missing zero, a trailing blank or an empty text all fail.
TEST(FirmwareChecksumText, ComparedWithoutRegardToCaseButOtherwiseExactly) {
  ASSERT_EQ(protocol::FirmwareChecksumText(protocol::FirmwareChecksum(kLeadingZeros)), "00abcdef");
  const struct {
    const char* expected;
    bool matches;
  } cases[] = {{"00abcdef", true}, {"00ABCDEF", true},   {"00AbCdEf", true}, {"0x00abcdef", false},
               {"abcdef", false},  {"00abcdef ", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(update::ChecksumMatches(kLeadingZeros, c.expected), c.matches) << c.expected;
  }
}

TEST_F(FirmwareCheckTest, UpperCaseChecksumFromTheServiceIsAccepted) {
  Offer(kLeadingZeros, [](auto& o) { o.checksum = "00ABCDEF"; });
  EXPECT_EQ(Check().failure(), kOffered);
  // "ABCDEF" lacks the two leading zeros, so the comparison fails and counts as a failed download.
  Offer(kLeadingZeros, [](auto& o) { o.checksum = "ABCDEF"; });
  EXPECT_EQ(Check().failure(), ErrorKind::kFirmwareDownloadFailed);
}

// With 0 cut-offs one GET succeeds; with 1 the second GET succeeds; with 2 both fail and no third
// GET is made.
TEST_F(FirmwareCheckTest, TwoDownloadAttemptsWithoutMore) {
  const auto image = sim::DemoFirmwareImage(500);
  for (const int cut_off : {0, 1, 2}) {
    Offer(image);
    sim::ServedFile file;
    file.body.assign(image.begin(), image.end());
    file.fault.cut_off_first = cut_off;
    service_.SetFile("/firmware/qz3-1.0.3.bin", file);
    service_.ClearRequests();
    const FirmwareCheckResult result = Check();
    EXPECT_EQ(result.failure(), cut_off < 2 ? kOffered : ErrorKind::kFirmwareDownloadFailed)
        << cut_off;
    // Counts GETs the service recorded since ClearRequests on this pass.
    EXPECT_EQ(Count("GET"), cut_off == 0 ? 1u : 2u) << cut_off;
  }
}

TEST(FirmwareCheckHttps, ServiceAndImageOverTls) {
  TempDir dir;
  sim::UpdateService service;
  StartService(service, true);
  service.OfferFirmware(sim::DemoFirmwareImage(300), "1.0.3", "d");
  const auto ca = dir.path() / "ca.pem";
  std::ofstream(ca) << service.authority_pem();
  update::UpdateSettings settings;
  settings.service_url = service.service_url();
  settings.http = TestHttp();
  settings.http.ca_file = ca.string();
  const FirmwareCheckResult result = update::RunFirmwareCheck(settings, "1.0", "1.0.2");
  EXPECT_EQ(result.failure(), kOffered);
  // result.url is the download URL from the answer, here also over TLS.
  EXPECT_TRUE(result.url.starts_with("https://127.0.0.1:")) << result.url;
}

// The worker thread as the window runs it: one check per connection, and results that arrive
// after their device went away are dropped.
class FirmwareWorkerTest : public FirmwareCheckTest {
 protected:
  // Turns the worker's callback into a future. A promise takes one value, so a second delivery
  // through it would throw.
  struct Delivery {
    std::promise<std::pair<uint64_t, FirmwareCheckResult>> promise;
    update::FirmwareCheck::Deliver Callback() {
      return [this](uint64_t connection, FirmwareCheckResult result) {
        promise.set_value({connection, std::move(result)});
      };
    }
    std::pair<uint64_t, FirmwareCheckResult> Wait() {
      auto future = promise.get_future();
      EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      return future.get();
    }
  };
  // The same versions Check uses by default, as the device the window would pass.
  static protocol::DeviceInfo Device() {
    protocol::DeviceInfo info;
    info.firmwareVersion = "1.0.2";
    info.hardwareVersion = "1.0";
    return info;
  }
  const protocol::DeviceInfo device_ = Device();
};

TEST_F(FirmwareWorkerTest, OneCheckPerConnectionAndLatePackagesAreDropped) {
  Offer(sim::DemoFirmwareImage(256));
  update::FirmwareCheck check(Settings());
  FirmwareOffer offer;

  // A device is connected; its check delivers while it is still there.
  uint64_t connection = offer.NewConnection();
  Delivery first;
  ASSERT_TRUE(check.Start(device_, connection, first.Callback()));
  // A check already started for a connection is not started again, and the empty callback is never
  // called.
  EXPECT_FALSE(check.Start(device_, connection, {})) << "a second NotifyCpSerial";
  auto [first_connection, first_result] = first.Wait();
  EXPECT_TRUE(offer.Accept(first_connection, std::move(first_result)));
  EXPECT_EQ(offer.button(), (UpdateButtonState{kCaptionUpdate, true}));

  // Removed and plugged in again: a new check may run. Its result arrives only after the
  // device has been removed once more, and is dropped.
  check.Reset();
  // The new connection already clears the button before its check runs.
  connection = offer.NewConnection();
  EXPECT_EQ(offer.button(), kNoUpdate);
  Delivery second;
  ASSERT_TRUE(check.Start(device_, connection, second.Callback()));
  auto [late_connection, late_result] = second.Wait();
  EXPECT_EQ(late_result.failure(), kOffered);
  // Reset and the next NewConnection come before Accept, so the late result still names the old
  // connection and is refused.
  check.Reset();
  offer.NewConnection();
  EXPECT_FALSE(offer.Accept(late_connection, std::move(late_result)));
  EXPECT_EQ(offer.button(), kNoUpdate);
  EXPECT_EQ(offer.package(), nullptr);
  // One POST per started check; the refused Start sent none.
  EXPECT_EQ(Count("POST"), 2u);
}

TEST_F(FirmwareWorkerTest, AStalledCheckIsStoppedAndNeverDelivers) {
  service_.SetServiceFault(Stall());
  auto settings = Settings();
  // Both timeouts are raised to five minutes so that only Reset or the destructor can end the
  // check within the test.
  settings.http.total_timeout = std::chrono::minutes(5);
  settings.http.stall_timeout = std::chrono::minutes(5);
  std::atomic<int> deliveries = 0;
  const auto count = [&](uint64_t, FirmwareCheckResult) { ++deliveries; };
  // Polls for up to 3000 × 10 ms = 30 s until the POST reaches the stalled service, so Reset lands
  // while the check is mid-request.
  const auto wait_for_request = [&] {
    for (int i = 0; i < 3000 && Count("POST") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(Count("POST"), 0u);
  };
  {
    // The device goes away while its check waits for the service: the window does not wait,
    // and the check ends without a result.
    update::FirmwareCheck check(settings);
    ASSERT_TRUE(check.Start(device_, 1, count));
    wait_for_request();
    // Reset returns at once with no check running, without waiting for the stalled request.
    check.Reset();
    EXPECT_FALSE(check.running());
    // Cleared so the second wait sees the new check's POST, not the first one's.
    service_.ClearRequests();
    ASSERT_TRUE(check.Start(device_, 2, count));
    wait_for_request();
  }  // the window closes: the destructor stops the check and waits for its thread
  // Neither stopped check called its callback.
  EXPECT_EQ(deliveries.load(), 0);
}

}  // namespace
}  // namespace qz3::test
