/*
 * Turns a firmware check's result and the device's versions into the UTF-8 summary that the
 * command line and session bus report.
 */
#include "update/check_summary.h"

#include "protocol/firmware_checksum.h"
#include "text/error_text.h"
#include "text/gbk.h"

namespace qz3::update {

// Kinds not listed here give an empty word.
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

CheckSummary Summarize(const FirmwareCheckResult& r, const protocol::DeviceInfo& device,
                       const std::string& service_url) {
  const auto utf8 = [](std::string_view gbk) { return text::GbkToUtf8(gbk); };
  CheckSummary s;
  s.outcome = OutcomeName(r.failure());
  s.status = utf8(r.status);
  s.current_version = utf8(device.firmwareVersion);
  s.hardware_version = utf8(device.hardwareVersion);
  // An offered package fills the package fields, with the checksum recomputed from the image
  // bytes.
  if (const update::FirmwarePackage* p = r.package ? r.package->get() : nullptr) {
    s.offered = true;
    s.new_version = utf8(p->newVersion);
    s.description = utf8(p->description);
    s.size = p->size;
    s.checksum = protocol::FirmwareChecksumText(protocol::FirmwareChecksum(p->bytes()));
    s.url = utf8(r.url);
  } else if (!r.package && r.failure() != ErrorKind::kCheckNothingNew) {
    s.problem = text::ErrorText(r.package.error(), text::TextLanguage::kEnglish);
    // Only a failed request names the service, in parentheses after the error text.
    if (r.failure() == ErrorKind::kCheckRequestFailed && !service_url.empty()) {
      s.problem += " (" + service_url + ")";
    }
  }
  return s;
}

}  // namespace qz3::update
