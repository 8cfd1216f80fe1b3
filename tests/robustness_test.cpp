// Outside input and hard stops, through the real programs: bad command lines for qz3ctl,
// qz3-sim and the panel; a monitor across an unplug; SIGKILL in the middle of saving para.bin
// and OrbelPanel.ini; a full disk and a read-only folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "presets/preset_file.h"
#include "process_util.h"
#include "text/gbk.h"
#include "update/panel_settings.h"

namespace qz3::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases put their arguments after these paths; since Child uses execv, each program inherits
// the environment the fixture sets.
const std::string kCtl = QZ3CTL_PATH;
const std::string kSim = QZ3_SIM_PATH;
const std::string kIniWriter = QZ3_INI_WRITER_PATH;

// A program started in the background, its output in files; killed at the end of the scope.
class Child {
 public:
  // The argument array is built before fork, so the child only opens files, duplicates
  // descriptors, switches user and execs. Exit 125 means the user switch failed and 126 that exec
  // failed, so those statuses show the program never ran. If fork fails, pid_ stays negative and
  // Wait reports an end at once with status -1.
  Child(std::vector<std::string> args, const fs::path& scratch, uid_t uid = 0)
      : out_(scratch / "child.out"), err_(scratch / "child.err") {
    auto argv = Argv(args);
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The output files are opened before the switch, under the test's own user; setting real,
      // effective and saved ids leaves the program no way back. A uid of 0 keeps the current user.
      if (uid != 0 && setresuid(uid, uid, uid) != 0) _exit(125);
      execv(argv[0], argv.data());
      _exit(126);
    }
  }
  // Kills and reaps any child still running, so a failed assertion leaves neither a stray program
  // nor a zombie; after a successful Wait pid_ is -1 and nothing is sent.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait(10s);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Waits up to `limit` for the end; false when the program is still running.
  bool Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      // WNOHANG turns waitpid into a poll every 2 ms; once reaped, pid_ becomes -1 so later Signal
      // calls never reach a reused pid. signal_ stays 0 for a normal exit, exit_status_ stays -1
      // for a killed one.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Waits until standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int exit_status() const { return exit_status_; }
  int signal() const { return signal_; }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int signal_ = 0;
};

// Counts the times a folder itself is opened, as listing it does.
class FolderOpens {
 public:
  // With IN_NONBLOCK, count() can drain the queue without blocking; a failed init or watch leaves
  // fd_ at -1, which watching() reports.
  explicit FolderOpens(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderOpens() {
    if (fd_ >= 0) close(fd_);
  }
  FolderOpens(const FolderOpens&) = delete;
  FolderOpens& operator=(const FolderOpens&) = delete;

  bool watching() const { return fd_ >= 0; }
  int count() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // The nonblocking read returns -1 once the queue is empty, ending the loop; count_ keeps its
    // value between calls, so count() is a running total since construction.
    while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A watch on a folder reports opens of entries inside it with their name and an open of
        // the folder itself with len 0; IN_ISDIR with len 0 keeps only the latter.
        if ((event->mask & IN_OPEN) && (event->mask & IN_ISDIR) && event->len == 0) ++count_;
        // Each event is followed by len bytes of name, so the next one starts
        // sizeof(inotify_event) + len bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

struct Outcome {
  int status = -1;
  int signal = 0;
  bool hung = false;
  std::string out, err;
};

// A program still running at the limit is killed and reaped; the outcome then has hung set, signal
// SIGKILL and status -1, which callers assert on first.
Outcome RunLimited(std::vector<std::string> args, const fs::path& scratch,
                   std::chrono::milliseconds limit = 15s, uid_t uid = 0) {
  Child child(std::move(args), scratch, uid);
  Outcome o;
  o.hung = !child.Wait(limit);
  if (o.hung) {
    child.Signal(SIGKILL);
    child.Wait(10s);
  }
  o.status = child.exit_status();
  o.signal = child.signal();
  o.out = child.out();
  o.err = child.err();
  return o;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string s = ReadFile(path);
  return {s.begin(), s.end()};
}

// The names of the presets in para.bin, in file order; fails the test when the file does not
// load whole.
std::vector<std::string> ParaNames(const fs::path& para) {
  const presets::ParaFileContents contents = presets::ReadParaFile(para);
  EXPECT_TRUE(contents.status == presets::FileStatus::kLoaded ||
              contents.status == presets::FileStatus::kMissing)
      << presets::FileStatusText(contents.status);
  EXPECT_TRUE(contents.skipped.empty()) << "a damaged record";
  std::vector<std::string> names;
  for (const auto& e : contents.entries) names.emplace_back(e.NameBytes());
  return names;
}

size_t Leftovers(const fs::path& folder, const std::string& file) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    n += e.path().filename().string().starts_with("." + file + ".");
  }
  return n;
}

// Two 100-byte records, 200 bytes in all, the size the import tests check para.bin against.
std::vector<uint8_t> TwoPresets() {
  const protocol::SettingRecord s = {13, 13, 1,  10, 10, 10, 0,  9,  2,
                                     20, 1,  37, 37, 35, 32, 31, 27, 24};
  return presets::EncodeParaFile(
      std::vector{presets::MakePresetEntry(s, "one"), presets::MakePresetEntry(s, "two")});
}

// Every test gets its own bus, home and scratch folders; the variables set here reach each program
// started, pointing device lookup at the bus folder and the panel files at home, with
// QZ3_UPDATE_URL unset. TearDown unsets QZ3_PANEL_HOME so it names no removed folder.
class Robustness : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ3_VHID_DIR", bus_.path().c_str(), 1);
    setenv("QZ3_PANEL_HOME", home_.path().c_str(), 1);
    unsetenv("QZ3_UPDATE_URL");
  }
  void TearDown() override { unsetenv("QZ3_PANEL_HOME"); }

  TempDir bus_;
  TempDir home_;
  TempDir scratch_;
};

// --- bad input ---

TEST_F(Robustness, EveryQz3ctlCommandAndOptionRefusesBadValuesClearly) {
  // One file of each bad kind: a folder, an empty file, 98,305 bytes, one past the limit the flash
  // message states, an ordinary 1000-byte image, and a FIFO, whose open for reading blocks until a
  // writer appears, so a program opening it would run into the 15 s limit.
  const fs::path files = scratch_.path() / "files";
  fs::create_directories(files / "folder");
  WriteBytes(files / "empty", {});
  WriteBytes(files / "one-too-many", std::vector<uint8_t>(98305, 0x5A));
  WriteBytes(files / "image", std::vector<uint8_t>(1000, 0x5A));
  ASSERT_EQ(mkfifo((files / "fifo").c_str(), 0644), 0);
  // An argument equal to one of these keys is replaced by its path before the run, while the trace
  // shows the key.
  const std::map<std::string, std::string> places = {
      {"@FOLDER", (files / "folder").string()},    {"@EMPTY", (files / "empty").string()},
      {"@BIG", (files / "one-too-many").string()}, {"@IMAGE", (files / "image").string()},
      {"@FIFO", (files / "fifo").string()},        {"@MISSING", (files / "missing").string()},
  };
  const std::string huge(100000, 'a');
  const std::string not_utf8 = "\xFF\xFE\x80";

  // Status 2 marks a refused command line; 3 appears where the line is accepted but no simulator
  // runs in this test, and 1 where a preset file operation fails. An empty message only requires
  // the qz3ctl: prefix, since an empty string is always found.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      // Options.
      {{}, 2, "no command given"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{not_utf8}, 2, "unknown command"},
      {{huge}, 2, "unknown command"},
      {{"info", "--device"}, 2, "--device needs a URI"},
      {{"info", "--device", "vhid:@MISSING"}, 3, ""},
      {{"info", "--device", "bogus:x"}, 3, ""},
      {{"info", "--device", not_utf8}, 3, ""},
      {{"info", "--device", "hid:/dev/zero", "--timeout", "1"}, 3, ""},
      {{"info", "--device", "hid:@FIFO", "--timeout", "1"}, 3, ""},
      {{"info", "--device", "vhid:@FIFO", "--timeout", "1"}, 3, ""},
      {{"info", "--timeout"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "nan"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "inf"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "-inf"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "1e300"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "86401"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "0"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "-1"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "ten"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "10s"}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", ""}, 2, "--timeout needs a number of seconds"},
      {{"info", "--timeout", "1e-300"}, 3, ""},
      {{"info", "--timeout", "0.5"}, 3, ""},
      // Commands without arguments.
      {{"list", "x"}, 2, "list takes no arguments"},
      {{"info", "x"}, 2, "info takes no arguments"},
      {{"get", "x"}, 2, "get takes no arguments"},
      {{"monitor", "x"}, 2, "monitor takes no arguments"},
      // set.
      {{"set"}, 2, "set needs NAME=VALUE"},
      {{"set", "rebvol"}, 2, ""},
      {{"set", "rebvol="}, 2, ""},
      {{"set", "rebvol=256"}, 2, ""},
      {{"set", "rebvol=-1"}, 2, ""},
      {{"set", "rebvol=1e3"}, 2, ""},
      {{"set", "rebvol=99999999999999999999999"}, 2, ""},
      {{"set", "nosuch=1"}, 2, ""},
      {{"set", "eqGain[99]=1"}, 2, ""},
      {{"set", "eqGain[-1]=1"}, 2, ""},
      {{"set", not_utf8 + "=1"}, 2, ""},
      {{"set", huge + "=1"}, 2, ""},
      {{"set", "rebvol=2", "bad"}, 2, ""},
      // Switches and clips.
      {{"mix"}, 2, "mix needs on, off or toggle"},
      {{"mix", "ON"}, 2, "mix needs on, off or toggle"},
      {{"charge", "1"}, 2, "charge needs on or off"},
      {{"charge", "on", "off"}, 2, "charge needs on or off"},
      {{"try-listen"}, 2, "try-listen needs a clip number from 1 to 36"},
      {{"try-listen", "0"}, 2, "try-listen needs a clip number from 1 to 36"},
      {{"try-listen", "37"}, 2, "try-listen needs a clip number from 1 to 36"},
      {{"try-listen", "-1"}, 2, "try-listen needs a clip number from 1 to 36"},
      {{"try-listen", "1.5"}, 2, "try-listen needs a clip number from 1 to 36"},
      {{"try-listen", "99999999999999999999"}, 2, "try-listen needs a clip number from 1 to 36"},
      // flash: never an unbounded read, never a wait on a FIFO.
      {{"flash"}, 2, "flash needs the image file"},
      {{"flash", "@MISSING"}, 2, "No such file or directory"},
      {{"flash", "@FOLDER"}, 2, "is not a regular file"},
      {{"flash", "@FIFO"}, 2, "is not a regular file"},
      {{"flash", "/dev/zero"}, 2, "is not a regular file"},
      {{"flash", "@EMPTY"}, 2, "a firmware image has 1 to 98,304 bytes, not 0"},
      {{"flash", "@BIG"}, 2, "a firmware image has 1 to 98,304 bytes, not 98305"},
      {{"flash", "@IMAGE"}, 3, ""},
      // Presets.
      {{"preset"}, 2, "preset needs list, apply, save, delete, export or import"},
      {{"preset", "bogus"}, 2, "preset needs list"},
      {{"preset", "list", "x"}, 2, "preset list takes no arguments"},
      {{"preset", "apply"}, 2, "preset apply needs an index or a name"},
      {{"preset", "apply", "999"}, 2, ""},
      {{"preset", "apply", "-1"}, 2, ""},
      {{"preset", "apply", not_utf8}, 2, ""},
      {{"preset", "delete", "0"}, 2, ""},
      {{"preset", "delete", "99999999999999999999"}, 2, ""},
      {{"preset", "save"}, 2, "preset save needs a name"},
      {{"preset", "save", ""}, 2, ""},
      {{"preset", "save", "elevenbytes"}, 2, ""},
      {{"preset", "save", not_utf8}, 2, ""},
      {{"preset", "save", "😀"}, 2, "GBK cannot represent"},
      {{"preset", "export"}, 2, "preset export needs a file"},
      {{"preset", "export", "@FOLDER"}, 1, ""},
      {{"preset", "import"}, 2, "preset import needs a file"},
      {{"preset", "import", "@MISSING"}, 1, "no such file"},
      {{"preset", "import", "@FOLDER"}, 1, "cannot be read or is not a regular file"},
      {{"preset", "import", "@FIFO"}, 1, "cannot be read or is not a regular file"},
      {{"preset", "import", "/dev/zero"}, 1, "cannot be read or is not a regular file"},
      {{"preset", "import", "@EMPTY"}, 1, "the file is empty"},
      {{"preset", "import", "@BIG"}, 1, "not a whole number of 100-byte records"},
      {{"quick-preset"}, 2, "quick-preset needs list, select, next, previous or replace"},
      {{"quick-preset", "list", "x"}, 2, "quick-preset list takes no arguments"},
      {{"quick-preset", "select", "6"}, 2, "a slot from 0 to 5"},
      {{"quick-preset", "select", "-1"}, 2, "a slot from 0 to 5"},
      {{"quick-preset", "select", "x"}, 2, "a slot from 0 to 5"},
      {{"quick-preset", "replace", "0"}, 2, "a slot from 0 to 5 and a preset"},
      {{"quick-preset", "replace", "9", "0"}, 2, "a slot from 0 to 5 and a preset"},
      {{"quick-preset", "replace", "0", "999"}, 2, ""},
      {{"pad"}, 2, "pad needs list, set or play"},
      {{"pad", "list", "x"}, 2, "pad list takes no arguments"},
      {{"pad", "set", "6", "1"}, 2, "a slot from 0 to 5 and a clip from 1 to 36"},
      {{"pad", "set", "0", "37"}, 2, "a slot from 0 to 5 and a clip from 1 to 36"},
      {{"pad", "set", "0", "0"}, 2, "a slot from 0 to 5 and a clip from 1 to 36"},
      {{"pad", "set", "x", "y"}, 2, "a slot from 0 to 5 and a clip from 1 to 36"},
      {{"update"}, 2, "update needs check or install"},
      {{"update", "bogus"}, 2, "update needs check or install"},
      {{"update", "check", "x"}, 2, "update needs check or install"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {kCtl};
    std::string shown;
    for (const std::string& a : c.args) {
      const auto place = places.find(a);
      args.push_back(place != places.end() ? place->second : a);
      // Each argument in the trace is cut to 40 bytes, so the 100,000-byte argument does not flood
      // the failure message.
      shown += " " + a.substr(0, 40);
    }
    SCOPED_TRACE("qz3ctl" + shown);
    const Outcome o = RunLimited(args, scratch_.path());
    // The hang is checked first: a hung program was killed by RunLimited and would otherwise show
    // up only as a signal.
    ASSERT_FALSE(o.hung) << "still running after 15 s";
    ASSERT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(o.err.starts_with("qz3ctl: ")) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }

  // An export never replaces what is not a regular file.
  WriteBytes(files / "presets.bin", TwoPresets());
  // The import gives the home folder two presets, so the exports below have presets to write.
  ASSERT_EQ(
      RunLimited({kCtl, "preset", "import", (files / "presets.bin").string()}, scratch_.path())
          .status,
      0);
  for (const std::string& target : {places.at("@FIFO"), std::string("/dev/zero")}) {
    SCOPED_TRACE("export to " + target);
    const Outcome o = RunLimited({kCtl, "preset", "export", target}, scratch_.path());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("is not a regular file"), std::string::npos) << o.err;
    // lstat reads the target itself; it must still be a FIFO or a device node, not a regular file
    // put in its place.
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

// Input lengths 9 and 16 and output length 64 are refused while 17 and 65 below carry a session;
// 4098, non-numbers and split values 2 and nan are refused too. The socket lies in the bus folder,
// so the final qz3ctl run finds the simulator without --device.
TEST_F(Robustness, Qz3SimRefusesReportLengthsThatCannotCarryTheLink) {
  const struct {
    std::string option;
    int status;
    std::string message;
  } cases[] = {
      {"--input-length=9", 2, "cannot carry the protocol"},
      {"--input-length=16", 2, "cannot carry the protocol"},
      {"--output-length=64", 2, "cannot carry the protocol"},
      {"--input-length=4098", 2, ""},
      {"--input-length=x", 2, ""},
      {"--split=2", 2, ""},
      {"--split=nan", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const Outcome o = RunLimited({kSim, "--socket", (bus_.path() / "x.sock").string(), c.option},
                                 scratch_.path());
    ASSERT_FALSE(o.hung);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // The shortest lengths it takes carry a whole session.
  SimProcess sim(kSim, bus_.path() / "orbel.sock",
                 {"--input-length=17", "--output-length=65", "--split=0.5", "--seed=3"});
  ASSERT_TRUE(sim.ready()) << sim.log();
  const Outcome o = RunLimited({kCtl, "set", "rebvol=3"}, scratch_.path(), 30s);
  EXPECT_EQ(o.status, 0) << o.err;
}

#ifdef QZ3_PANEL_PATH
TEST_F(Robustness, ThePanelRefusesABadCommandLineWithoutAWindow) {
  // offscreen lets Qt start without a display, so a run that got past the argument checks would
  // not fail for want of one; every case must end with status 2 and the qz3-panel: prefix.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string not_utf8 = "\xFF\xFE";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{not_utf8}, "unknown option"},
      {{"--device"}, "--device needs a value"},
      {{"--screenshot"}, "--screenshot needs a value"},
      {{"--sim-latency"}, "--sim-latency needs a value"},
      {{"--sim-latency", "-1"}, "--sim-latency needs a number of milliseconds"},
      {{"--sim-latency", "nan"}, "--sim-latency needs a number of milliseconds"},
      {{"--sim-latency", "1e300"}, "--sim-latency needs a number of milliseconds"},
      {{"--sim-latency", "99999999999999999999"}, "--sim-latency needs a number of milliseconds"},
      {{"--simulate", "--device", "vhid:/x"}, "--simulate and --device exclude each other"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {QZ3_PANEL_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    const Outcome o = RunLimited(args, scratch_.path());
    ASSERT_FALSE(o.hung);
    ASSERT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("qz3-panel: " + c.message), std::string::npos) << o.err;
  }
}
#endif

// --- a monitor across an unplug ---

TEST_F(Robustness, MonitorWaitsForTheDeviceToComeBack) {
  const fs::path socket = bus_.path() / "orbel.sock";
  // The socket is in the bus folder, where the monitor finds the device without --device;
  // resetting the pointer runs ~SimProcess, which stops the simulator with SIGTERM and waits for
  // it.
  auto sim = std::make_unique<SimProcess>(kSim, socket);
  ASSERT_TRUE(sim->ready());
  Child monitor({kCtl, "monitor"}, scratch_.path());
  ASSERT_TRUE(monitor.WaitForOutput("identified", 10s)) << monitor.err();
  sim.reset();  // unplugged: the socket goes away
  ASSERT_TRUE(monitor.WaitForOutput("removed", 10s)) << monitor.err();
  // Each look for a device lists the bus folder: a third look means it went on after two
  // that found nothing.
  FolderOpens looks(bus_.path());
  // The watch starts only after removed was printed, so folder opens from the first session are
  // not counted.
  ASSERT_TRUE(looks.watching());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (looks.count() < 3 && std::chrono::steady_clock::now() < deadline) {
    // Wait(0ms) polls once; a monitor that ended would otherwise let the loop run out its 20 s.
    ASSERT_FALSE(monitor.Wait(0ms)) << "the monitor ended: " << monitor.err();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(looks.count(), 3) << "the monitor stopped looking for the device";
  EXPECT_FALSE(monitor.Wait(0ms)) << "the monitor ended: " << monitor.err();
  // A different firmware version tells the second identification apart from the first session's
  // output.
  sim = std::make_unique<SimProcess>(kSim, socket, std::vector<std::string>{"--firmware=1.0.7"});
  ASSERT_TRUE(sim->ready());
  ASSERT_TRUE(monitor.WaitForOutput("firmware 1.0.7", 10s)) << monitor.out() << monitor.err();
  // SIGTERM is the monitor's normal stop and must end it with status 0.
  monitor.Signal(SIGTERM);
  ASSERT_TRUE(monitor.Wait(10s));
  EXPECT_EQ(monitor.exit_status(), 0) << monitor.err();
}

// --- SIGKILL in the middle of a save ---

TEST_F(Robustness, KilledPresetSavesAndDeletesNeverDamageParaBin) {
  SimProcess sim(kSim, bus_.path() / "orbel.sock");
  ASSERT_TRUE(sim.ready());
  const fs::path para = home_.path() / "para.bin";
  // The fixed seed makes each run pick the same names and delays, so a failure repeats.
  std::mt19937 rng(12345);
  // How long a whole save takes here: the kills land around its end, where the file is
  // written.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunLimited({kCtl, "preset", "save", "p0"}, scratch_.path()).status, 0);
  const auto save_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::vector<std::string> confirmed = {"p0"};
  int killed = 0;
  size_t most_leftovers = 0;
  for (int round = 1; round <= 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Deletes come only every third round and only while more than three presets are confirmed, so
    // the list grows overall.
    const bool remove = confirmed.size() > 3 && round % 3 == 0;
    const std::string name =
        remove ? confirmed[rng() % confirmed.size()] : "p" + std::to_string(round);
    Child child({kCtl, "preset", remove ? "delete" : "save", name}, scratch_.path());
    // A save is killed after 50 to 109 percent of the measured save time: with 40 ms measured,
    // between 20 ms and 43.6 ms. A delete is killed within its first 3 ms.
    const auto delay = remove ? std::chrono::microseconds(rng() % 3000)
                              : save_time * static_cast<long>(50 + rng() % 60) / 100;
    std::this_thread::sleep_for(delay);
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.Wait(10s));
    killed += child.signal() == SIGKILL;

    // Whatever the moment, the file loads whole, holds every preset confirmed before, and at
    // most the one being saved or without the one being deleted.
    const std::vector<std::string> names = ParaNames(para);
    std::vector<std::string> expected = confirmed;
    // Status 0 means the program finished before the kill, so its change must show; a killed
    // program may have made its change or not, but nothing else may differ.
    const bool done = child.exit_status() == 0;
    if (remove) {
      const bool gone = std::find(names.begin(), names.end(), name) == names.end();
      EXPECT_TRUE(gone || !done);
      if (gone) expected.erase(std::find(expected.begin(), expected.end(), name));
    } else {
      const bool there = std::find(names.begin(), names.end(), name) != names.end();
      EXPECT_TRUE(there || !done);
      if (there) expected.push_back(name);
    }
    // The comparison includes order, so a new save is expected at the end. The file's state, not
    // the expectation, becomes the confirmed list for the next round.
    ASSERT_EQ(names, expected);
    confirmed = names;
    most_leftovers = std::max(most_leftovers, Leftovers(home_.path(), "para.bin"));
  }
  EXPECT_GT(killed, 0);
  // The next save that runs to its end clears what killed saves left.
  ASSERT_EQ(RunLimited({kCtl, "preset", "save", "last"}, scratch_.path()).status, 0);
  EXPECT_EQ(Leftovers(home_.path(), "para.bin"), 0u);
  EXPECT_LE(most_leftovers, 1u) << "each save removes the leftovers before it";
  std::printf("[ figures  ] %d of 60 saves and deletes killed; %zu presets kept\n", killed,
              confirmed.size());
}

TEST_F(Robustness, KilledSettingsWritesNeverDamageOrbelPanelIni) {
  const fs::path ini = home_.path() / "OrbelPanel.ini";
  // A comment and a foreign section sit before anything the writer adds; each round checks they
  // survive byte for byte at the start of the file.
  std::ofstream(ini) << "; kept\n[Other]\nkeep=1\n";
  std::mt19937 rng(777);
  int killed = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The writer gets 200 here and 1 at the end as its second argument; each round kills it within
    // its first 20 ms.
    Child writer({kIniWriter, ini.string(), "200"}, scratch_.path());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    writer.Signal(SIGKILL);
    ASSERT_TRUE(writer.Wait(10s));
    killed += writer.signal() == SIGKILL;
    EXPECT_EQ(update::ReadProfileString(ini, "Other", "keep", "lost"), "1");
    const std::string date = update::ReadProfileString(ini, "Setting", "last_date", "none");
    // After any kill the value is either absent, giving none, or whole: it has the expected prefix
    // and at most 10 characters.
    EXPECT_TRUE(date == "none" || (date.starts_with("2024-1-") && date.size() <= 10)) << date;
    EXPECT_TRUE(ReadFile(ini).starts_with("; kept\n[Other]\nkeep=1\n"));
  }
  EXPECT_GT(killed, 0);
  // A run that finishes must leave no temporary file beside the ini.
  const Outcome o = RunLimited({kIniWriter, ini.string(), "1"}, scratch_.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Leftovers(home_.path(), "OrbelPanel.ini"), 0u);
}

// --- a full disk and a read-only folder ---

TEST_F(Robustness, AFullDiskKeepsTheOldFilesWithAClearMessage) {
  const fs::path disk = scratch_.path() / "disk";
  fs::create_directory(disk);
  // Mounting needs privileges; without them the test skips. The 64 KiB tmpfs gives a disk that
  // fills quickly.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    // The same failure is injected into the rewrite itself in the preset file tests.
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Unmount is destroyed when the test body ends, even after a failed assertion, and before the
  // fixture removes scratch_; MNT_DETACH detaches the mount even while something still uses it.
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  setenv("QZ3_PANEL_HOME", disk.c_str(), 1);
  const fs::path import = scratch_.path() / "import.bin";
  WriteBytes(import, TwoPresets());
  ASSERT_EQ(RunLimited({kCtl, "preset", "import", import.string()}, scratch_.path()).status, 0);
  // The bytes the failed import below must leave unchanged.
  const auto para_before = ReadBytes(disk / "para.bin");
  ASSERT_EQ(para_before.size(), 200u);
  std::ofstream(disk / "OrbelPanel.ini") << "[Setting]\nlast_date=2024-1-1\n";
  {
    // Fill the disk to its last byte.
    std::ofstream fill(disk / "fill", std::ios::binary);
    const std::vector<char> block(4096, 'x');
    // The stream buffers, so a write fails only once a flush meets the full disk; the loop stops
    // there and the file closes at the end of the block.
    while (fill.write(block.data(), block.size())) {
    }
  }

  // The same import now has nowhere to write; it must fail with status 1, leave para.bin as before
  // and leave no temporary file.
  const Outcome o = RunLimited({kCtl, "preset", "import", import.string()}, scratch_.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("写失败！！"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(disk / "para.bin"), para_before);
  EXPECT_EQ(Leftovers(disk, "para.bin"), 0u);

  const Outcome w =
      RunLimited({kIniWriter, (disk / "OrbelPanel.ini").string(), "1"}, scratch_.path());
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.err.find("could not be written"), std::string::npos) << w.err;
  EXPECT_EQ(ReadFile(disk / "OrbelPanel.ini"), "[Setting]\nlast_date=2024-1-1\n");
  EXPECT_EQ(Leftovers(disk, "OrbelPanel.ini"), 0u);
}

// Root writes anywhere, so the programs run as nobody.
TEST_F(Robustness, AReadOnlyFolderKeepsTheOldFilesWithAClearMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as another user";
  const uid_t nobody = 65534;
  // mkdtemp creates folders with mode 0700, so without this the user nobody could not reach the
  // import file or the folder inside.
  fs::permissions(scratch_.path(), fs::perms(0755));
  const fs::path folder = scratch_.path() / "ro";
  fs::create_directory(folder);
  const fs::path import = scratch_.path() / "import.bin";
  WriteBytes(import, TwoPresets());
  WriteBytes(folder / "para.bin", TwoPresets());
  std::ofstream(folder / "OrbelPanel.ini") << "[Setting]\nlast_date=2024-1-1\n";
  // The files themselves could be overwritten in place; only the folder is read-only.
  fs::permissions(folder / "para.bin", fs::perms(0666));
  fs::permissions(folder / "OrbelPanel.ini", fs::perms(0666));
  fs::permissions(folder, fs::perms(0555));
  fs::permissions(import, fs::perms(0644));
  setenv("QZ3_PANEL_HOME", folder.c_str(), 1);
  const fs::path out = scratch_.path() / "out";
  fs::create_directory(out);
  fs::permissions(out, fs::perms(0777));

  // The last argument makes Child switch to nobody after opening its output files in out.
  const Outcome o = RunLimited({kCtl, "preset", "import", import.string()}, out, 15s, nobody);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("写失败！！"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << o.err;
  EXPECT_EQ(ReadBytes(folder / "para.bin"), TwoPresets());

  const Outcome w =
      RunLimited({kIniWriter, (folder / "OrbelPanel.ini").string(), "1"}, out, 15s, nobody);
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.err.find("could not be written"), std::string::npos) << w.err;
  EXPECT_EQ(ReadFile(folder / "OrbelPanel.ini"), "[Setting]\nlast_date=2024-1-1\n");
  fs::permissions(folder, fs::perms(0755));
  // The folder must hold exactly the two files written at the start, with no temporary file beside
  // them.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2);
}

}  // namespace
}  // namespace qz3::test
