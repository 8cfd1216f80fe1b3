/*
 * Runs one firmware update check. It builds a request body in GBK from the device's versions,
 * posts it as UTF-8 to the update service, and reads the answer's fields. It then downloads the
 * offered image and keeps it only when its size and checksum match. FirmwareCheck::Start runs this
 * on the worker thread, with the worker's stop token as the HTTP cancel, and hands the result with
 * its connection to the callback unless the check was stopped.
 */
#include "update/firmware_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/firmware_checksum.h"
#include "text/gbk.h"
#include "update/ansi_text.h"
#include "update/http_client.h"
#include "update/reply_json.h"

namespace qz3::update {
namespace {

// ASCII-only lowercasing: bytes 0x80 and above pass unchanged and no locale is involved.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

}  // namespace

std::string JsonEscapeGbk(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Steps one GBK character at a time, so the trail byte of a pair is never escaped as if it were
  // a quote or backslash.
  while (!text.empty()) {
    const size_t length = GbkCharLength(text);
    const auto c = static_cast<unsigned char>(text[0]);
    if (length == 2) {
      // A pair GBK cannot convert would empty the whole body in its conversion to UTF-8.
      out.append(text::GbkToUtf8Strict(text.substr(0, 2)) ? text.substr(0, 2) : "?");
    } else if (c >= 0x80) {
      // A lone lead byte would pair with the next byte once the body is converted; before a
      // '"' it would swallow the escaping backslash (0x5C is a GBK trail byte) and end the
      // string. It is no character, so it goes out as the code page's default character.
      out += '?';
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string FirmwareRequestBody(std::string_view hardware_version,
                                std::string_view firmware_version) {
  // The form field json=... is built in GBK; RunFirmwareCheck converts the whole body to UTF-8
  // before posting.
  std::string body = R"(json={"method" : "checkVersion", "parameters" : { "hardwareVersion":")";
  body += JsonEscapeGbk(hardware_version);
  body += R"(","softwareVersion" : ")";
  body += JsonEscapeGbk(firmware_version);
  body += R"(","type" : "qz3-release"}})";
  return body;
}

bool ChecksumMatches(std::span<const uint8_t> image, std::string_view expected) {
  const std::string actual = protocol::FirmwareChecksumText(protocol::FirmwareChecksum(image));
  // Compared case-insensitively, so the service's checksum text matches in either case.
  return Lower(actual) == Lower(expected);
}

int DownloadFirmware(const std::string& url, std::string_view checksum, std::span<uint8_t> buffer,
                     const HttpSettings& http) {
  CHttpClient client(kUserAgent, http);
  size_t read = 0;
  // A short read fails even with a good status: the buffer must be filled exactly to filesize.
  if (client.Get(url, {}, buffer, read) != kHttpOk || read != buffer.size()) return -1;
  return ChecksumMatches(buffer, checksum) ? 0 : -1;
}

Error ReadFirmwareAnswer(std::string_view answer, FirmwareCheckResult& result,
                         std::string& description, std::string& version) {
  const auto reply = ParseReplyObject(answer);
  if (!reply) return ErrorKind::kCheckAnswerNotJson;
  // Every field must read successfully before the status is judged; the size and URL are checked
  // only for a new version.
  if (!ReadText(*reply, "status", result.status) || !ReadText(*reply, "description", description) ||
      !ReadUnsigned(*reply, "filesize", result.filesize) ||
      !ReadText(*reply, "urlPath", result.url) || !ReadText(*reply, "softwareVersion", version) ||
      !ReadText(*reply, "checksum", result.checksum)) {
    return ErrorKind::kCheckAnswerWrongType;
  }
  if (result.status != kStatusNewVersion) return ErrorKind::kCheckNothingNew;
  // An image of 0 bytes has nothing to flash (the device takes 1 byte at least).
  if (result.filesize == 0 || result.filesize > kFirmwarePackageCapacity) {
    return ErrorKind::kFirmwareBadSize;
  }
  if (result.url.empty()) return ErrorKind::kFirmwareNoUrl;
  return {};
}

FirmwareCheckResult RunFirmwareCheck(const UpdateSettings& settings,
                                     std::string_view hardware_version,
                                     std::string_view firmware_version) {
  FirmwareCheckResult result;
  const auto stopped = [&] { return settings.http.cancel.stop_requested(); };
  // Every return goes through end, which turns any outcome into kCheckStopped once a stop was
  // requested, even a finished download.
  const auto end = [&](Result<std::unique_ptr<FirmwarePackage>> package) {
    result.package = stopped() ? Error(ErrorKind::kCheckStopped) : std::move(package);
    return std::move(result);
  };

  std::string body = FirmwareRequestBody(hardware_version, firmware_version);
  ConvertToUtf8(body);
  std::string answer;
  int http_result = 0;
  {
    CHttpClient client(kUserAgent, settings.http);
    http_result = client.Post(settings.service_url, body, answer);
  }
  if (http_result != kHttpOk) {
    return end(Error(ErrorKind::kCheckRequestFailed, http_result, settings.service_url));
  }

  std::string description, version;
  if (Error read = ReadFirmwareAnswer(answer, result, description, version)) {
    return end(std::move(read));
  }

  std::vector<uint8_t> buffer(result.filesize);
  bool good = false;
  // At most two downloads, ending early on success or on a stop request; e.g. a checksum mismatch
  // the first time gets one more try.
  for (int attempt = 0; attempt < 2 && !good && !stopped(); ++attempt) {
    good = DownloadFirmware(result.url, result.checksum, buffer, settings.http) == 0;
  }
  if (!good) return end(Error(ErrorKind::kFirmwareDownloadFailed));

  auto package = std::make_unique<FirmwarePackage>();
  std::copy(buffer.begin(), buffer.end(), package->image.begin());
  package->size = result.filesize;
  package->description = std::move(description);
  package->newVersion = std::move(version);
  return end(std::move(package));
}

bool FirmwareCheck::Start(const protocol::DeviceInfo& device, uint64_t connection,
                          Deliver deliver) {
  // Without a service there is nobody to ask.
  if (!settings_.configured()) return false;
  // False when the worker already runs a check. The job copies settings_ on the worker thread and
  // puts the worker's stop token in as the HTTP cancel.
  return worker_.Start([this, hardware = device.hardwareVersion, firmware = device.firmwareVersion,
                        connection, deliver = std::move(deliver)](std::stop_token stop) {
    UpdateSettings settings = settings_;
    settings.http.cancel = stop;
    FirmwareCheckResult result = RunFirmwareCheck(settings, hardware, firmware);
    // A stopped check delivers nothing, and an empty deliver drops the result.
    if (result.failure() != ErrorKind::kCheckStopped && deliver) {
      deliver(connection, std::move(result));
    }
  });
}

}  // namespace qz3::update
