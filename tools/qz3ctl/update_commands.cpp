#include "update_commands.h"

#include <json/value.h>

#include <cstdio>
#include <iostream>
#include <stop_token>

#include "device_session.h"
#include "flash_runner.h"
#include "protocol/mfi.h"
#include "update/check_summary.h"
#include "update/firmware_check.h"
#include "update/update_settings.h"

namespace qz3::ctl {

namespace {

using update::CheckSummary;
using update::FirmwareCheckResult;
using update::OutcomeName;
using update::Summarize;

class StderrTrace final : public protocol::TraceSink {
 public:
  void Trace(std::string_view text) override { std::cerr << text << std::flush; }
};

// Ctrl-C and SIGTERM stop the check at once and end the session's waits.
std::stop_source& Interrupt() {
  static std::stop_source source;
  return source;
}

void PrintSummary(const CheckSummary& s, bool json) {
  if (json) {
    Json::Value out(Json::objectValue);
    out["currentVersion"] = s.current_version;
    out["hardwareVersion"] = s.hardware_version;
    out["offered"] = s.offered;
    out["outcome"] = s.outcome;
    if (s.outcome != OutcomeName(ErrorKind::kCheckRequestFailed)) out["status"] = s.status;
    if (s.offered) {
      out["newVersion"] = s.new_version;
      out["description"] = s.description;
      out["size"] = s.size;
      out["checksum"] = s.checksum;
      out["url"] = s.url;
    }
    PrintJson(out);
    return;
  }
  std::cout << "current firmware: " << s.current_version << " (hardware " << s.hardware_version
            << ")\n";
  if (s.offered) {
    std::cout << "new firmware: " << s.new_version << "\n"
              << "size: " << s.size << " bytes, checksum " << s.checksum << "\n"
              << "improvements: " << s.description << "\n";
  } else if (s.outcome == OutcomeName(ErrorKind::kCheckNothingNew)) {
    std::cout << "no new firmware\n";
  }
}

int NotConfigured(bool json) {
  const Error error(ErrorKind::kCheckNotConfigured);
  if (json) {
    Json::Value out(Json::objectValue);
    out["offered"] = false;
    out["outcome"] = OutcomeName(error.kind);
    PrintJson(out);
  }
  return Fail(error);
}

// Prints a check's summary. Returns the exit status when the command ends with it; nullopt
// when the offered firmware is to be written now, which is said on stderr.
std::optional<int> ReportCheck(const CheckSummary& s, bool install, bool json) {
  PrintSummary(s, json);
  std::cout.flush();
  if (!s.offered) {
    if (s.outcome == OutcomeName(ErrorKind::kCheckNothingNew)) return kExitOk;
    std::cerr << "qz3ctl: " << s.problem << "\n";
    return kExitFailure;
  }
  if (!install) return kExitOk;
  std::cerr << "writing firmware " << s.new_version << " over " << s.current_version << "\n";
  return std::nullopt;
}

// Through the running panel: its check, and its write of the package it holds.
int RunUpdateThroughOwner(bool install, const CommonOptions& options, FirmwareOwner& owner) {
  CheckSummary summary;
  if (const int rc = owner.CheckFirmware(&summary)) return rc;
  if (summary.outcome == OutcomeName(ErrorKind::kCheckNotConfigured))
    return NotConfigured(options.json);
  if (const auto rc = ReportCheck(summary, install, options.json)) return *rc;
  return owner.InstallFirmware(summary);
}

int RunUpdate(bool install, const CommonOptions& options) {
  update::UpdateSettings settings = update::DefaultUpdateSettings();
  // Nothing to ask: said before the device is opened, and nothing goes to the network.
  if (!settings.configured()) return NotConfigured(options.json);
  CoreRun run(options.timeout, options.trace);
  QuitOnSignals(run, [] { Interrupt().request_stop(); });
  if (const int rc = run.Open(options.device)) return rc;
  // The panel asks once the CP serial is in, when both version texts are known.
  if (const int rc = run.WaitIdentityComplete()) return rc;
  const protocol::DeviceInfo info = run.core().identity();

  StderrTrace trace;
  if (options.trace) settings.http.trace = &trace;
  settings.http.cancel = Interrupt().get_token();
  FirmwareCheckResult result =
      update::RunFirmwareCheck(settings, info.hardwareVersion, info.firmwareVersion);
  run.Touch();  // the check's time does not count against the device
  const CheckSummary summary = Summarize(result, info, settings.service_url);
  if (const auto status = ReportCheck(summary, install, options.json)) return *status;
  return RunFlash(run, (*result.package)->bytes());
}

}  // namespace

std::optional<int> RunUpdateCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options, FirmwareOwner* owner) {
  if (command != "update") return std::nullopt;
  if (args.size() != 1 || (args[0] != "check" && args[0] != "install")) {
    return UsageError("update needs check or install, and nothing more");
  }
  const bool install = args[0] == "install";
  return owner ? RunUpdateThroughOwner(install, options, *owner) : RunUpdate(install, options);
}

}  // namespace qz3::ctl
