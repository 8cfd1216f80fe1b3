/*
 * Sends one blocking HTTP request through the libcurl functions that Curl() provides. Post and Get
 * each fill a Transfer and call Perform. Perform refuses any URL that is not http or https with a
 * host, resets the session handle and sets its headers, time-outs, certificate checks, redirect
 * rules and callbacks. It then maps libcurl's result to an HttpResult. Transfer's Write callback
 * collects the body as text or into a fixed buffer, and its Progress callback aborts the transfer
 * once cancellation is requested.
 */
#include "update/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "protocol/mfi.h"
#include "update/ansi_text.h"
#include "update/curl_library.h"

namespace qz3::update {
namespace {

constexpr size_t kPostChunk = 1024;

// Null when libcurl is not available or easy_init fails; Perform then traces CURLE_FAILED_INIT
// instead of sending.
CURL* OpenSession() {
  const CurlLibrary* curl = Curl();
  return curl != nullptr ? curl->easy_init() : nullptr;
}

// Only http and https URLs with a host go on the wire; returns the lower-case scheme, or
// empty for anything else.
std::string SchemeOf(const std::string& url) {
  const CurlLibrary* curl = Curl();
  if (url.empty() || curl == nullptr) return {};
  CURLU* parsed = curl->url();
  if (parsed == nullptr) return {};
  std::string scheme;
  char* part = nullptr;
  char* host = nullptr;
  // Parsing, scheme and host must all succeed and the host must be non-empty; otherwise scheme
  // stays empty and the URL is refused.
  if (curl->url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl->url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK &&
      curl->url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
    scheme = part;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // Released on every path, including when parsing stopped after an earlier step.
  curl->free(part);
  curl->free(host);
  curl->url_cleanup(parsed);
  return scheme == "http" || scheme == "https" ? scheme : std::string();
}

}  // namespace

struct CHttpClient::Transfer {
  // Post: the raw answer. Get: the caller's buffer and how much of it is filled.
  std::string* text = nullptr;
  std::span<uint8_t> buffer;
  size_t filled = 0;
  bool buffer_full = false;  // the answer went on past the buffer: the read stopped there
  std::stop_token cancel;

  // libcurl treats a return value other than n as a write error and ends the transfer. In Post
  // mode, an answer that would pass kMaxPostAnswer returns 0 and fails the request.
  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->text != nullptr) {
      if (t->text->size() + n > kMaxPostAnswer) return 0;  // fails the request
      t->text->append(data, n);
      return n;
    }
    // Get mode: with a 100-byte buffer already holding 90 bytes and a 20-byte chunk, 10 bytes are
    // taken, buffer_full is set and 10 is returned.
    const size_t room = t->buffer.size() - t->filled;
    const size_t taken = std::min(room, n);
    std::copy_n(data, taken, t->buffer.begin() + static_cast<std::ptrdiff_t>(t->filled));
    t->filled += taken;
    if (taken < n) t->buffer_full = true;  // returning less ends the transfer
    return taken;
  }

  // A nonzero return makes libcurl abort the transfer. Perform then reports kHttpFailed, and the
  // caller's own stop check turns that into a stopped check.
  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancel.stop_requested() ? 1 : 0;
  }
};

CHttpClient::CHttpClient(std::string_view user_agent, HttpSettings settings)
    : session_(OpenSession()), user_agent_(user_agent), settings_(std::move(settings)) {}

// Curl() is non-null here because session_ could only be made through it.
CHttpClient::~CHttpClient() {
  if (session_ != nullptr) Curl()->easy_cleanup(static_cast<CURL*>(session_));
}

void CHttpClient::TraceError(int code) {
  if (settings_.trace == nullptr) return;
  char line[32];
  std::snprintf(line, sizeof line, "dwError = %d\n", code);
  settings_.trace->Trace(line);
}

int CHttpClient::Perform(const std::string& url, bool post, std::string_view body,
                         Transfer& transfer) {
  // The URL is checked before the session, so a refused URL never writes a trace line.
  const std::string scheme = SchemeOf(url);
  if (scheme.empty()) return kHttpFailed;  // nothing goes on the wire
  if (session_ == nullptr) {
    TraceError(CURLE_FAILED_INIT);
    return kHttpFailed;
  }
  // A session exists only once libcurl is loaded.
  const CurlLibrary& lib = *Curl();
  CURL* curl = static_cast<CURL*>(session_);
  // Clears any options left on the handle, so each request starts from libcurl's defaults.
  lib.easy_reset(curl);

  curl_slist* headers = nullptr;
  // The empty "Expect:" line stops libcurl from adding its own Expect header to POSTs.
  for (const char* line : {"Accept: *,*/*", "Accept-Language: zh-cn",
                           "Content-Type: application/x-www-form-urlencoded",
                           "Accept-Encoding: gzip, deflate", "Expect:"}) {
    curl_slist* longer = lib.slist_append(headers, line);
    if (longer == nullptr) {
      lib.slist_free_all(headers);
      TraceError(CURLE_OUT_OF_MEMORY);
      return kHttpFailed;
    }
    headers = longer;
  }

  // Rounds the stall time up to whole seconds, with at least 1: 1500 ms gives 2 and 0 ms gives 1.
  const long stall_s = std::max<long>(
      1,
      static_cast<long>(std::chrono::ceil<std::chrono::seconds>(settings_.stall_timeout).count()));
  transfer.cancel = settings_.cancel;

  lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // From an https start only https redirects are allowed; from http, both schemes are allowed.
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  lib.easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(settings_.connect_timeout.count()));
  lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  // A transfer slower than 1 byte per second for stall_s seconds ends with
  // CURLE_OPERATION_TIMEDOUT, which becomes kHttpTimeout.
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_s);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) lib.easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
  // The progress callback runs only when progress is switched on, and cancellation depends on it.
  lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
  lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::Write);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // A Get with a body goes out as a POST whose method word is replaced by GET.
  if (post || !body.empty()) {
    lib.easy_setopt(curl, CURLOPT_POST, 1L);
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Never a null pointer: libcurl would then read the body from standard input.
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    if (!post) lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = lib.easy_perform(curl);
  // The header list is freed only after perform, because libcurl reads it during the transfer.
  lib.slist_free_all(headers);
  // A full Get buffer shows up as a write error from the short Write count, but the requested
  // bytes were all read.
  if (code == CURLE_WRITE_ERROR && transfer.buffer_full) return kHttpOk;  // the read is done
  if (code == CURLE_OK) return kHttpOk;
  TraceError(code);
  return code == CURLE_OPERATION_TIMEDOUT ? kHttpTimeout : kHttpFailed;
}

int CHttpClient::Post(const std::string& url, std::string_view body, std::string& response) {
  response.clear();
  // Everything from the first zero byte on is dropped before sending.
  body = body.substr(0, body.find('\0'));
  std::string raw;
  Transfer transfer;
  transfer.text = &raw;
  const int result = Perform(url, true, body, transfer);
  if (result != kHttpOk) return result;
  // Each chunk of 1024 bytes counts as text only up to its first zero byte.
  std::string text;
  // With a 1500-byte answer that has a zero byte at offset 10, text gets bytes 0 to 9 and then
  // bytes 1024 to 1499, up to any zero byte in that chunk.
  for (size_t at = 0; at < raw.size(); at += kPostChunk) {
    const std::string_view chunk = std::string_view(raw).substr(at, kPostChunk);
    text += chunk.substr(0, chunk.find('\0'));
  }
  response = Utf8ToAnsi(text);
  return kHttpOk;
}

int CHttpClient::Get(const std::string& url, std::string_view body, std::span<uint8_t> buffer,
                     size_t& bytes_read) {
  Transfer transfer;
  transfer.buffer = buffer;
  const int result = Perform(url, false, body, transfer);
  // bytes_read is written only on success, as the header promises.
  if (result == kHttpOk) bytes_read = transfer.filled;
  return result;
}

}  // namespace qz3::update
