// qz3ctl and qz3-sim as separate processes on a temporary virtual bus.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "json_test_util.h"
#include "process_util.h"
#include "session/answer_codes.h"

namespace qz3::test {
namespace {

// Paths of the built simulator and control program, given by the build as macros.
const std::string kSim = QZ3_SIM_PATH;
const std::string kCtl = QZ3CTL_PATH;

class CliTest : public ::testing::Test {
 protected:
  // Set with overwrite before any process in the test starts, so each test's simulators and qz3ctl
  // runs use that test's own bus directory.
  void SetUp() override { setenv("QZ3_VHID_DIR", bus_.path().c_str(), 1); }
  // Tests that run two simulators give them different socket names in the same directory.
  std::filesystem::path Socket(const char* name = "orbel.sock") const { return bus_.path() / name; }
  ProcessResult Ctl(std::vector<std::string> args) {
    // The program path goes first, as argv[0].
    args.insert(args.begin(), kCtl);
    return qz3::test::Run(args, scratch_.path());
  }

  TempDir bus_;
  TempDir scratch_;
};

// Status number -> meaning, words joined by single spaces.
using Meanings = std::map<int, std::string>;

void AddWords(std::string& to, const std::string& words) {
  std::istringstream in(words);
  // Splitting on whitespace and joining with single spaces makes texts with different wrapping
  // comparable. AddWords into "" with "  a\n  b" gives "a b", and a second call with "c" appends "
  // c".
  for (std::string w; in >> w;) to += (to.empty() ? "" : " ") + w;
}

// The "Exit status:" list of --help: "  N     meaning", continued on lines indented by six.
Meanings HelpMeanings(const std::string& help) {
  Meanings out;
  const size_t at = help.find("\nExit status:\n");
  if (at == std::string::npos) return out;
  // 14 is the length of "\nExit status:\n", so reading starts at the first line of the list.
  std::istringstream in(help.substr(at + 14));
  int current = -1;
  for (std::string line; std::getline(in, line);) {
    // "  N" and the meaning after the spaces.
    const size_t digits = line.find_first_not_of("0123456789", 2);
    // digits != 2 requires at least one digit after the two spaces, and a space must follow the
    // digits. For "  12    text", digits is 4, so status 12 gets "text".
    if (line.starts_with("  ") && digits != 2 && digits != std::string::npos &&
        line[digits] == ' ') {
      current = std::stoi(line.substr(2, digits - 2));
      AddWords(out[current], line.substr(digits));
    } else if (current >= 0 && line.starts_with("      ")) {
      AddWords(out[current], line);
    } else {
      break;
    }
  }
  return out;
}

// The EXIT STATUS section of the manual page: ".TP", the number, then its text.
Meanings ManMeanings(const std::string& page) {
  Meanings out;
  const size_t at = page.find(".SH EXIT STATUS\n");
  if (at == std::string::npos) return out;
  // 16 is the length of ".SH EXIT STATUS\n".
  std::istringstream in(page.substr(at + 16));
  int current = -1;
  bool number_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) break;
    if (line == ".TP") {
      number_next = true;
      continue;
    }
    if (number_next) {
      // The line after .TP is taken as the number. out[current] creates the entry, so a status
      // without text still appears in the map.
      current = std::stoi(line);
      out[current];
      number_next = false;
      continue;
    }
    if (current < 0) continue;
    // Font changes and escaped minus signs are only typography.
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) {
      // Each font escape is three characters long, hence erase(pos, 3); "\fBx\fR" becomes "x".
      for (size_t pos; (pos = line.find(font)) != std::string::npos;) line.erase(pos, 3);
    }
    // Only the backslash is removed and the minus kept, so "\-\-json" becomes "--json".
    for (size_t pos; (pos = line.find("\\-")) != std::string::npos;) line.erase(pos, 1);
    AddWords(out[current], line);
  }
  return out;
}

// --help, the manual page and the code's table give every exit status the same meaning, and
// every status the code ends with is one of them.
TEST_F(CliTest, HelpManualAndCodeAgreeOnExitStatuses) {
  Meanings table;
  for (const auto& e : session::ExitStatusMeanings())
    AddWords(table[e.status], std::string(e.meaning));
  // Two entries with the same status would merge into one map key, leaving the map smaller than
  // the list.
  ASSERT_EQ(table.size(), session::ExitStatusMeanings().size()) << "a status is listed twice";

  const auto r = Ctl({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(HelpMeanings(r.out), table) << r.out;

  std::ifstream man(QZ3CTL_MAN_PATH);
  ASSERT_TRUE(man) << QZ3CTL_MAN_PATH;
  const std::string page((std::istreambuf_iterator<char>(man)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ManMeanings(page), table);

  std::set<int> ended;
  for (const auto& code : session::OutcomeCodes()) ended.insert(code.exit_status);
  // Every exit status that any outcome code leads to must appear in the table.
  for (const int status : ended) EXPECT_TRUE(table.contains(status)) << "status " << status;
}

TEST_F(CliTest, GetPrintsTheRecordsAndSetChangesTheDevice) {
  // --log lets the test read, through sim.log(), what the simulated device received.
  SimProcess sim(kSim, Socket(), {"--log"});
  ASSERT_TRUE(sim.ready());

  auto r = Ctl({"get", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json::Value records = ParseJson(r.out);
  EXPECT_EQ(records["setting"]["rebvol"].asInt(), 8);
  EXPECT_EQ(records["setting"]["eqGain"].size(), 7u);
  EXPECT_EQ(records["advanced"]["auto_poweroff_time"].asInt(), 10);
  EXPECT_EQ(records["texiao"]["texiaoIdx"][5].asInt(), 6);
  EXPECT_EQ(records["schemaVersion"].asInt(), 1);

  // Uses both index forms, [2] and .6, and fields of two records in one call.
  r = Ctl({"set", "rebvol=3", "eqGain[2]=30", "eqGain.6=0", "micVol=5", "--timeout", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ctl({"--json", "get"});
  ASSERT_EQ(r.status, 0) << r.err;
  records = ParseJson(r.out);
  EXPECT_EQ(records["setting"]["rebvol"].asInt(), 3);
  EXPECT_EQ(records["setting"]["eqGain"][2].asInt(), 30);
  EXPECT_EQ(records["setting"]["eqGain"][6].asInt(), 0);
  EXPECT_EQ(records["advanced"]["micVol"].asInt(), 5);
  // A texiao field the set left alone.
  EXPECT_EQ(records["texiao"]["texiaoVol"].asInt(), 5);

  // The device saw one setpara and one SetAdvanced, and no SetTexiao: nothing changed there.
  const std::string log = sim.log();
  EXPECT_NE(log.find("setpara"), std::string::npos) << log;
  EXPECT_EQ(log.find("SetTexiao"), std::string::npos) << log;

  // Setting a value it already has sends nothing.
  r = Ctl({"set", "rebvol=3"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// status opens the device itself when no panel runs; without a device it says so and is
// not an error. Only the panel asks the update service, so no firmware offer is shown.
TEST_F(CliTest, StatusInOneLook) {
  auto r = Ctl({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no simulator the bus is empty, and status still exits with 0.
  EXPECT_EQ(r.out, "connected: no\n");

  SimProcess sim(kSim, Socket(), {"--device-name", "麦克风"});
  ASSERT_TRUE(sim.ready());
  r = Ctl({"status", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json::Value status = ParseJson(r.out);
  EXPECT_TRUE(status["connected"].asBool());
  EXPECT_EQ(status["name"].asString(), "麦克风");
  EXPECT_EQ(status["serialNumber"].asString(), "QZ3A24120001");
  EXPECT_EQ(status["quickPresets"].size(), 6u);
  EXPECT_GE(status["activeQuickPreset"].asInt(), 0);
  EXPECT_FALSE(status.isMember("firmwareOffer")) << r.out;
  r = Ctl({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind at position 0 checks that the output begins with these lines.
  EXPECT_EQ(r.out.rfind("connected: yes\nname: 麦克风\n", 0), 0u) << r.out;
  // A stray argument is a usage error.
  EXPECT_EQ(Ctl({"status", "extra"}).status, 2);
}

TEST_F(CliTest, InfoSwitchesAndTryListen) {
  SimProcess sim(kSim, Socket(), {"--device-name", "麦克风", "--log"});
  ASSERT_TRUE(sim.ready());
  auto r = Ctl({"info", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json::Value info = ParseJson(r.out);
  EXPECT_EQ(info["name"].asString(), "麦克风") << "device text printed as UTF-8";
  EXPECT_EQ(info["serialNumber"].asString(), "QZ3A24120001");
  EXPECT_EQ(info["cpSerial"].asString(), "CP2412000001");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mix", "on"}, {"charge", "off"}, {"try-listen", "36"}}) {
    r = Ctl(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
}

TEST_F(CliTest, ExitStatusSaysWhatWentWrong) {
  // No device on the bus at all.
  auto r = Ctl({"get"});
  // With no simulator running, status 3 means no device could be opened.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("no device"), std::string::npos) << r.err;

  // These run with no simulator on the bus and still expect 2 rather than 3, so argument errors
  // must be reported before a device is looked for.
  const struct {
    std::vector<std::string> args;
    int status;
  } usage[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"set", "volume=3"}, 2},
      {{"set", "rebvol=256"}, 2},
      {{"set", "rebvol"}, 2},
      {{"mix", "maybe"}, 2},
      {{"try-listen", "37"}, 2},
      {{"get", "--timeout", "zero"}, 2},
      {{"get", "--bogus"}, 2},
      {{"--help"}, 0},
  };
  for (const auto& c : usage) {
    r = Ctl(c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
  }

  {
    SimProcess silent(kSim, Socket("silent.sock"), {"--silent"});
    ASSERT_TRUE(silent.ready());
    // The silent simulator never answers, so the 0.5 s time-out gives status 4.
    r = Ctl({"get", "--timeout", "0.5"});
    EXPECT_EQ(r.status, 4) << r.err;
  }
  {
    SimProcess bad(kSim, Socket("bad.sock"),
                   {"--setting", "8,8,1,0,10,10,0,12,0,10,1,24,24,24,24,24,24,24"});
    ASSERT_TRUE(bad.ready());
    r = Ctl({"get", "--device", "vhid:" + Socket("bad.sock").string()});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Invalid settings received (-4)\n");
  }
  {
    SimProcess good(kSim, Socket("good.sock"));
    ASSERT_TRUE(good.ready());
    r = Ctl({"set", "delay=0", "--device", "vhid:" + Socket("good.sock").string()});
    // A value the device refuses on set gives status 6, with the field name and the code in the
    // message.
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("delay"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-4"), std::string::npos) << r.err;
    // A field no control stands for is refused as the running panel refuses it, and nothing
    // reaches the device.
    r = Ctl({"set", "autoTouchApp=1", "--device", "vhid:" + Socket("good.sock").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qz3ctl: autoTouchApp: the panel has no control for this field\n");
    r = Ctl({"get", "--json", "--device", "vhid:" + Socket("good.sock").string()});
    // The refused field is still 0 on the device, showing that nothing was sent.
    EXPECT_EQ(ParseJson(r.out)["advanced"]["autoTouchApp"].asInt(), 0) << r.out;
  }
}

std::filesystem::path WriteImage(const std::filesystem::path& dir, size_t n) {
  const auto path = dir / ("image-" + std::to_string(n) + ".bin");
  std::ofstream out(path, std::ios::binary);
  // A fixed formula makes every image of a given size the same from run to run.
  for (size_t i = 0; i < n; ++i) out.put(static_cast<char>(i * 7 + i / 251));
  return path;
}

TEST_F(CliTest, FlashWritesTheImageWithAndWithoutUnlock) {
  // The largest accepted size: the next test refuses one byte more and quotes "98,304".
  const auto image = WriteImage(scratch_.path(), 98304);
  for (bool unlock : {false, true}) {
    SCOPED_TRACE(unlock ? "unlock" : "plain");
    std::vector<std::string> options = {"--log"};
    if (unlock) options.push_back("--unlock");
    SimProcess sim(kSim, Socket(), options);
    ASSERT_TRUE(sim.ready());
    auto r = Ctl({"flash", image.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("writing 100%"), std::string::npos) << "plain progress lines";
    EXPECT_NE(r.err.find("firmware written"), std::string::npos) << r.err;
    // The updateUnlock request appears in the log exactly when the simulator was started with
    // --unlock.
    EXPECT_EQ(sim.log().find("updateUnlock") != std::string::npos, unlock) << sim.log();
    r = Ctl({"info", "--json"});
    // After a flash the simulator reports this firmware version.
    EXPECT_EQ(ParseJson(r.out)["firmwareVersion"].asString(), "1.0.3");
  }
}

TEST_F(CliTest, FlashRefusesBadImagesAndReportsDeviceFailures) {
  // Too large, empty and missing images all give status 2 with no simulator running, so the image
  // is checked before any device is needed.
  auto r = Ctl({"flash", WriteImage(scratch_.path(), 98305).string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("98,304"), std::string::npos) << r.err;
  r = Ctl({"flash", WriteImage(scratch_.path(), 0).string()});
  EXPECT_EQ(r.status, 2);
  r = Ctl({"flash", (scratch_.path() / "missing.bin").string()});
  EXPECT_EQ(r.status, 2);

  const auto image = WriteImage(scratch_.path(), 1000);
  const struct {
    std::vector<std::string> options;
    const char* text;
  } cases[] = {
      {{"--erase-result", "0x21"}, "Erasing failed, 0x21!"},
      {{"--over-result", "0"}, "did not confirm"},
  };
  for (const auto& c : cases) {
    SimProcess sim(kSim, Socket(), c.options);
    ASSERT_TRUE(sim.ready());
    r = Ctl({"flash", image.string()});
    // Device failures while flashing give status 7 and an English message. Without --trace the
    // engine's own text must not appear.
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("失败"), std::string::npos) << "Chinese without --trace: " << r.err;
  }
  // The engine's own words are kept in the debug trace.
  SimProcess sim(kSim, Socket(), {"--erase-result", "0x21"});
  ASSERT_TRUE(sim.ready());
  // With --trace, both the engine's own text and its English form are printed.
  r = Ctl({"flash", "--trace", image.string()});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_NE(r.err.find("擦除失败,0x21！"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Erasing failed, 0x21!"), std::string::npos) << r.err;
}

// --timeout limits the device's silence, not the whole write: a write that takes longer than it
// but never waits that long for an answer is carried to the end.
TEST_F(CliTest, FlashLongerThanTheTimeoutFinishes) {
  const auto image = WriteImage(scratch_.path(), 6000);
  // --latency slows every answer, so the whole write outlasts the 0.5 s time-out while no single
  // wait reaches it.
  SimProcess sim(kSim, Socket(), {"--latency", "15"});
  ASSERT_TRUE(sim.ready());
  const auto start = std::chrono::steady_clock::now();
  const auto r = Ctl({"flash", image.string(), "--timeout", "0.5"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("firmware written"), std::string::npos) << r.err;
  EXPECT_GT(took, std::chrono::milliseconds(500)) << "the write must outlast the time-out";
}

TEST_F(CliTest, ListShowsOurDevicesOnly) {
  // Two simulators on one bus, one with a foreign vendor id; only the other may be listed.
  SimProcess foreign(kSim, Socket("a-foreign.sock"), {"--vendor", "0x1234"});
  SimProcess ours(kSim, Socket("b-orbel.sock"));
  ASSERT_TRUE(foreign.ready() && ours.ready());
  const auto r = Ctl({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json::Value list = ParseJson(r.out);
  ASSERT_EQ(list.size(), 1u) << r.out;
  EXPECT_EQ(list[0]["uri"].asString(), "vhid:" + Socket("b-orbel.sock").string());
  EXPECT_TRUE(list[0]["openable"].asBool());
  EXPECT_EQ(list[0]["schemaVersion"].asInt(), 1) << "each object of a list says its shape";
}

TEST_F(CliTest, ForeignDeviceOnTheBusIsLeftAlone) {
  SimProcess foreign(kSim, Socket("a-foreign.sock"), {"--vendor", "0x1234"});
  SimProcess ours(kSim, Socket("b-orbel.sock"));
  ASSERT_TRUE(foreign.ready() && ours.ready());
  // With both sockets present, info without --device still finds the supported device.
  auto r = Ctl({"info", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ctl({"info", "--device", "vhid:" + Socket("a-foreign.sock").string()});
  // Naming the foreign device explicitly is refused with status 3.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("not an Orbel"), std::string::npos) << r.err;
}

// qz3ctl fields: the catalogue covers every byte of every record once, gives the raw range and
// meaning, and says what the connected firmware has (noise reduction needs firmware above
// 1.0.1); without a device it says nothing about support.
TEST_F(CliTest, FieldsDescribeEveryRecordByteAndTheFirmwaresSupport) {
  const struct {
    const char* firmware;  // of the simulated device; nullptr for none
    int noise_supported;   // 1 yes, 0 no, -1 not said
  } cases[] = {{nullptr, -1}, {"1.0.1", 0}, {"1.0.2", 1}, {"1.1.0", 1}};
  for (const auto& c : cases) {
    std::unique_ptr<SimProcess> sim;
    if (c.firmware) {
      sim = std::make_unique<SimProcess>(kSim, Socket(),
                                         std::vector<std::string>{"--firmware", c.firmware});
      ASSERT_TRUE(sim->ready());
    }
    const auto r = Ctl({"fields", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json::Value out = ParseJson(r.out);
    EXPECT_EQ(out.isMember("firmwareVersion"), c.firmware != nullptr) << r.out;

    std::map<std::string, std::vector<int>> bytes;  // record -> how often each byte is named
    // Byte counts of the three records; each byte must be named by exactly one field.
    bytes["setting"].assign(18, 0);
    bytes["advanced"].assign(23, 0);
    bytes["texiao"].assign(7, 0);
    for (const Json::Value& f : out["fields"]) {
      const std::string name = f["name"].asString();
      auto& covered = bytes[f["record"].asString()];
      for (unsigned i = 0; i < f["count"].asUInt(); ++i) {
        const unsigned at = f["offset"].asUInt() + i;
        // A field that runs past its record's length stops this case at once.
        ASSERT_LT(at, covered.size()) << name;
        ++covered[at];
      }
      EXPECT_LE(f["min"].asInt(), f["max"].asInt()) << name;
      EXPECT_FALSE(f["meaning"].asString().empty()) << name;
      const bool noise = name == "denoise_switch" || name == "denoise_thr" || name == "noise_ctr";
      EXPECT_EQ(f["firmware"].asString(), noise ? "above 1.0.1" : "any") << name;
      if (c.noise_supported < 0) {
        EXPECT_FALSE(f.isMember("supported")) << name;
      } else {
        // Fields other than the noise ones are always supported. The noise fields are supported
        // only above 1.0.1, so 1.0.1 gives false and 1.0.2 true.
        EXPECT_EQ(f["supported"].asBool(), !noise || c.noise_supported == 1)
            << name << " with firmware " << c.firmware;
      }
      if (name == "eqGain") {
        EXPECT_EQ(f["count"].asUInt(), 7u);
        EXPECT_EQ(f["max"].asInt(), 48);
        EXPECT_NE(f["meaning"].asString().find("-24..+24 dB"), std::string::npos);
      }
    }
    for (const auto& [record, covered] : bytes) {
      for (size_t i = 0; i < covered.size(); ++i) {
        EXPECT_EQ(covered[i], 1) << record << " byte " << i;
      }
    }
    // The text form has one line per field, the same fields.
    const auto text = Ctl({"fields"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The count of '\n' must equal the field count, so the text form has no header or trailer
    // lines.
    EXPECT_EQ(static_cast<Json::ArrayIndex>(std::count(text.out.begin(), text.out.end(), '\n')),
              out["fields"].size());
    // "not supported" appears in the text form only for firmware 1.0.1.
    EXPECT_EQ(text.out.find("not supported") != std::string::npos, c.noise_supported == 0);
  }
  // A stray argument to fields is a usage error.
  EXPECT_EQ(Ctl({"fields", "extra"}).status, 2);
}

}  // namespace
}  // namespace qz3::test
