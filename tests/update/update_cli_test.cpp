// qz3ctl update check and update install against qz3-sim (the device) and qz3-update-sim (the
// update service), all as separate processes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>

#include "../json_test_util.h"
#include "../process_util.h"
#include "protocol/firmware_checksum.h"
#include "sim/update_service.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

// Paths of the three programs under test, each taken from a compile-time definition, so the test
// runs the binaries built alongside it.
const std::string kSim = QZ3_SIM_PATH;
const std::string kCtl = QZ3CTL_PATH;
const std::string kUpdateSim = QZ3_UPDATE_SIM_PATH;

// A qz3-update-sim process, stopped with SIGTERM at the end of the scope.
class UpdateSimProcess {
 public:
  // Starts the service with its ready file inside `dir`; any extra `options` follow the fixed
  // arguments on its command line.
  UpdateSimProcess(const std::filesystem::path& dir, std::vector<std::string> options = {}) {
    ready_ = (dir / "update-sim.ready").string();
    std::vector<std::string> args = {kUpdateSim, "--ready-file", ready_};
    args.insert(args.end(), options.begin(), options.end());
    auto argv = Argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The service's standard output goes to /dev/null, so only its standard error reaches the test
    // log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // When the spawn fails, `pid_` stays -1; the wait loop is then skipped and the destructor does
    // nothing.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Polls every 10 ms, at most 1000 times (about 10 s), until the service writes its ready file.
    for (int i = 0; i < 1000 && pid_ > 0 && !std::filesystem::exists(ready_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The ready file holds the URL followed by a newline, which is stripped so the value can go
    // straight into QZ3_UPDATE_URL.
    url_ = ReadFile(ready_);
    if (!url_.empty() && url_.back() == '\n') url_.pop_back();
  }
  // SIGTERM, then a blocking waitpid, so the process is reaped before the temporary directories
  // are removed.
  ~UpdateSimProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // The checkVersion URL, for QZ3_UPDATE_URL; empty when the service did not come up.
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string ready_;
  std::string url_;
};

class UpdateCliTest : public ::testing::Test {
 protected:
  // Points the device bus at `bus_`, where `Socket()` also lives, so qz3ctl finds the simulated
  // device. QZ3_UPDATE_CA_FILE is cleared so a value left by an earlier test cannot decide whether
  // HTTPS succeeds.
  void SetUp() override {
    setenv("QZ3_VHID_DIR", bus_.path().c_str(), 1);
    unsetenv("QZ3_UPDATE_CA_FILE");
  }
  void TearDown() override {
    unsetenv("QZ3_UPDATE_URL");
    unsetenv("QZ3_UPDATE_CA_FILE");
  }
  std::filesystem::path Socket() const { return bus_.path() / "orbel.sock"; }
  // Puts the qz3ctl path in front of the arguments and runs it with `scratch_` as its working
  // directory.
  ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), kCtl);
    return qz3::test::Run(args, scratch_.path());
  }
  void UseService(const std::string& url) { setenv("QZ3_UPDATE_URL", url.c_str(), 1); }

  // `bus_` holds the device socket, `scratch_` is qz3ctl's working directory, and `service_dir_`
  // receives the service's ready file and, in the HTTPS test, its CA certificate.
  TempDir bus_;
  TempDir scratch_;
  TempDir service_dir_;
};

TEST_F(UpdateCliTest, CheckShowsTheOfferAndInstallWritesIt) {
  SimProcess device(kSim, Socket(), {"--log"});
  UpdateSimProcess service(service_dir_.path());
  ASSERT_TRUE(device.ready());
  ASSERT_FALSE(service.url().empty());
  UseService(service.url());
  // The expected checksum is computed in-process over the 98304-byte demo image, the same size the
  // offer must report below.
  const std::string checksum =
      protocol::FirmwareChecksumText(protocol::FirmwareChecksum(sim::DemoFirmwareImage(98304)));

  auto r = Ctl({"update", "check", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json::Value offer = ParseJson(r.out);
  EXPECT_TRUE(offer["offered"].asBool());
  EXPECT_EQ(offer["currentVersion"].asString(), "1.0.2");
  EXPECT_EQ(offer["hardwareVersion"].asString(), "1.0");
  EXPECT_EQ(offer["newVersion"].asString(), "1.0.3");
  EXPECT_EQ(offer["description"].asString(), "修复已知问题");
  EXPECT_EQ(offer["size"].asUInt(), 98304u);
  EXPECT_EQ(offer["checksum"].asString(), checksum);
  EXPECT_EQ(device.log().find("updateStart"), std::string::npos) << "check writes nothing";

  r = Ctl({"update", "check"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("new firmware: 1.0.3"), std::string::npos) << r.out;

  // Progress and the final summary go to standard error, not standard output.
  r = Ctl({"update", "install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("writing 100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("firmware written (98304 bytes, checksum " + checksum + ")"),
            std::string::npos)
      << r.err;

  // The device now runs the new firmware, and the service has nothing newer for it.
  r = Ctl({"info", "--json"});
  // After the write, the device reports the offered version, so a second check must report
  // "nothing-new".
  EXPECT_EQ(ParseJson(r.out)["firmwareVersion"].asString(), "1.0.3");
  r = Ctl({"update", "check", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  offer = ParseJson(r.out);
  EXPECT_FALSE(offer["offered"].asBool());
  EXPECT_EQ(offer["outcome"].asString(), "nothing-new");
  EXPECT_EQ(offer["currentVersion"].asString(), "1.0.3");
}

TEST_F(UpdateCliTest, ProblemsEndWithStatusOneAndNothingWritten) {
  SimProcess device(kSim, Socket(), {"--log"});
  ASSERT_TRUE(device.ready());
  {
    // The service announces a checksum that does not match its image, so check and install must
    // both end with status 1.
    UpdateSimProcess service(service_dir_.path(), {"--firmware-checksum", "00000000"});
    ASSERT_FALSE(service.url().empty());
    UseService(service.url());
    for (const char* command : {"check", "install"}) {
      const auto r = Ctl({"update", command});
      EXPECT_EQ(r.status, 1) << command << ": " << r.err;
      EXPECT_NE(r.err.find("checksum is wrong"), std::string::npos) << r.err;
    }
  }
  {
    // With the service cut off, the install stops before anything reaches the device; the log
    // check below covers both services.
    UpdateSimProcess service(service_dir_.path(), {"--service-cut-off", "10"});
    UseService(service.url());
    const auto r = Ctl({"update", "install"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not be reached"), std::string::npos) << r.err;
  }
  // Neither failing run sent the start of a firmware write to the device.
  EXPECT_EQ(device.log().find("updateStart"), std::string::npos) << device.log();

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"update"}, {"update", "frobnicate"}, {"update", "check", "now"}}) {
    // Status 2 is expected for a missing subcommand, an unknown subcommand and an extra argument
    // after `check`.
    EXPECT_EQ(Ctl(args).status, 2) << args.back();
  }
  const auto help = Ctl({"--help"});
  EXPECT_NE(help.out.find("update install"), std::string::npos);
}

TEST_F(UpdateCliTest, HttpsWithTheServicesAuthority) {
  SimProcess device(kSim, Socket());
  const auto ca = service_dir_.path() / "ca.pem";
  UpdateSimProcess service(service_dir_.path(), {"--https", "--ca-out", ca.string()});
  ASSERT_TRUE(device.ready());
  // Requesting HTTPS must yield an https URL on loopback; the prefix is checked before it is used.
  ASSERT_TRUE(service.url().starts_with("https://127.0.0.1:")) << service.url();
  UseService(service.url());

  auto r = Ctl({"update", "check", "--json"});
  // Without a CA file, certificate verification fails against the system store.
  EXPECT_EQ(r.status, 1) << "the system does not know the test authority";
  setenv("QZ3_UPDATE_CA_FILE", ca.c_str(), 1);
  r = Ctl({"update", "check", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ParseJson(r.out)["offered"].asBool());
}

// Without a configured service nothing goes to the network. Every request of qz3ctl goes
// through a proxy here, the stand-in service, which records whatever reaches it; the last row
// shows that a configured service does reach it this way.
TEST_F(UpdateCliTest, UnconfiguredServiceAsksNothing) {
  // Started with default options and used only as an HTTP proxy; every request qz3ctl sends
  // through it is recorded.
  sim::UpdateService proxy;
  const Error error = proxy.Start({});
  ASSERT_FALSE(error) << text::ErrorText(error);
  // Both lower- and upper-case spellings are set, and `no_proxy` is cleared below, so no request
  // can bypass the proxy.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, proxy.base_url().c_str(), 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  SimProcess device(kSim, Socket(), {});
  ASSERT_TRUE(device.ready());

  // Marks the row in which QZ3_UPDATE_URL is removed altogether rather than set, which differs
  // from setting it to the empty string.
  const std::string unset = "\x01";
  const struct {
    std::string url;  // QZ3_UPDATE_URL
    bool configured;
  } cases[] = {
      {unset, false},  // the build's placeholder
      {"", false},
      {"https://update.example.invalid/admin/appios", false},
      {"http://UPDATES.INVALID.:8080/admin/appios", false},
      {"http://user@service.invalid/admin/appios", false},
      {"http://updates.example.com/admin/appios", true},
  };
  for (const auto& c : cases) {
    if (c.url == unset) {
      unsetenv("QZ3_UPDATE_URL");
    } else {
      setenv("QZ3_UPDATE_URL", c.url.c_str(), 1);
    }
    // Requests are cleared per row, so the checks below see only what that row's runs sent.
    proxy.ClearRequests();
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"update", "check", "--timeout", "5"};
      if (json) args.push_back("--json");
      const ProcessResult r = Ctl(args);
      if (c.configured) {
        // A configured URL may still fail to connect, but it must not report status 9, and its
        // request must pass through the proxy.
        EXPECT_NE(r.status, 9) << c.url << r.err;
        EXPECT_FALSE(proxy.requests().empty()) << c.url << ": the proxy saw nothing";
        continue;
      }
      // Status 9 and "not configured" come with no network traffic at all, in both text and JSON
      // output.
      EXPECT_EQ(r.status, 9) << c.url << r.err;
      EXPECT_NE(r.err.find("not configured"), std::string::npos) << r.err;
      const auto requests = proxy.requests();
      EXPECT_TRUE(requests.empty())
          << c.url << " asked " << (requests.empty() ? "" : requests[0].raw);
      if (json) {
        const Json::Value out = ParseJson(r.out);
        EXPECT_EQ(out["outcome"].asString(), "not-configured") << r.out;
        EXPECT_FALSE(out["offered"].asBool());
      }
    }
    // `update install` must return status 9 exactly when the row is unconfigured.
    EXPECT_EQ(Ctl({"update", "install"}).status == 9, !c.configured) << c.url;
  }
  // The proxy variables are removed here rather than in TearDown, since only this test sets them.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
}

}  // namespace
}  // namespace qz3::test
