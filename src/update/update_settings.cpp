/*
 * Builds the update service settings from build-time macros overridden by environment variables,
 * and decides whether a URL names a real host. UrlHost extracts the host part of a URL, and
 * IsPlaceholderHost tests a host against the reserved "invalid" top-level domain.
 * DefaultUpdateSettings uses both to fill in the web site host from the service URL. configured()
 * uses them to tell callers whether there is a service to ask.
 */
#include "update/update_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#ifndef QZ3_UPDATE_SERVICE_URL
#error "QZ3_UPDATE_SERVICE_URL comes from the build"
#endif
#ifndef QZ3_WEBSITE_HOST
#error "QZ3_WEBSITE_HOST comes from the build"
#endif
#ifndef QZ3_DOWNLOAD_PAGE_URL
#error "QZ3_DOWNLOAD_PAGE_URL comes from the build"
#endif

namespace qz3::update {
namespace {

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // An empty variable counts the same as an unset one.
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

}  // namespace

bool IsPlaceholderHost(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return true;
  constexpr std::string_view kReserved = "invalid";
  if (host.size() < kReserved.size()) return false;
  const std::string_view tld = host.substr(host.size() - kReserved.size());
  const bool is_reserved =
      std::equal(tld.begin(), tld.end(), kReserved.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  // The dot test keeps a host that merely ends in those letters, such as "notinvalid", from
  // matching. "a.INVALID" matches because case is folded.
  return is_reserved &&
         (host.size() == kReserved.size() || host[host.size() - kReserved.size() - 1] == '.');
}

std::string UrlHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {  // an IPv6 literal keeps its brackets
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool UpdateSettings::configured() const {
  return !IsPlaceholderHost(UrlHost(service_url));
}

UpdateSettings DefaultUpdateSettings() {
  UpdateSettings s;
  s.service_url = EnvOr("QZ3_UPDATE_URL", QZ3_UPDATE_SERVICE_URL);
  s.website_host = EnvOr("QZ3_WEBSITE_HOST", QZ3_WEBSITE_HOST);
  // Runs after service_url is set, because configured() reads it.
  if (IsPlaceholderHost(s.website_host) && s.configured()) s.website_host = UrlHost(s.service_url);
  const std::string built_page = QZ3_DOWNLOAD_PAGE_URL;
  // The default page is built from website_host, so it must come after the substitution above.
  s.download_page =
      EnvOr("QZ3_DOWNLOAD_PAGE_URL",
            built_page.empty() ? "http://" + s.website_host + "/Download" : built_page);
  s.http.ca_file = EnvOr("QZ3_UPDATE_CA_FILE", "");
  return s;
}

}  // namespace qz3::update
