// One owner per device: the per-user lock and its folder, and the shared node on which two
// hosts at once corrupt each other's session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "link/vhid.h"
#include "process_util.h"
#include "runtime/device_locator.h"
#include "runtime/device_lock.h"
#include "runtime/event_loop.h"
#include "runtime/runtime.h"
#include "runtime/runtime_dir.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The runtime folder, or why there is none (which never equals a path).
std::string RuntimeDirOrWhy() {
  const Result<std::string> dir = runtime::RuntimeDir();
  return dir ? *dir : "no runtime folder: " + text::ErrorText(dir.error());
}

// Every test gets a runtime folder and a bus of its own.
class DeviceOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) home_ = home;
    setenv(runtime::kRuntimeDirVariable, runtime_dir_.path().c_str(), 1);
    setenv("QZ3_VHID_DIR", bus_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv(runtime::kRuntimeDirVariable);
    unsetenv("QZ3_VHID_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    if (home_) setenv("HOME", home_->c_str(), 1);
  }

  // Where this test's locks are.
  fs::path LockDir() const {
    return runtime_dir_.path() / ("qz3-panel-" + std::to_string(geteuid()));
  }

  std::unique_ptr<sim::VhidServer> Device(sim::VhidServerOptions options = {}) {
    auto created = sim::VhidServer::Create((bus_.path() / "orbel.sock").string(), {}, options);
    if (!created) {
      ADD_FAILURE() << text::ErrorText(created.error());
      return nullptr;
    }
    (*created)->Start();
    return std::move(*created);
  }

  // A child process that takes the lock `name` as `program`, tells us through a pipe, and
  // holds it until the returned write end is closed. Returns the child's pid.
  static pid_t HoldInChild(const std::string& name, const std::string& program, int* release) {
    int ready[2], hold[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(hold), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      auto taken = runtime::DeviceLock::TryAcquire(name, program);
      const char ok = taken.ok() ? '1' : '0';
      [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
      char byte;
      n = read(hold[0], &byte, 1);     // until the parent closes its end
      if (taken.ok()) taken->reset();  // lets go as a program that ends normally does
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    close(ready[0]);
    *release = hold[1];
    return pid;
  }
  static void Release(pid_t pid, int release) {
    close(release);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  std::optional<std::string> home_;
  TempDir runtime_dir_;
  TempDir bus_;
};

TEST_F(DeviceOwnerTest, SecondOpenerSeesTheHolderUntilItLetsGo) {
  const std::string name = runtime::LockNameFor("vhid:/x/orbel.sock");
  int release = -1;
  const pid_t pid = HoldInChild(name, "qz3-panel", &release);

  auto second = runtime::DeviceLock::TryAcquire(name);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), Error(ErrorKind::kOpenInUse, pid, "qz3-panel"));
  EXPECT_EQ(text::ErrorLine(second.error()),
            "in use by qz3-panel (pid " + std::to_string(pid) + ")");
  // The lock lives in the runtime folder, which only this user may enter.
  struct stat st {};
  ASSERT_EQ(stat(LockDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(LockDir() / name));

  Release(pid, release);
  auto third = runtime::DeviceLock::TryAcquire(name, "qz3ctl");
  EXPECT_TRUE(third.ok()) << text::ErrorLine(third.error());
  // Within one process the lock is shared, so a reconnection may open the device again.
  auto again = runtime::DeviceLock::TryAcquire(name);
  EXPECT_TRUE(again.ok()) << text::ErrorLine(again.error());
  third->reset();
  EXPECT_TRUE(fs::exists(LockDir() / name)) << "let go while still shared";
  again->reset();
  // Released: the file is gone.
  EXPECT_FALSE(fs::exists(LockDir() / name));
}

// Takes and lets go make no files pile up, whoever takes the lock; a file left by a holder that
// was killed serves the next taker, who removes it.
TEST_F(DeviceOwnerTest, LockFilesGoWithTheirHolders) {
  const std::string name = runtime::LockNameFor("vhid:/x/orbel.sock");
  for (int i = 0; i < 300; ++i) {
    auto taken = runtime::DeviceLock::TryAcquire(name);
    ASSERT_TRUE(taken.ok()) << i << ": " << text::ErrorLine(taken.error());
  }
  for (int i = 0; i < 20; ++i) {
    int release = -1;
    const pid_t pid = HoldInChild(name, "qz3ctl", &release);
    Release(pid, release);
  }
  for (const auto& e : fs::directory_iterator(LockDir()))
    ADD_FAILURE() << "left over: " << e.path();

  const pid_t killed = fork();
  if (killed == 0) {
    const auto taken = runtime::DeviceLock::TryAcquire(name, "qz3ctl");
    if (taken.ok()) kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get the lock";
  ASSERT_TRUE(fs::exists(LockDir() / name));
  {
    auto taken = runtime::DeviceLock::TryAcquire(name);
    ASSERT_TRUE(taken.ok()) << text::ErrorLine(taken.error());
  }
  EXPECT_FALSE(fs::exists(LockDir() / name));
}

// Processes taking and letting go of one lock at once: every take either succeeds or finds it
// in use, never two holders at once, and nothing is left behind.
TEST_F(DeviceOwnerTest, TakersRacingALetGoNeverShareTheDevice) {
  const std::string name = runtime::LockNameFor("vhid:/x/orbel.sock");
  const fs::path inside = LockDir() / "inside";
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Each holder marks the device as its own while it has it: a second mark means two
      // holders at once.
      int bad = 0;
      for (int i = 0; i < 300; ++i) {
        auto taken = runtime::DeviceLock::TryAcquire(name);
        if (!taken.ok()) {
          bad += taken.error().kind != ErrorKind::kOpenInUse;
          continue;
        }
        const int fd = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) ++bad;
        close(fd);
        unlink(inside.c_str());
      }
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two holders at once";
  }
  EXPECT_EQ(fs::directory_iterator(LockDir()), fs::directory_iterator()) << "files left over";
}

TEST_F(DeviceOwnerTest, LockNamesGoByDevice) {
  // Every USB interface of ours is one microphone; each bus socket is a device of its own.
  EXPECT_EQ(runtime::LockNameFor("hid:/dev/hidraw1"), runtime::LockNameFor("hid:/dev/hidraw4"));
  EXPECT_EQ(runtime::LockNameFor("hid:"), runtime::LockNameFor("hid:/dev/hidraw1"));
  EXPECT_NE(runtime::LockNameFor("vhid:/a/orbel.sock"), runtime::LockNameFor("vhid:/b/orbel.sock"));
  EXPECT_NE(runtime::LockNameFor("vhid:/a/orbel.sock"), runtime::LockNameFor("hid:/dev/hidraw1"));
  const std::string name = runtime::LockNameFor("vhid:/a/../../etc/passwd");
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
}

// Every process of the user finds the same folder, whatever its environment says.
TEST_F(DeviceOwnerTest, TheFolderGoesByTheUserNotTheEnvironment) {
  unsetenv(runtime::kRuntimeDirVariable);
  TempDir other;
  const struct {
    const char* variable;
    const char* value;  // nullptr: unset
  } changes[] = {
      {"XDG_RUNTIME_DIR", nullptr},
      {"TMPDIR", nullptr},
      {"XDG_RUNTIME_DIR", "/run/x"},
      {"XDG_RUNTIME_DIR", other.path().c_str()},
      {"TMPDIR", other.path().c_str()},
      {"HOME", other.path().c_str()},
      {"HOME", nullptr},
  };
  const std::string reference = RuntimeDirOrWhy();
  const std::string uid = std::to_string(geteuid());
  EXPECT_TRUE(reference == "/tmp/qz3-panel-" + uid || reference.ends_with("/.cache/qz3-panel-run"))
      << reference;
  for (const auto& change : changes) {
    change.value ? setenv(change.variable, change.value, 1) : unsetenv(change.variable);
    EXPECT_EQ(RuntimeDirOrWhy(), reference)
        << change.variable << "=" << (change.value ? change.value : "(unset)");
  }
  EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST_F(DeviceOwnerTest, APrivateFolderUnderTempOrElseInTheHomeFolder) {
  TempDir tmp, home;
  const auto under = [&] {
    const Result<std::string> dir = runtime::RuntimeDirUnder(tmp.path(), home.path());
    return dir ? *dir : "no runtime folder: " + text::ErrorText(dir.error());
  };
  const fs::path expected = tmp.path() / ("qz3-panel-" + std::to_string(geteuid()));
  EXPECT_EQ(under(), expected.string());
  struct stat st {};
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Left open to others: closed again.
  ASSERT_EQ(chmod(expected.c_str(), 0777), 0);
  EXPECT_EQ(under(), expected.string());
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Made first by someone else, or a link to somewhere else: never used; the folder in the
  // home folder, where nobody else can write, is used instead.
  const fs::path in_home = home.path() / ".cache" / "qz3-panel-run";
  fs::remove(expected);
  fs::create_directory_symlink(home.path(), expected);
  EXPECT_EQ(under(), in_home.string());
  fs::remove(expected);
  if (geteuid() == 0) {
    fs::create_directory(expected);
    ASSERT_EQ(chown(expected.c_str(), 4242, 4242), 0);
    EXPECT_EQ(under(), in_home.string());
  }
  ASSERT_EQ(lstat(in_home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DeviceOwnerTest, OpenerOfABusyDeviceNeverTouchesIt) {
  auto device = Device();
  const std::string uri = "vhid:" + (bus_.path() / "orbel.sock").string();
  int release = -1;
  const pid_t pid = HoldInChild(runtime::LockNameFor(uri), "qz3-panel", &release);

  for (const bool first : {true, false}) {
    auto opened = first ? runtime::OpenFirstDevice() : runtime::OpenDevice(uri);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ErrorKind::kOpenInUse);
    EXPECT_EQ(opened.error().number, pid);
    EXPECT_EQ(text::InUseProgram(opened.error()), "qz3-panel");
    const std::string line = text::ErrorLine(opened.error());
    EXPECT_EQ(line, (bus_.path() / "orbel.sock").string() + ": in use by qz3-panel (pid " +
                        std::to_string(pid) + ")");
  }
  // An open that reached the device would have returned only after the device's hello, which
  // the device sends and counts under one lock: the count is complete by now.
  EXPECT_EQ(device->connections(), 0) << "the device saw a host";

  Release(pid, release);
  auto opened = runtime::OpenFirstDevice();
  ASSERT_TRUE(opened.ok()) << text::ErrorLine(opened.error());
  EXPECT_TRUE(opened->transport);
  EXPECT_TRUE(opened->lock);
}

// A host with its own loop on its own thread, counting what its engine reports.
class Host : public protocol::EngineListener {
 public:
  Host() {
    loop_.set_on_timer([this] { rt_.OnTick(); });
    rt_.host().set_observer(this);
  }
  ~Host() override { Stop(); }
  void Start(std::unique_ptr<link::Transport> transport) {
    thread_ = std::thread([this, t = std::move(transport)]() mutable {
      rt_.Connect(std::move(t), 1);
      loop_.RunUntil([this] { return stop_.load(); }, std::chrono::steady_clock::now() + 30s);
      rt_.Disconnect();
    });
  }
  void Stop() {
    stop_ = true;
    loop_.Quit();
    if (thread_.joinable()) thread_.join();
  }
  void OnEngineNotify(int code, int) override {
    if (code == protocol::kNotifyParams) ++params;
    if (code == protocol::kNotifyIdentified) ++identified;
  }
  void OnEngineError(const Error&) override { ++messages; }

  std::atomic<int> params{0};
  std::atomic<int> identified{0};
  std::atomic<int> messages{0};

 private:
  runtime::BlockingLoop loop_;
  runtime::Runtime rt_{loop_, loop_};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  return done();
}

std::unique_ptr<link::Transport> Connect(const fs::path& socket) {
  link::VhidTransport::Status status{};
  return link::VhidTransport::Connect(socket.string(), &status);
}

// What the lock prevents: on a shared node a second host's bring-up reaches the first host
// too, which then sees identifications and parameter reports it never asked for.
TEST_F(DeviceOwnerTest, TwoHostsOnASharedNodeCorruptEachOther) {
  sim::VhidServerOptions options;
  options.shared_node = true;
  auto device = Device(options);
  const fs::path socket = bus_.path() / "orbel.sock";

  Host first;
  first.Start(Connect(socket));
  // Its bring-up ends with the parameters, and the device sends nothing on its own.
  ASSERT_TRUE(WaitUntil([&] { return first.params >= 1; }, 15s));
  const int params_alone = first.params;
  const int identified_alone = first.identified;
  EXPECT_EQ(identified_alone, 1);

  Host second;
  second.Start(Connect(socket));
  ASSERT_TRUE(WaitUntil([&] { return device->hosts() == 2; }, 15s));
  // Both hosts hear every report of the device: the first one sees the second's session.
  EXPECT_TRUE(WaitUntil([&] { return first.params > params_alone || first.identified > 1; }, 15s))
      << "params " << first.params << ", identified " << first.identified;
  EXPECT_EQ(device->connections(), 1) << "a second host on a shared node is no reconnect";
  second.Stop();
  first.Stop();
}

// qz3ctl beside another qz3ctl on a shared node: the second one does not touch the device,
// names the owner and ends with status 8; once the owner has ended it works.
TEST_F(DeviceOwnerTest, SecondQz3ctlNamesTheOwnerAndLeavesTheDeviceAlone) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // nobody to be a client of
  SimProcess sim(QZ3_SIM_PATH, bus_.path() / "orbel.sock", {"--shared", "--log"});
  ASSERT_TRUE(sim.ready());
  TempDir scratch;
  const fs::path monitor_out = scratch.path() / "monitor";
  const pid_t monitor = Spawn({QZ3CTL_PATH, "monitor"}, monitor_out);
  ASSERT_GT(monitor, 0);
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(monitor_out).find("params") != std::string::npos; }, 10s));

  const auto busy = qz3::test::Run({QZ3CTL_PATH, "set", "micVol=1"}, scratch.path());
  EXPECT_EQ(busy.status, 8) << busy.err;
  EXPECT_NE(busy.err.find("in use by qz3ctl (pid " + std::to_string(monitor) + ")"),
            std::string::npos)
      << busy.err;

  kill(monitor, SIGTERM);
  int status = 0;
  waitpid(monitor, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only the monitor's bring-up reached the device, and no write.
  const std::string log = sim.log();
  size_t detects = 0;
  for (size_t at = 0; (at = log.find("rx detect", at)) != std::string::npos; ++at) ++detects;
  EXPECT_EQ(detects, 1u) << log;
  EXPECT_EQ(log.find("SetAdvanced"), std::string::npos) << log;

  const auto after = qz3::test::Run({QZ3CTL_PATH, "set", "micVol=1"}, scratch.path());
  EXPECT_EQ(after.status, 0) << after.err;
}

// qz3ctl beside qz3ctl, each started with another environment (a desktop's runtime folder,
// none, another temporary folder, another home): the second one finds the first one's lock,
// names it and leaves the device alone; the first one keeps its device to the end.
TEST_F(DeviceOwnerTest, ProgramsWithOtherEnvironmentsShareOneLock) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");    // nobody to be a client of
  unsetenv(runtime::kRuntimeDirVariable);  // where every program of the user looks
  const fs::path socket = bus_.path() / "orbel.sock";
  const std::string uri = "vhid:" + socket.string();
  SimProcess sim(QZ3_SIM_PATH, socket, {"--shared", "--log"});
  ASSERT_TRUE(sim.ready());
  TempDir scratch, first_env, second_env;
  setenv("XDG_RUNTIME_DIR", first_env.path().c_str(), 1);
  setenv("TMPDIR", first_env.path().c_str(), 1);
  const fs::path monitor_out = scratch.path() / "monitor";
  const pid_t monitor = Spawn({QZ3CTL_PATH, "--direct", "--device", uri, "monitor"}, monitor_out);
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(monitor_out).find("params") != std::string::npos; }, 10s));
  const Result<std::string> dir = runtime::RuntimeDir();
  ASSERT_TRUE(dir.ok()) << text::ErrorText(dir.error());
  const fs::path lock_file = fs::path(*dir) / runtime::LockNameFor(uri);
  EXPECT_TRUE(fs::exists(lock_file));

  const struct {
    const char* xdg;  // nullptr: unset
    const char* tmp;
    const char* home;
  } environments[] = {
      {nullptr, nullptr, nullptr},
      {second_env.path().c_str(), second_env.path().c_str(), second_env.path().c_str()},
      {nullptr, second_env.path().c_str(), nullptr},
      {"/run/user/4242", "/var/tmp", "/"},
  };
  for (const auto& e : environments) {
    SCOPED_TRACE(std::string(e.xdg ? e.xdg : "(unset)") + " " + (e.tmp ? e.tmp : "(unset)"));
    e.xdg ? setenv("XDG_RUNTIME_DIR", e.xdg, 1) : unsetenv("XDG_RUNTIME_DIR");
    e.tmp ? setenv("TMPDIR", e.tmp, 1) : unsetenv("TMPDIR");
    e.home ? setenv("HOME", e.home, 1) : unsetenv("HOME");
    const auto busy =
        qz3::test::Run({QZ3CTL_PATH, "--direct", "--device", uri, "get"}, scratch.path());
    EXPECT_EQ(busy.status, 8) << busy.err;
    EXPECT_NE(busy.err.find("in use by qz3ctl (pid " + std::to_string(monitor) + ")"),
              std::string::npos)
        << busy.err;
  }
  EXPECT_TRUE(fs::is_empty(second_env.path()));
  EXPECT_EQ(waitpid(monitor, nullptr, WNOHANG), 0) << "the monitor ended";

  kill(monitor, SIGTERM);
  int status = 0;
  waitpid(monitor, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string monitor_text = ReadFile(monitor_out);
  EXPECT_EQ(monitor_text.find("removed"), std::string::npos) << monitor_text;
  // Only the monitor's bring-up reached the device.
  const std::string log = sim.log();
  size_t detects = 0;
  for (size_t at = 0; (at = log.find("rx detect", at)) != std::string::npos; ++at) ++detects;
  EXPECT_EQ(detects, 1u) << log;
  EXPECT_FALSE(fs::exists(lock_file)) << "the lock file outlived its holder";

  const auto after =
      qz3::test::Run({QZ3CTL_PATH, "--direct", "--device", uri, "get"}, scratch.path());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(fs::exists(lock_file));
}

}  // namespace
}  // namespace qz3::test
