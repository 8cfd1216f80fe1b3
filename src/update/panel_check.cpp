/*
 * Runs the panel update check. It builds the fixed request body, posts it to the service and reads
 * the JSON answer. It then writes today's date to the settings file, fetches a small link file and
 * builds the prompt and the URL that OK opens. RunPanelCheck takes these steps in order and
 * returns at the first failure; its end lambda turns any outcome into kCheckStopped once
 * cancellation has been requested. PanelCheck::Start runs RunPanelCheck on the worker with a copy
 * of the settings whose cancel token is the worker's stop token.
 */
#include "update/panel_check.h"

#include <vector>

#include "text/gbk.h"
#include "update/ansi_text.h"
#include "update/firmware_check.h"
#include "update/http_client.h"
#include "update/reply_json.h"

namespace qz3::update {
namespace {

// Offset of the first `c` in `text`, stepping over two-byte GBK characters.
size_t FindGbk(std::string_view text, char c) {
  // Steps by GbkCharLength, so the second byte of a two-byte character is never compared with c.
  for (size_t at = 0; at < text.size(); at += GbkCharLength(text.substr(at))) {
    if (text[at] == c) return at;
  }
  return std::string_view::npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    // Adding 32 maps an ASCII capital letter to its lower-case letter.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string PanelRequestBody() {
  // The versions go in unescaped because they are fixed ASCII constants.
  std::string body = R"(json={"method" : "checkVersion", "parameters" : { "hardwareVersion":")";
  body += kPanelHardwareVersion;
  body += R"(","softwareVersion" : ")";
  body += kPanelSoftwareVersion;
  body += R"(","type" : "panel-qz3-release"}})";
  return body;
}

std::string ExtractLink(std::string_view text) {
  const size_t open = FindGbk(text, '<');
  // Without a "<" the search for ">" starts at the beginning: "a<b>c" gives "b", "ab>c" gives "ab"
  // and "<ab" gives empty.
  if (open != std::string_view::npos) text.remove_prefix(open + 1);
  const size_t close = FindGbk(text, '>');
  return close == std::string_view::npos ? std::string() : std::string(text.substr(0, close));
}

bool FetchLinkFile(const std::string& url, uint32_t size, std::string& text,
                   const HttpSettings& http) {
  std::vector<uint8_t> buffer(size_t{size} + 1, 0);
  CHttpClient client(kUserAgent, http);
  size_t read = 0;
  // Get receives exactly size bytes, so a longer file is cut to size and still accepted, while a
  // shorter one fails. A size of 0 succeeds with empty text.
  if (client.Get(url, {}, std::span(buffer).first(size), read) != kHttpOk || read != size) {
    return false;
  }
  const std::string_view all(reinterpret_cast<const char*>(buffer.data()), size);
  text = std::string(all.substr(0, all.find('\0')));
  return true;
}

std::string PanelPromptText(std::string_view software_version, std::string_view website_host) {
  std::string text = "    Orbel面板有更新的版本(";
  // Only the version is converted from GBK; the host is inserted as it is.
  text += text::GbkToUtf8(software_version);
  text += ")，请到Velmar官网（";
  text += website_host;
  text += "）下载，或找Velmar售后获取。\n";
  text += "    是否去官网下载？";
  return text;
}

bool IsWebUrl(std::string_view url) {
  for (const char c : url) {
    // Rejects blanks, control characters and every byte outside printable ASCII, which includes
    // all GBK bytes, whether char is signed or not.
    if (c <= ' ' || c > '~') return false;
  }
  size_t rest = 0;
  if (StartsWithNoCase(url, "http://")) {
    rest = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  return url.size() > rest && url.find_first_of("/?#@", rest) != rest;
}

std::string LinkToOpen(std::string_view link, std::string_view download_page) {
  if (IsWebUrl(link)) return std::string(link);
  if (IsWebUrl(download_page)) return std::string(download_page);
  return {};
}

Error ReadPanelAnswer(std::string_view answer, PanelCheckResult& result, uint32_t& filesize,
                      std::string& url) {
  const auto reply = ParseReplyObject(answer);
  if (!reply) return ErrorKind::kCheckAnswerNotJson;
  // Every member is checked before anything is written, so that an answer of the wrong shape
  // leaves the settings file alone, like an answer that is not JSON.
  if (!ReadText(*reply, "status", result.status) ||
      !ReadText(*reply, "softwareVersion", result.software_version) ||
      !ReadUnsigned(*reply, "filesize", filesize) || !ReadText(*reply, "urlPath", url)) {
    return ErrorKind::kCheckAnswerWrongType;
  }
  // Any status other than kStatusNewVersion ends the check before the date is written.
  if (result.status != kStatusNewVersion) return ErrorKind::kCheckNothingNew;
  return {};
}

PanelCheckResult RunPanelCheck(const UpdateSettings& settings,
                               const std::filesystem::path& settings_file, std::string_view today) {
  PanelCheckResult result;
  const auto end = [&](Error error) {
    // Once cancellation has been requested, kCheckStopped replaces whatever error was passed in,
    // so the result is never delivered.
    result.error =
        settings.http.cancel.stop_requested() ? Error(ErrorKind::kCheckStopped) : std::move(error);
    return std::move(result);
  };

  std::string body = PanelRequestBody();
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
  uint32_t filesize = 0;
  std::string url;
  if (Error read = ReadPanelAnswer(answer, result, filesize, url)) return end(std::move(read));
  // Checked again just before the settings file is written, so a stopped check leaves the file
  // unchanged.
  if (settings.http.cancel.stop_requested()) return end(ErrorKind::kCheckStopped);

  result.date_written = WriteProfileString(settings_file, kSettingsSection, kLastDateKey, today);

  // A filesize of 1024 uses the download page, while 1023 fetches the link file.
  if (filesize >= kLinkFileLimit) {
    result.link = settings.download_page;
  } else {
    std::string text;
    // A failed fetch leaves link empty, and LinkToOpen then falls back to the download page.
    if (FetchLinkFile(url, filesize, text, settings.http)) result.link = ExtractLink(text);
  }
  result.open_url = LinkToOpen(result.link, settings.download_page);
  result.prompt = PanelPromptText(result.software_version, settings.website_host);
  result.website_host = settings.website_host;
  return end({});
}

bool PanelCheck::Start(Deliver deliver) {
  // Without a service there is nobody to ask.
  if (!settings_.configured()) return false;
  return worker_.Start([this, deliver = std::move(deliver)](std::stop_token stop) {
    // Each run uses its own copy, so setting the stop token never touches the shared settings_.
    UpdateSettings settings = settings_;
    settings.http.cancel = stop;
    PanelCheckResult result = RunPanelCheck(settings, settings_file_, TodayText());
    // A stopped check delivers nothing, and neither does an empty deliver.
    if (result.failure() != ErrorKind::kCheckStopped && deliver) deliver(std::move(result));
  });
}

}  // namespace qz3::update
