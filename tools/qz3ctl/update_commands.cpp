#include "update_commands.h"

#include <json/value.h>

#include <cstdio>
#include <iostream>
#include <stop_token>

#include "device_session.h"
#include "flash_runner.h"
#include "protocol/firmware_checksum.h"
#include "protocol/mfi.h"
#include "text/gbk.h"
#include "update/firmware_check.h"
#include "update/update_settings.h"

namespace qz3::ctl {

const char* const kUpdateCommandsUsage = R"(
Firmware updates:
  update check [--json]     ask the update service whether newer firmware exists for the
                            device, as the panel does after each connection; an offered
                            image is downloaded and its size and checksum verified, but
                            not written
  update install            the same, then write the verified image into the device,
                            showing the progress as flash does

  The service is $QZ3_UPDATE_URL (default: the one built in); https is verified against
  the system's certificate authorities, or those in $QZ3_UPDATE_CA_FILE. Exit status 0
  also when there is no newer firmware; 1: the service could not be reached, its answer
  was unusable, the image failed its size or checksum test, or the check was interrupted;
  8: no update service is configured (the build has only the placeholder and
  $QZ3_UPDATE_URL is unset), so nothing was asked.
)";

namespace {

using update::FirmwareCheckResult;

class StderrTrace final : public protocol::TraceSink {
 public:
  void Trace(std::string_view text) override { std::cerr << text << std::flush; }
};

// Ctrl-C and SIGTERM stop the check at once and end the session's waits.
std::stop_source& Interrupt() {
  static std::stop_source source;
  return source;
}

// The check's outcome in --json output.
const char* OutcomeName(ErrorKind failure) {
  switch (failure) {
    case ErrorKind::kNone:
      return "offered";
    case ErrorKind::kCheckRequestFailed:
      return "request-failed";
    case ErrorKind::kCheckAnswerNotJson:
      return "not-json";
    case ErrorKind::kCheckAnswerWrongType:
      return "wrong-type";
    case ErrorKind::kCheckNothingNew:
      return "nothing-new";
    case ErrorKind::kFirmwareBadSize:
      return "bad-size";
    case ErrorKind::kFirmwareNoUrl:
      return "no-url";
    case ErrorKind::kFirmwareDownloadFailed:
      return "download-failed";
    case ErrorKind::kCheckStopped:
      return "interrupted";
    case ErrorKind::kCheckNotConfigured:
      return "not-configured";
    default:
      return "";
  }
}

void PrintResult(const FirmwareCheckResult& r, const protocol::DeviceInfo& info, bool json) {
  const auto utf8 = [](std::string_view gbk) { return text::GbkToUtf8(gbk); };
  const update::FirmwarePackage* p = r.package ? r.package->get() : nullptr;
  if (json) {
    Json::Value out(Json::objectValue);
    out["currentVersion"] = utf8(info.firmwareVersion);
    out["hardwareVersion"] = utf8(info.hardwareVersion);
    out["offered"] = p != nullptr;
    out["outcome"] = OutcomeName(r.failure());
    if (r.failure() != ErrorKind::kCheckRequestFailed) out["status"] = utf8(r.status);
    if (p != nullptr) {
      out["newVersion"] = utf8(p->newVersion);
      out["description"] = utf8(p->description);
      out["size"] = p->size;
      out["checksum"] = protocol::FirmwareChecksumText(protocol::FirmwareChecksum(p->bytes()));
      out["url"] = utf8(r.url);
    }
    PrintJson(out);
    return;
  }
  std::cout << "current firmware: " << utf8(info.firmwareVersion) << " (hardware "
            << utf8(info.hardwareVersion) << ")\n";
  if (p != nullptr) {
    std::cout << "new firmware: " << utf8(p->newVersion) << "\n"
              << "size: " << p->size << " bytes, checksum "
              << protocol::FirmwareChecksumText(protocol::FirmwareChecksum(p->bytes())) << "\n"
              << "improvements: " << utf8(p->description) << "\n";
  } else if (r.failure() == ErrorKind::kCheckNothingNew) {
    std::cout << "no new firmware\n";
  }
}

int RunUpdate(bool install, const CommonOptions& options) {
  update::UpdateSettings settings = update::DefaultUpdateSettings();
  // Nothing to ask: said before the device is opened, and nothing goes to the network.
  if (!settings.configured()) {
    const Error error(ErrorKind::kCheckNotConfigured);
    if (options.json) {
      Json::Value out(Json::objectValue);
      out["offered"] = false;
      out["outcome"] = OutcomeName(error.kind);
      PrintJson(out);
    }
    return Fail(error);
  }
  DeviceSession session(options.timeout, options.trace);
  QuitOnSignals(session, [] { Interrupt().request_stop(); });
  if (const int rc = session.Open(options.device)) return rc;
  bool have_serial = false;
  session.on_notify = [&](int code, int) { have_serial |= code == protocol::kNotifyCpSerial; };
  const int rc = session.Wait([&] { return have_serial; });
  session.on_notify = nullptr;
  if (rc != kExitOk) return rc;
  // The panel asks once the CP serial is in, when both version texts are known.
  const protocol::DeviceInfo info = session.engine().device_info();

  StderrTrace trace;
  if (options.trace) settings.http.trace = &trace;
  settings.http.cancel = Interrupt().get_token();
  FirmwareCheckResult result =
      update::RunFirmwareCheck(settings, info.hardwareVersion, info.firmwareVersion);
  session.Touch();  // the check's time does not count against the device
  PrintResult(result, info, options.json);
  std::cout.flush();

  if (result.failure() == ErrorKind::kCheckNothingNew) return ExitStatus(result.package.error());
  if (!result.package) return Fail(result.package.error());
  if (!install) return kExitOk;
  const update::FirmwarePackage& package = **result.package;
  std::cerr << "writing firmware " << text::GbkToUtf8(package.newVersion) << " over "
            << text::GbkToUtf8(info.firmwareVersion) << "\n";
  return RunFlash(session, package.bytes());
}

}  // namespace

std::optional<int> RunUpdateCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options) {
  if (command != "update") return std::nullopt;
  if (args.size() != 1 || (args[0] != "check" && args[0] != "install")) {
    return UsageError("update needs check or install, and nothing more");
  }
  return RunUpdate(args[0] == "install", options);
}

}  // namespace qz3::ctl
