// The small blocking HTTP client of the update checks, on libcurl.
//
// Every request goes out as HTTP/1.0 with the caller's user-agent text and, in this order, the
// header lines "Accept: *,*/*", "Accept-Language: zh-cn", "Content-Type:
// application/x-www-form-urlencoded" and "Accept-Encoding: gzip, deflate" (libcurl puts "Host"
// first). Bodies go out unchanged; answers are never decoded, whatever their encoding, and
// their HTTP status is not looked at: an error page comes back like any other body. https
// checks the certificate and the host name. Redirects to http or https are followed, as the
// platform of the original program did, but never from https to http.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/update_settings.h"

namespace qz3::update {

enum HttpResult : int {
  kHttpOk = 0,       // sent, and the body read
  kHttpFailed = 1,   // not an http or https URL, or any failure other than a time-out
  kHttpTimeout = 2,  // the server did not connect, answer or go on in time
};

// An answer to CHttpClient::Post longer than this fails the request: the service's answers are
// small, and a server must not make the panel store without bound.
inline constexpr size_t kMaxPostAnswer = 1 << 20;

// One client per request: construct, make one request, destroy. Not for sharing between
// threads. A failure writes the trace line "dwError = N" with N the libcurl error code (28 is
// the time-out) to HttpSettings::trace, except for a URL that is refused before anything is
// sent.
class CHttpClient {
 public:
  explicit CHttpClient(std::string_view user_agent, HttpSettings settings = {});
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // POSTs `body` (up to its first zero byte, if it holds one) and returns in `response` the
  // answer's body converted from UTF-8 to GBK (Utf8ToAnsi). The body is read in chunks of 1024
  // bytes of which each ends at its first zero byte: a zero byte in the answer loses the rest
  // of its chunk. `response` is emptied first and stays empty after a failure.
  int Post(const std::string& url, std::string_view body, std::string& response);

  // GETs `url` into `buffer` in one read: a body shorter than the buffer gives its length in
  // `bytes_read`, a longer one fills the buffer and the rest is not read. A non-empty `body`
  // goes out with the request. `bytes_read` is left alone after a failure.
  int Get(const std::string& url, std::string_view body, std::span<uint8_t> buffer,
          size_t& bytes_read);

 private:
  struct Transfer;
  int Perform(const std::string& url, bool post, std::string_view body, Transfer& transfer);
  void TraceError(int code);

  void* session_;  // the libcurl easy handle; null when it could not be made
  std::string user_agent_;
  HttpSettings settings_;
};

}  // namespace qz3::update
