// qz3ctl's preset, quick preset and pad commands, run as separate processes against qz3-sim on
// a temporary bus, with para.bin in a temporary panel folder.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <fstream>

#include "../json_test_util.h"
#include "../process_util.h"
#include "presets/preset_file.h"
#include "text/gbk.h"

namespace qz3::test {
namespace {

using presets::PresetEntry;

// Paths of the simulator and the command-line tool, provided by the build as macros.
const std::string kSim = QZ3_SIM_PATH;
const std::string kCtl = QZ3CTL_PATH;

// The same 18 bytes as built-in row 10, 唱歌1, so a user preset with these settings can be told
// apart from the built-in one only by its name or index.
const protocol::SettingRecord kSinging1 = {13, 13, 1,  10, 10, 10, 0,  9,  2,
                                           20, 1,  37, 37, 35, 32, 31, 27, 24};
// Values chosen to differ from kSinging1 in most fields, so applying or saving the wrong record
// shows up in the read-back.
const protocol::SettingRecord kCustom = {3, 4, 5, 6, 7, 8, 1, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

std::string Gbk(const std::string& utf8) {
  // value() throws if the text has no GBK form, which fails the test at once instead of encoding a
  // bad name.
  return text::Utf8ToGbk(utf8).value();
}

// Builds the 100-byte record form through the library itself, so the tests compare the tool's
// files with what the library would write.
PresetEntry Entry(const std::string& utf8_name, protocol::SettingRecord s = kSinging1) {
  return presets::MakePresetEntry(s, Gbk(utf8_name));
}

std::vector<uint8_t> Encode(const std::vector<PresetEntry>& entries) {
  return presets::EncodeParaFile(entries);
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // trunc makes each call replace the whole file instead of leaving old bytes after a shorter
  // write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string s = ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Produces "13,13,1,...", the form the simulator's --setting option takes and the last column of
// the plain preset list.
std::string SettingList(const protocol::SettingRecord& s) {
  std::string out;
  for (uint8_t b : s) out += (out.empty() ? "" : ",") + std::to_string(b);
  return out;
}

// Counts occurrences, including overlapping ones, because each search resumes one byte after the
// previous match.
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Each test gets its own bus folder (where the simulator's socket lives), its own panel home
// holding para.bin, and a scratch working folder, so tests do not see each other's files.
class PresetCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ3_VHID_DIR", bus_.path().c_str(), 1);
    setenv("QZ3_PANEL_HOME", home_.path().c_str(), 1);
  }
  // Only QZ3_PANEL_HOME is cleared; QZ3_VHID_DIR stays set until the next SetUp overwrites it.
  void TearDown() override { unsetenv("QZ3_PANEL_HOME"); }
  std::filesystem::path Socket() const { return bus_.path() / "orbel.sock"; }
  std::filesystem::path Para() const { return home_.path() / "para.bin"; }
  ProcessResult Ctl(std::vector<std::string> args) {
    // args is taken by value, so the tool's path can be put in front as the program to run.
    args.insert(args.begin(), kCtl);
    return qz3::test::Run(args, scratch_.path());
  }
  // The user presets para.bin holds now, names in UTF-8.
  std::vector<std::string> UserNames() const {
    std::vector<std::string> names;
    for (const PresetEntry& e : presets::ReadParaFile(Para()).entries) {
      names.push_back(text::GbkToUtf8(e.NameBytes()));
    }
    return names;
  }

  TempDir bus_;
  TempDir home_;
  TempDir scratch_;
};

// No simulator is started: listing must work from the built-in table and para.bin alone.
TEST_F(PresetCliTest, ListShowsBuiltinsThenUserPresetsWithoutADevice) {
  WriteBytes(Para(), Encode({Entry("我的", kCustom)}));
  auto r = Ctl({"preset", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json::Value list = ParseJson(r.out);
  // 73 built-ins plus one user preset; user presets are numbered on from 73.
  ASSERT_EQ(list.size(), 74u);
  EXPECT_EQ(list[0]["name"].asString(), "变声1-1");
  const Json::Value& singing = list[10];
  EXPECT_EQ(singing["index"].asInt(), 10);
  EXPECT_EQ(singing["name"].asString(), "唱歌1");
  EXPECT_TRUE(singing["builtin"].asBool());
  EXPECT_EQ(singing["setting"]["rebvol"].asInt(), 13);
  EXPECT_EQ(singing["setting"]["toneCent"].asInt(), 20);
  ASSERT_EQ(singing["setting"]["eqGain"].size(), 7u);
  EXPECT_EQ(singing["setting"]["eqGain"][0].asInt(), 37);
  EXPECT_EQ(singing["setting"]["eqGain"][6].asInt(), 24);
  EXPECT_EQ(list[72]["name"].asString(), "慢歌6");
  EXPECT_EQ(list[73]["name"].asString(), "我的");
  EXPECT_FALSE(list[73]["builtin"].asBool());
  EXPECT_EQ(list[73]["setting"]["hpfCutoff"].asInt(), 7);

  r = Ctl({"preset", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The plain form prints one line per preset, so 74 newlines means 74 presets.
  EXPECT_EQ(Count(r.out, "\n"), 74u);
  EXPECT_NE(r.out.find("10\t唱歌1\tbuiltin\t" + SettingList(kSinging1) + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("73\t我的\tuser\t" + SettingList(kCustom) + "\n"), std::string::npos);

  // A damaged record is left out, and said so.
  std::vector<uint8_t> bytes = Encode({Entry("好"), Entry("坏")});
  // Records are 100 bytes each, so byte 199 is the last byte of the second record; the tool
  // numbers records from 1 and reports it as record 2.
  bytes[199] ^= 0xFF;
  WriteBytes(Para(), bytes);
  r = Ctl({"preset", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Still 74: the 73 built-ins plus the intact first record.
  EXPECT_EQ(ParseJson(r.out).size(), 74u);
  EXPECT_NE(r.err.find("record 2 ignored"), std::string::npos) << r.err;
}

TEST_F(PresetCliTest, SaveKeepsTheDeviceSettingUnderItsGbkName) {
  // The simulator reports kCustom as the device setting, so save must read the setting back from
  // the device.
  SimProcess sim(kSim, Socket(), {"--setting", SettingList(kCustom)});
  ASSERT_TRUE(sim.ready());
  auto r = Ctl({"preset", "save", "五个汉字呀"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The new preset is the first user preset, so its index is 73.
  EXPECT_NE(r.out.find("73"), std::string::npos) << r.out;
  auto contents = presets::ReadParaFile(Para());
  ASSERT_EQ(contents.entries.size(), 1u);
  EXPECT_EQ(contents.entries[0], Entry("五个汉字呀", kCustom));

  // The name rule, in GBK bytes; nothing is added.
  for (const std::string name : {"", "六个汉字呀呀", "abcdefghijk", "五个汉字呀a"}) {
    r = Ctl({"preset", "save", name});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find("a preset name has 1 to 10 GBK bytes"), std::string::npos) << r.err;
  }
  r = Ctl({"preset", "save", "😀"});
  EXPECT_EQ(r.status, 2) << "GBK has no emoji";
  // None of the refused names reached the file.
  EXPECT_EQ(UserNames(), std::vector<std::string>{"五个汉字呀"});

  // A full list takes nothing more, and the file stays as it was.
  std::vector<PresetEntry> many(presets::kMaxUserPresets, Entry("满"));
  WriteBytes(Para(), Encode(many));
  r = Ctl({"preset", "save", "more"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the preset list is full (at most 127 presets of your own)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(presets::ReadParaFile(Para()).entries.size(), presets::kMaxUserPresets);
}

// The literal is split after \x07 because a hex escape would otherwise swallow the following b.
TEST_F(PresetCliTest, ControlCharactersAreShownEscapedAndRefusedInNewNames) {
  // A para.bin from elsewhere may hold anything in a name: the terminal gets escapes.
  WriteBytes(Para(), Encode({Entry("a\x1b]0;x\x07"
                                   "b"),
                             Entry("c\td")}));
  auto r = Ctl({"preset", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Control bytes appear in the plain list as \xNN escapes (a tab as \x09), so the list cannot
  // retitle or clear the terminal.
  EXPECT_NE(r.out.find("73\ta\\x1b]0;x\\x07b\tuser\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("74\tc\\x09d\tuser\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x07", 2)), std::string::npos);
  // JSON carries the name itself, escaped the JSON way.
  r = Ctl({"preset", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ParseJson(r.out)[73]["name"].asString(),
            "a\x1b]0;x\x07"
            "b");

  // Saving refuses such a name before anything is asked of the device (there is none).
  for (const std::string& name :
       {std::string("x\x1b[2J"), std::string("tab\there"), std::string("\x7f")}) {
    // No simulator is running, so exit 2 with this message shows the name is checked before any
    // device connection is tried.
    r = Ctl({"preset", "save", name});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("a preset name cannot hold control characters: "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "the refusal shows escapes too";
  }
  // The two presets written at the start are all the file holds, so none of the refused saves
  // added a record.
  EXPECT_EQ(UserNames().size(), 2u);
}

TEST_F(PresetCliTest, ApplySendsThePresetAndRefusesInvalidSettings) {
  protocol::SettingRecord broken = kSinging1;
  // A delay of 0 makes the record fail validation, which the tool must notice before sending it.
  broken[protocol::setting::delay] = 0;
  WriteBytes(Para(), Encode({Entry("坏的", broken), Entry("唱歌1", kCustom)}));
  SimProcess sim(kSim, Socket(), {"--log"});
  ASSERT_TRUE(sim.ready());

  // The name matches built-in row 10 and user index 74; the lower index is used and both indices
  // are reported on stderr.
  auto r = Ctl({"preset", "apply", "唱歌1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two presets share the name: the first, built-in one is used, and the user is told.
  EXPECT_NE(r.err.find("10, 74"), std::string::npos) << r.err;
  r = Ctl({"get", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json::Value setting = ParseJson(r.out)["setting"];
  EXPECT_EQ(setting["delay"].asInt(), 10);
  EXPECT_EQ(setting["eqGain"][0].asInt(), 37);

  // Giving the index selects the user copy, whose kCustom values are then visible in the
  // read-back.
  r = Ctl({"preset", "apply", "74"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ctl({"get", "--json"});
  setting = ParseJson(r.out)["setting"];
  EXPECT_EQ(setting["rebvol"].asInt(), 3);
  EXPECT_EQ(setting["eqGain"][6].asInt(), 7);
  // The simulator log has one setpara line per setting sent: one for each successful apply.
  EXPECT_EQ(Count(sim.log(), "setpara"), 2u);

  // Invalid settings never reach the device.
  r = Ctl({"preset", "apply", "坏的"});
  // Status 6 marks an invalid preset; the unchanged setpara count shows nothing was sent.
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("delay"), std::string::npos) << r.err;
  EXPECT_EQ(Count(sim.log(), "setpara"), 2u);

  // An unknown name, index 75 beyond the last (74), a missing or extra argument, and unknown or
  // missing subcommands are all usage errors, status 2.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"preset", "apply", "没有"},
                                               {"preset", "apply", "75"},
                                               {"preset", "apply"},
                                               {"preset", "apply", "1", "2"},
                                               {"preset", "frob"},
                                               {"preset"}}) {
    r = Ctl(args);
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
  }
}

TEST_F(PresetCliTest, DeleteTakesUserPresetsOnlyAndRemovesTheFileWithTheLast) {
  // The user presets take indices 73 to 76; 丙 appears twice on purpose.
  WriteBytes(Para(), Encode({Entry("甲"), Entry("乙"), Entry("丙"), Entry("丙")}));
  const std::string before = ReadFile(Para());
  const struct {
    const char* word;
    const char* says;
  } refused[] = {
      {"10", "built in"},       {"唱歌1", "built in"},
      {"丙", "give the index"},  // two presets have this name
      {"77", "0 to 76"},        {"丁", "no preset is named"},
  };
  // Each refusal must leave para.bin unchanged byte for byte.
  for (const auto& c : refused) {
    const auto r = Ctl({"preset", "delete", c.word});
    EXPECT_EQ(r.status, 2) << c.word;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.word << ": " << r.err;
    EXPECT_EQ(ReadFile(Para()), before) << c.word;
  }

  // Deleting 乙 at 74 moves the later presets down: 甲 73, 丙 74, 丙 75.
  auto r = Ctl({"preset", "delete", "乙"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"甲", "丙", "丙"}));
  // Index 75 is now the second 丙, so afterwards the name 丙 matches one preset.
  r = Ctl({"preset", "delete", "75"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ctl({"preset", "delete", "丙"});  // unique now
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(UserNames(), std::vector<std::string>{"甲"});
  r = Ctl({"preset", "delete", "73"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Removing the last user preset deletes para.bin instead of leaving it empty.
  EXPECT_FALSE(std::filesystem::exists(Para()));
}

TEST_F(PresetCliTest, ExportAndImportCarryPresetsBetweenPanels) {
  WriteBytes(Para(), Encode({Entry("甲", kCustom), Entry("乙")}));
  const auto exported = scratch_.path() / "share.bin";
  auto r = Ctl({"preset", "export", exported.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Export copies the panel's para.bin byte for byte.
  EXPECT_EQ(ReadFile(exported), ReadFile(Para()));

  // Another panel with one preset of its own imports the file and three bad records.
  TempDir other;
  // The rest of the test acts as another panel; TearDown clears the variable again.
  setenv("QZ3_PANEL_HOME", other.path().c_str(), 1);
  WriteBytes(other.path() / "para.bin", Encode({Entry("丙")}));
  protocol::SettingRecord broken = kSinging1;
  // Puts one equaliser gain out of range, so that record decodes but fails validation.
  broken[protocol::setting::eqGain + 2] = 49;
  std::vector<uint8_t> damaged = Encode({Entry("坏")});
  // Changing a byte the record layout ignores still breaks the record's check byte, so the record
  // counts as damaged.
  damaged[40] = 1;  // an ignored byte, but the check byte no longer matches
  std::vector<uint8_t> bytes = ReadBytes(exported);
  // The mixed file holds the two exported records followed by three bad ones: five in all,
  // numbered 1 to 5 in the messages.
  for (const auto& part : {damaged, Encode({Entry("越界", broken)}), Encode({Entry("")})}) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  const auto mixed = scratch_.path() / "mixed.bin";
  WriteBytes(mixed, bytes);
  r = Ctl({"preset", "import", mixed.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imported 2 of 5"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("record 3 of 5 skipped: damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("record 4 of 5 skipped: its settings are out of range (eqGain[2])"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("record 5 of 5 skipped: it has no name"), std::string::npos) << r.err;
  const auto contents = presets::ReadParaFile(other.path() / "para.bin");
  ASSERT_EQ(contents.entries.size(), 3u);
  // Imported presets are appended after the ones the panel already has.
  EXPECT_EQ(contents.entries[0], Entry("丙"));
  EXPECT_EQ(contents.entries[1], Entry("甲", kCustom));
  EXPECT_EQ(contents.entries[2], Entry("乙"));

  // Up to the limit of the list: one more fits, the other is reported.
  std::vector<PresetEntry> almost(presets::kMaxUserPresets - 1, Entry("满"));
  WriteBytes(other.path() / "para.bin", Encode(almost));
  r = Ctl({"preset", "import", exported.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("record 2 of 2 skipped: the preset list is full"), std::string::npos)
      << r.err;
  EXPECT_EQ(presets::ReadParaFile(other.path() / "para.bin").entries.back(), Entry("甲", kCustom));

  // Nothing importable: the file stays as it was.
  const std::string full = ReadFile(other.path() / "para.bin");
  r = Ctl({"preset", "import", exported.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(other.path() / "para.bin"), full);

  // A file whose length is no whole number of records is refused as a whole; a file that
  // cannot be read is exit 1, as the help says.
  WriteBytes(mixed, std::vector<uint8_t>(250, 0x12));
  r = Ctl({"preset", "import", mixed.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("100-byte records"), std::string::npos) << r.err;
  r = Ctl({"preset", "import", (scratch_.path() / "missing.bin").string()});
  EXPECT_EQ(r.status, 1);

  // Nothing to export.
  TempDir empty;
  // An empty panel folder has no para.bin, so export exits 1 and writes no file.
  setenv("QZ3_PANEL_HOME", empty.path().c_str(), 1);
  r = Ctl({"preset", "export", (scratch_.path() / "none.bin").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "none.bin"));
}

TEST_F(PresetCliTest, QuickPresetSelectAndReplace) {
  SimProcess sim(kSim, Socket(), {"--log"});
  ASSERT_TRUE(sim.ready());
  auto r = Ctl({"quick-preset", "select", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // As the panel does: the bring-up's parameters, the switch, and the quick preset's parameters
  // read back once the device took it.
  const std::string& log = sim.log();
  // Exactly one getpara before SetAdvanced and one after it, so a second parameter read would fail
  // the test.
  const size_t advanced = log.find("SetAdvanced");
  ASSERT_NE(advanced, std::string::npos) << log;
  EXPECT_EQ(Count(log.substr(0, advanced), "getpara"), 1u) << log;
  EXPECT_EQ(Count(log.substr(advanced), "getpara"), 1u) << log;
  r = Ctl({"get", "--json"});
  EXPECT_EQ(ParseJson(r.out)["advanced"]["effectState"].asInt(), 3);
  // The active slot again: nothing is sent.
  r = Ctl({"quick-preset", "select", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(sim.log(), "SetAdvanced"), 1u);

  // In the expected log line the record bytes are kSinging1 in hex (0x14 = 20, 0x25 = 37), and the
  // match stops before its last two bytes.
  r = Ctl({"quick-preset", "replace", "2", "唱歌1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Slot 2, record length 18, name length 5, then the record of 唱歌1.
  EXPECT_NE(sim.log().find("SetRepPara 02 12 05 0d 0d 01 0a 0a 0a 00 09 02 14 01 25 25 23 20 1f"),
            std::string::npos)
      << sim.log();
  r = Ctl({"quick-preset", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json::Value list = ParseJson(r.out);
  // Six quick preset slots, 0 to 5; slot 0 keeps the simulator's own name, KTV.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[2]["name"].asString(), "唱歌1");
  EXPECT_EQ(list[0]["name"].asString(), "KTV");
  // Slot 3 stays active after slot 2 is replaced.
  EXPECT_TRUE(list[3]["active"].asBool());
  EXPECT_FALSE(list[2]["active"].asBool());

  // Slot 6 and -1 are out of range, 没有 names no preset, and the other commands lack arguments;
  // each is status 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"quick-preset", "select", "6"},
        {"quick-preset", "select", "-1"},
        {"quick-preset", "replace", "6", "唱歌1"},
        {"quick-preset", "replace", "0", "没有"},
        {"quick-preset", "replace", "0"},
        {"quick-preset"}}) {
    r = Ctl(args);
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
  }
  // Only the one successful replace reached the device.
  EXPECT_EQ(Count(sim.log(), "SetRepPara"), 1u);
}

TEST_F(PresetCliTest, PadListAndSet) {
  // The --texiao list is the volume (5) followed by one clip per slot, so slot 0 starts with clip
  // 1 and slot 1 with clip 2.
  SimProcess sim(kSim, Socket(), {"--log", "--texiao", "5,1,2,3,4,5,6"});
  ASSERT_TRUE(sim.ready());
  auto r = Ctl({"pad", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json::Value pads = ParseJson(r.out);
  ASSERT_EQ(pads.size(), 6u);
  EXPECT_EQ(pads[0]["slot"].asInt(), 0);
  // Slot 0 is the pad named 3号 and slot 4 is 1号, matching the pad table.
  EXPECT_EQ(pads[0]["pad"].asString(), "3号");
  EXPECT_EQ(pads[0]["clip"].asInt(), 1);
  EXPECT_EQ(pads[0]["caption"].asString(), "群众笑声");
  EXPECT_EQ(pads[4]["pad"].asString(), "1号");

  r = Ctl({"pad", "set", "2", "34"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Ctl({"pad", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Plain form: slot, pad name, clip and caption separated by tabs; slot 2 is pad 5号 and clip 34
  // is 抖音.
  EXPECT_NE(r.out.find("2\t5号\t34\t抖音\n"), std::string::npos) << r.out;
  r = Ctl({"get", "--json"});
  const Json::Value texiao = ParseJson(r.out)["texiao"];
  EXPECT_EQ(texiao["texiaoVol"].asInt(), 5) << "the volume is left alone";
  // Slot 1 keeps clip 2: only the chosen slot changes.
  EXPECT_EQ(texiao["texiaoIdx"][1].asInt(), 2);
  EXPECT_EQ(texiao["texiaoIdx"][2].asInt(), 34);

  // The clip the pad already has sends nothing.
  r = Ctl({"pad", "set", "2", "34"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(sim.log(), "SetTexiao"), 1u);

  // Slot 6 is past the six pads, clips 0 and 37 are outside 1 to 36, and the last two lack
  // arguments; none may send SetTexiao.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"pad", "set", "6", "1"},
                                               {"pad", "set", "0", "0"},
                                               {"pad", "set", "0", "37"},
                                               {"pad", "set", "0"},
                                               {"pad", "frob"}}) {
    r = Ctl(args);
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
  }
  EXPECT_EQ(Count(sim.log(), "SetTexiao"), 1u);
}

}  // namespace
}  // namespace qz3::test
