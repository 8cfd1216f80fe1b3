#include "update/update_settings.h"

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
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

}  // namespace

UpdateSettings DefaultUpdateSettings() {
  UpdateSettings s;
  s.service_url = EnvOr("QZ3_UPDATE_URL", QZ3_UPDATE_SERVICE_URL);
  s.website_host = EnvOr("QZ3_WEBSITE_HOST", QZ3_WEBSITE_HOST);
  const std::string built_page = QZ3_DOWNLOAD_PAGE_URL;
  s.download_page =
      EnvOr("QZ3_DOWNLOAD_PAGE_URL",
            built_page.empty() ? "http://" + s.website_host + "/Download" : built_page);
  s.http.ca_file = EnvOr("QZ3_UPDATE_CA_FILE", "");
  return s;
}

}  // namespace qz3::update
