// The panel update notice: OrbelPanel.ini, the link file, what OK opens, and the check
// against the stand-in service.
#include "update/panel_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "update/firmware_check.h"
#include "update_test_support.h"

namespace qz3::test {
namespace {

// A newer panel announced: the check found nothing wrong.
constexpr ErrorKind kOffered = ErrorKind::kNone;
using update::PanelCheckResult;

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode writes "\r\n" exactly as given, which the CRLF cases rely on.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PanelSettingsFile, ReadsAsThePanelAlwaysDid) {
  const TempDir dir;
  const auto ini = dir.path() / "OrbelPanel.ini";
  const struct {
    const char* what;
    std::string content;
    std::string expected;
  } cases[] = {
      {"plain", "[Setting]\nlast_date=2024-3-5\n", "2024-3-5"},
      {"names in any case, blanks and CRLF", "[ setting ]\r\n  LAST_DATE = 2024-3-5 \r\n",
       "2024-3-5"},
      {"quoted", "[Setting]\nlast_date=\"2024-3-5\"\n", "2024-3-5"},
      {"no final line break", "[Setting]\nlast_date=2024-3-5", "2024-3-5"},
      {"first of two", "[Setting]\nlast_date=1\nlast_date=2\n", "1"},
      {"key in another section", "[Other]\nlast_date=2024-3-5\n[Setting]\n", "null"},
      {"no section", "last_date=2024-3-5\n", "null"},
      {"empty value", "[Setting]\nlast_date=\n", ""},
      {"a long value is cut", "[Setting]\nlast_date=" + std::string(600, '7') + "\n",
       std::string(511, '7')},
  };
  // A missing file yields the default.
  EXPECT_EQ(update::ReadProfileString(ini, "Setting", "last_date", "null"), "null") << "no file";
  for (const auto& c : cases) {
    WriteText(ini, c.content);
    EXPECT_EQ(update::ReadProfileString(ini, "Setting", "last_date", "null"), c.expected) << c.what;
  }
}

TEST(PanelSettingsFile, WritingKeepsEverythingElse) {
  const TempDir dir;
  const auto ini = dir.path() / "sub" / "OrbelPanel.ini";
  const struct {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no file, no folder", std::nullopt, "[Setting]\nlast_date=2024-3-5\n"},
      {"replaced in place, CRLF kept",
       "; panel\r\n[Setting]\r\nLast_Date = old\r\nother=1\r\n[More]\r\nx=2\r\n",
       "; panel\r\n[Setting]\r\nlast_date=2024-3-5\r\nother=1\r\n[More]\r\nx=2\r\n"},
      {"added at the end of its section", "[Setting]\nother=1\n\n[More]\nx=2\n",
       "[Setting]\nother=1\nlast_date=2024-3-5\n\n[More]\nx=2\n"},
      {"section added", "[More]\nx=2", "[More]\nx=2\n\n[Setting]\nlast_date=2024-3-5\n"},
  };
  for (const auto& c : cases) {
    // Each case starts from no folder at all.
    std::filesystem::remove_all(ini.parent_path());
    if (c.before) {
      std::filesystem::create_directories(ini.parent_path());
      WriteText(ini, *c.before);
    }
    ASSERT_TRUE(update::WriteProfileString(ini, "Setting", "last_date", "2024-3-5")) << c.what;
    EXPECT_EQ(ReadFile(ini), c.after) << c.what;
    // The write goes through a temporary file in the same folder, so only the settings file may
    // remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ini.parent_path()), {}), 1)
        << "no temporary file left: " << c.what;
  }
  // A value with a line break is refused, so it cannot add a line such as "b=c".
  EXPECT_FALSE(update::WriteProfileString(ini, "Setting", "last_date", "a\nb=c"));
  // Names asked for with blanks around them are the same names.
  ASSERT_TRUE(update::WriteProfileString(ini, " Other ", " key ", "v"));
  EXPECT_EQ(update::ReadProfileString(ini, " Other ", " key ", "none"), "v");
  EXPECT_EQ(update::ReadProfileString(ini, "other", "KEY", "none"), "v");
  // A folder that is a file cannot take the settings.
  WriteText(dir.path() / "file", "x");
  EXPECT_FALSE(update::WriteProfileString(dir.path() / "file" / "OrbelPanel.ini", "Setting",
                                          "last_date", "2024-3-5"));
}

// What writers killed before their rename left behind goes with the next write, and a FIFO in
// the file's place is read as no file instead of waited on.
TEST(PanelSettingsFile, LeftoversOfKilledWritersGoAndAFifoIsNotWaitedOn) {
  const TempDir dir;
  const auto ini = dir.path() / "OrbelPanel.ini";
  // Leftover temporary files are named "." + the file name + "." + six characters. Only those are
  // removed: the seven-character suffix and another file's leftover stay.
  for (const char* leftover : {".OrbelPanel.ini.a1B2c3", ".OrbelPanel.ini.zzzzzz"}) {
    WriteText(dir.path() / leftover, "[Setting]\nlast_date=half");
  }
  WriteText(dir.path() / ".OrbelPanel.ini.toolong", "kept: not a temporary name");
  WriteText(dir.path() / ".para.bin.a1B2c3", "kept: another file's");
  ASSERT_TRUE(update::WriteProfileString(ini, "Setting", "last_date", "2024-3-5"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".OrbelPanel.ini.toolong", ".para.bin.a1B2c3",
                                             "OrbelPanel.ini"}));

  const auto fifo = dir.path() / "fifo" / "OrbelPanel.ini";
  std::filesystem::create_directories(fifo.parent_path());
  // mkfifo returns 0 on success. Opening a FIFO for reading would block until a writer appears, so
  // the read must recognise it and return the default.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(update::ReadProfileString(fifo, "Setting", "last_date", "null"), "null");
}

TEST(PanelSettingsFile, DueUnlessTodayIsWrittenExactly) {
  // Month and day carry no leading zeros.
  EXPECT_EQ(update::DateText(2024, 3, 5), "2024-3-5");
  EXPECT_EQ(update::DateText(2024, 12, 31), "2024-12-31");
  const TempDir dir;
  const auto ini = dir.path() / "OrbelPanel.ini";
  const struct {
    std::optional<std::string> content;
    bool due;
  } cases[] = {
      {std::nullopt, true},
      {"[Setting]\nlast_date=2024-3-5\n", false},
      {"[Setting]\nlast_date=2024-03-05\n", true},
      {"[Setting]\nlast_date=2024-3-4\n", true},
      {"[Setting]\nlast_date=null\n", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(ini);
    if (c.content) WriteText(ini, *c.content);
    EXPECT_EQ(update::IsPanelCheckDue(ini, "2024-3-5"), c.due) << c.content.value_or("no file");
  }
}

TEST(PanelLink, ExtractLinkTakesWhatStandsInAngleBrackets) {
  const struct {
    std::string text, link;
  } cases[] = {
      {"<http://a/b>", "http://a/b"},
      {"see <http://a/b> or <http://c>", "http://a/b"},
      {"<http://a/b", ""},
      {"http://a/b>", "http://a/b"},
      {"no brackets", ""},
      {"<>", ""},
      {"\xD6\xD0<http://a>\xCE\xC4", "http://a"},
      {"<\xD6\xD0\xCE\xC4>", "\xD6\xD0\xCE\xC4"},
      {"\x81<http://a>", "http://a"},  // 0x81 with a byte that cannot follow it stands alone
  };
  for (const auto& c : cases) EXPECT_EQ(update::ExtractLink(c.text), c.link) << c.text;
}

TEST(PanelLink, OnlyWebUrlsAreOpened) {
  const std::string page = "http://www.example.invalid/Download";
  const struct {
    std::string link, page, opened;
  } cases[] = {
      {"http://a.example/x?y=1", page, "http://a.example/x?y=1"},
      {"HTTPS://a.example", page, "HTTPS://a.example"},
      {"", page, page},
      {"file:///etc/passwd", page, page},
      {"javascript:alert(1)", page, page},
      {"ftp://a.example/x", page, page},
      {"http://", page, page},
      {"http:///x", page, page},
      {"http://a.example/a b", page, page},
      {"http://a.example/\n", page, page},
      {"http://a.example/\xD6\xD0", page, page},
      {"/usr/bin/xterm", page, page},
      {"", "", ""},
      {"file:///x", "mailto:x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update::LinkToOpen(c.link, c.page), c.opened) << c.link;
}

class PanelCheckTest : public ServiceTest {
 protected:
  std::filesystem::path Ini() const { return dir_.path() / "OrbelPanel.ini"; }
  // Today is fixed at "2024-3-5" so the written date is predictable.
  PanelCheckResult Check() { return update::RunPanelCheck(Settings(), Ini(), "2024-3-5"); }

  // A newer panel "1.0.2" whose link file holds `link_file`; "filesize" as given or the
  // file's size.
  void Offer(const std::string& link_file, std::optional<uint64_t> filesize = {}) {
    sim::ServedFile file;
    file.body = link_file;
    file.content_type = "text/plain";
    service_.SetFile("/panel/link.txt", file);
    sim::ReleaseOffer offer;
    offer.software_version = "1.0.2";
    offer.url_path = "/panel/link.txt";
    offer.filesize = filesize;
    // The offer points at the served link file. `filesize` left unset lets the service report the
    // file's real size.
    service_.SetRelease(std::string(update::kPanelReleaseType), offer);
  }
};

TEST_F(PanelCheckTest, TheRequestIsTheFixedBody) {
  Check();
  const auto requests = service_.requests();
  ASSERT_FALSE(requests.empty());
  // The body is compared byte for byte, spacing included.
  EXPECT_EQ(requests[0].body,
            R"(json={"method" : "checkVersion", "parameters" : { "hardwareVersion":"1.0.0",)"
            R"("softwareVersion" : "1.0.1","type" : "panel-qz3-release"}})");
}

TEST_F(PanelCheckTest, ANewerPanelWritesTheDateAndOffersTheLink) {
  const std::string page = "http://www.example.invalid/Download";
  const std::string link = "http://127.0.0.1:1/panel-1.0.2.exe";
  std::string padded = "<" + link + ">";
  // Pads the link file to exactly 1023 bytes, the largest size that is still fetched. At a
  // filesize of 1024 the download page is used and nothing is fetched.
  padded += std::string(1023 - padded.size(), ' ');
  const struct {
    const char* what;
    std::string file;
    std::optional<uint64_t> filesize;
    std::string link;  // as extracted
    size_t gets;       // link file fetches
  } cases[] = {
      {"link file of 1023 bytes", padded, {}, link, 1},
      {"filesize 1024: the download page, nothing fetched", "<" + link + ">", 1024, page, 0},
      {"link file one byte short", "<" + link + ">", link.size() + 3, "", 1},
      {"longer link file: only filesize bytes", "<" + link + "> and <http://x>", link.size() + 2,
       link, 1},
      {"cut before its closing bracket", "<" + link + ">", link.size() + 1, "", 1},
      {"no closing bracket", "<" + link, {}, "", 1},
      {"no opening bracket", link + ">", {}, link, 1},
      {"zero byte before the link", std::string("\0<", 2) + link + ">", {}, "", 1},
      {"not a web link", "<file:///etc/passwd>", {}, "file:///etc/passwd", 1},
      {"filesize 0", "<" + link + ">", 0, "", 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Ini());
    service_.ClearRequests();
    Offer(c.file, c.filesize);
    const PanelCheckResult r = Check();
    ASSERT_EQ(r.failure(), kOffered) << c.what;
    EXPECT_EQ(r.link, c.link) << c.what;
    // `open_url` is the link only if it passes IsWebUrl, otherwise the download page.
    EXPECT_EQ(r.open_url, update::IsWebUrl(c.link) ? c.link : page) << c.what;
    EXPECT_EQ(r.prompt,
              "    Orbel面板有更新的版本(1.0.2)，请到Velmar官网（www.example.invalid）下载，"
              "或找Velmar售后获取。\n    是否去官网下载？")
        << c.what;
    // The date is written whenever a newer panel is offered, whatever the link file held.
    EXPECT_TRUE(r.date_written) << c.what;
    EXPECT_EQ(ReadFile(Ini()), "[Setting]\nlast_date=2024-3-5\n") << c.what;
    EXPECT_EQ(Count("GET"), c.gets) << c.what;
    // The same day the window does not ask again.
    EXPECT_FALSE(update::IsPanelCheckDue(Ini(), "2024-3-5")) << c.what;
  }
}

TEST_F(PanelCheckTest, NothingIsWrittenUnlessANewerPanelIsAnnounced) {
  const struct {
    const char* what;
    std::function<void()> setup;
    ErrorKind outcome;
  } cases[] = {
      {"nothing new", [] {}, ErrorKind::kCheckNothingNew},
      {"service stalls", [this] { service_.SetServiceFault(Stall()); },
       ErrorKind::kCheckRequestFailed},
      {"not JSON",
       [this] {
         sim::ReleaseOffer o;
         o.raw_answer = "busy";
         service_.SetRelease(std::string(update::kPanelReleaseType), o);
       },
       ErrorKind::kCheckAnswerNotJson},
      {"version a number",
       [this] {
         sim::ReleaseOffer o;
         o.raw_answer = R"({"status":"112304","softwareVersion":102})";
         service_.SetRelease(std::string(update::kPanelReleaseType), o);
       },
       ErrorKind::kCheckAnswerWrongType},
  };
  // Yesterday's date is written first, so any write would show up as a changed file.
  WriteText(Ini(), "[Setting]\nlast_date=2024-3-4\n");
  for (const auto& c : cases) {
    // Each case starts from no release and no fault, undoing the previous case's setup.
    service_.RemoveRelease(std::string(update::kPanelReleaseType));
    service_.SetServiceFault({});
    c.setup();
    auto settings = Settings();
    if (c.outcome == ErrorKind::kCheckRequestFailed) {
      // The stalled service never answers, so a 300 ms total timeout keeps the case short.
      settings.http.total_timeout = std::chrono::milliseconds(300);
    }
    const PanelCheckResult r = update::RunPanelCheck(settings, Ini(), "2024-3-5");
    EXPECT_EQ(r.failure(), c.outcome) << c.what;
    EXPECT_EQ(ReadFile(Ini()), "[Setting]\nlast_date=2024-3-4\n") << c.what;
    // Without a written date the check stays due for later the same day.
    EXPECT_TRUE(update::IsPanelCheckDue(Ini(), "2024-3-5")) << "asked again: " << c.what;
  }
}

TEST_F(PanelCheckTest, AnUnwritableSettingsFileDoesNotStopThePrompt) {
  Offer("<http://127.0.0.1:1/x>");
  WriteText(dir_.path() / "file", "x");
  const PanelCheckResult r =
      update::RunPanelCheck(Settings(), dir_.path() / "file" / "OrbelPanel.ini", "2024-3-5");
  EXPECT_EQ(r.failure(), kOffered);
  // The failed write is reported through `date_written`, while the prompt and the link still come
  // through.
  EXPECT_FALSE(r.date_written);
  EXPECT_EQ(r.open_url, "http://127.0.0.1:1/x");
}

TEST_F(PanelCheckTest, TheWorkerRunsTheCheckOnce) {
  Offer("<http://127.0.0.1:1/x>");
  update::PanelCheck check(Settings(), Ini());
  std::promise<PanelCheckResult> delivered;
  // The callback hands the result over through a promise. The first Start is accepted, and a
  // second Start is refused even while the first is still running.
  ASSERT_TRUE(check.Start([&](PanelCheckResult r) { delivered.set_value(std::move(r)); }));
  EXPECT_FALSE(check.Start({}));
  auto future = delivered.get_future();
  // The wait is bounded at 30 seconds so a worker that never calls back fails the test instead of
  // hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const PanelCheckResult r = future.get();
  EXPECT_EQ(r.failure(), kOffered);
  EXPECT_EQ(r.open_url, "http://127.0.0.1:1/x");
  // The worker dates the check with TodayText() rather than a fixed date.
  EXPECT_EQ(update::ReadProfileString(Ini(), "Setting", "last_date", "null"), update::TodayText());
  // One check sends exactly one POST.
  EXPECT_EQ(Count("POST"), 1u);
}

}  // namespace
}  // namespace qz3::test
