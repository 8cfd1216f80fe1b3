// Whether an update service is configured, and the web site host the panel notice quotes.
#include "update/update_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qz3::update {
namespace {

TEST(UpdateSettings, PlaceholderHostsAndUrlHosts) {
  const struct {
    const char* url;
    const char* host;
    bool configured;
  } cases[] = {
      {"", "", false},
      {"https://update.example.invalid/admin/appios", "update.example.invalid", false},
      {"http://UPDATE.INVALID:8080/admin/appios", "UPDATE.INVALID", false},
      {"http://invalid/admin/appios", "invalid", false},
      {"http://update.invalid./x", "update.invalid.", false},
      {"http://user:pw@x.invalid/x", "x.invalid", false},
      {"update.example.com/admin/appios", "", false},  // no scheme: no host
      {"http://127.0.0.1:8080/admin/appios", "127.0.0.1", true},
      {"https://update.example.com/admin/appios", "update.example.com", true},
      {"http://notinvalid/admin", "notinvalid", true},
      {"http://invalid.example.com/", "invalid.example.com", true},
      {"http://[::1]:8080/admin/appios", "[::1]", true},
      {"http://service?x=.invalid", "service", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
    UpdateSettings s;
    s.service_url = c.url;
    EXPECT_EQ(s.configured(), c.configured) << c.url;
  }
}

// The notice never quotes a placeholder host: with a configured service and no web site of
// its own, the service's host stands in.
TEST(UpdateSettings, WebSiteHostNeverAPlaceholder) {
  const struct {
    const char* url;   // QZ3_UPDATE_URL
    const char* site;  // QZ3_WEBSITE_HOST
    const char* host;
  } cases[] = {
      {"http://updates.example.com/admin/appios", "www.example.invalid", "updates.example.com"},
      {"http://updates.example.com:81/admin/appios", "", "updates.example.com"},
      {"http://updates.example.com/admin/appios", "www.maker.example", "www.maker.example"},
  };
  for (const auto& c : cases) {
    setenv("QZ3_UPDATE_URL", c.url, 1);
    setenv("QZ3_WEBSITE_HOST", c.site, 1);
    unsetenv("QZ3_DOWNLOAD_PAGE_URL");
    const UpdateSettings s = DefaultUpdateSettings();
    EXPECT_TRUE(s.configured());
    EXPECT_EQ(s.website_host, c.host) << c.url << " " << c.site;
    EXPECT_FALSE(IsPlaceholderHost(s.website_host));
  }
  unsetenv("QZ3_UPDATE_URL");
  unsetenv("QZ3_WEBSITE_HOST");
}

}  // namespace
}  // namespace qz3::update
