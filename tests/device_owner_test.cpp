// One owner per device: the per-user lock and its folder, and the shared node on which two
// hosts at once corrupt each other's session.
#include <gtest/gtest.h>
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
    setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
    setenv("QZ3_VHID_DIR", bus_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("QZ3_VHID_DIR");
    unsetenv("TMPDIR");
    if (home_) setenv("HOME", home_->c_str(), 1);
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
      n = read(hold[0], &byte, 1);  // until the parent closes its end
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
  ASSERT_EQ(stat((runtime_dir_.path() / "qz3-panel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(runtime_dir_.path() / "qz3-panel" / name));

  Release(pid, release);
  auto third = runtime::DeviceLock::TryAcquire(name, "qz3ctl");
  EXPECT_TRUE(third.ok()) << text::ErrorLine(third.error());
  // Within one process the lock is shared, so a reconnection may open the device again.
  auto again = runtime::DeviceLock::TryAcquire(name);
  EXPECT_TRUE(again.ok()) << text::ErrorLine(again.error());
  third->reset();
  again->reset();
  // Released: the holder's name is gone from the file.
  EXPECT_EQ(ReadFile(runtime_dir_.path() / "qz3-panel" / name), "");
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

TEST_F(DeviceOwnerTest, WithoutRuntimeFolderAPrivateOneUnderTemp) {
  unsetenv("XDG_RUNTIME_DIR");
  TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path expected = tmp.path() / ("qz3-panel-" + std::to_string(geteuid()));

  EXPECT_EQ(RuntimeDirOrWhy(), expected.string());
  struct stat st {};
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder that is not this user's (inherited through su or sudo) is passed over too.
  TempDir foreign;
  ASSERT_EQ(chmod(foreign.path().c_str(), 0500), 0);
  for (const fs::path& xdg : {fs::path("/proc/no-such-folder"), foreign.path()}) {
    if (xdg == foreign.path() && geteuid() == 0) continue;  // root may write anywhere
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    EXPECT_EQ(RuntimeDirOrWhy(), expected.string()) << xdg;
  }
  ASSERT_EQ(chmod(foreign.path().c_str(), 0700), 0);
  unsetenv("XDG_RUNTIME_DIR");

  // Left open to others: closed again.
  ASSERT_EQ(chmod(expected.c_str(), 0777), 0);
  EXPECT_EQ(RuntimeDirOrWhy(), expected.string());
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Made first by someone else, or a link to somewhere else: never used; the folder in the
  // home folder, where nobody else can write, is used instead.
  TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  const fs::path in_home = home.path() / ".cache" / "qz3-panel-run";
  fs::remove(expected);
  fs::create_directory_symlink(home.path(), expected);
  EXPECT_EQ(RuntimeDirOrWhy(), in_home.string());
  fs::remove(expected);
  if (geteuid() == 0) {
    fs::create_directory(expected);
    ASSERT_EQ(chown(expected.c_str(), 4242, 4242), 0);
    EXPECT_EQ(RuntimeDirOrWhy(), in_home.string());
    auto taken = runtime::DeviceLock::TryAcquire("x.lock");
    EXPECT_TRUE(taken.ok()) << text::ErrorLine(taken.error());
    EXPECT_TRUE(fs::exists(in_home / "x.lock"));
    EXPECT_FALSE(fs::exists(expected / "x.lock"));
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
  std::vector<std::string> args = {QZ3CTL_PATH, "monitor"};
  auto argv = Argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, monitor_out.c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t monitor = -1;
  ASSERT_EQ(posix_spawn(&monitor, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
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

}  // namespace
}  // namespace qz3::test
