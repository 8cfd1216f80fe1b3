// Where the update checks go and how long they may take.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace qz3::protocol {
class TraceSink;
}

namespace qz3::update {

// The user-agent text of every request.
inline constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

struct HttpSettings {
  // A server that does not accept the connection in this time gives a time-out.
  std::chrono::milliseconds connect_timeout{15000};
  // A request that receives nothing for this long gives a time-out (whole seconds, at least 1).
  std::chrono::milliseconds stall_timeout{30000};
  // No request lasts longer than this.
  std::chrono::milliseconds total_timeout{120000};
  // Certificate authorities trusted for https instead of the system's; empty: the system's.
  std::string ca_file;
  // Receives the "dwError = %d" lines; may be null. Called on the requesting thread.
  protocol::TraceSink* trace = nullptr;
  // A request in progress ends (result 1) soon after a stop is requested.
  std::stop_token cancel;
};

struct UpdateSettings {
  // Whether there is a service to ask: false for an empty URL or the build's placeholder.
  // Nothing asks the network while it is false.
  bool configured() const;

  std::string service_url;    // the checkVersion service (POST)
  std::string website_host;   // the maker's web site, quoted in the panel notice
  std::string download_page;  // opened when the panel notice has no usable link
  HttpSettings http;
};

// The values built in (CMake cache variables QZ3_UPDATE_SERVICE_URL, QZ3_WEBSITE_HOST and
// QZ3_DOWNLOAD_PAGE_URL), overridden at run time by the environment:
//   QZ3_UPDATE_URL         the service URL
//   QZ3_WEBSITE_HOST       the web site's host name
//   QZ3_DOWNLOAD_PAGE_URL  the download page; when neither it nor the build sets one, the
//                          page is "http://" + web site host + "/Download"
//   QZ3_UPDATE_CA_FILE     HttpSettings::ca_file
// Empty variables count as unset.
// When the web site's host is the placeholder (or empty) and a service is configured, the
// service's host stands in for it, so that no notice ever quotes a placeholder host.
UpdateSettings DefaultUpdateSettings();

// True for an empty host and for any host under the reserved top-level domain "invalid"
// (RFC 2606), which never resolves and which the build's placeholders use.
bool IsPlaceholderHost(std::string_view host);
// The host of an http or https URL ("user@host:port/path" gives "host"); empty when there is
// none.
std::string UrlHost(std::string_view url);

}  // namespace qz3::update
