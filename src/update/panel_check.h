// The panel update notice: once a day at most, ask the update service whether a newer panel
// exists and, when it does, remember the day in OrbelPanel.ini and offer the download. The
// network part runs on a worker thread; the window shows the prompt and opens the link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/error.h"
#include "text/translatable.h"
#include "update/check_worker.h"
#include "update/panel_settings.h"
#include "update/update_settings.h"

namespace qz3::update {

// The title of the panel update notice.
inline constexpr ShownText kPanelPromptTitle = QZ3_TR("新面板提醒");
inline constexpr std::string_view kPanelReleaseType = "panel-qz3-release";
// What the panel reports about itself.
inline constexpr const char* kPanelHardwareVersion = "1.0.0";
inline constexpr const char* kPanelSoftwareVersion = "1.0.1";
// A link file announced with this size or more is not fetched: the download page is used.
inline constexpr uint32_t kLinkFileLimit = 1024;

// The request body before ConvertToUtf8.
std::string PanelRequestBody();

// The link of a link file: what stands between the first "<" and the next ">" (the whole
// text before the first ">" when there is no "<"), or empty when no ">" follows. Two-byte GBK
// characters are stepped over, so their second byte is never taken for "<" or ">".
std::string ExtractLink(std::string_view text);

// Fetches exactly `size` bytes from `url` and returns them as text up to the first zero byte;
// false when the request fails or the file is shorter.
bool FetchLinkFile(const std::string& url, uint32_t size, std::string& text,
                   const HttpSettings& http);

// The prompt, UTF-8: the new version (GBK) and the web site's host quoted as they are.
std::string PanelPromptText(std::string_view software_version, std::string_view website_host);

// Whether `url` may be handed to the browser: an http or https URL with a host, of printable
// ASCII without blanks.
bool IsWebUrl(std::string_view url);
// What OK opens: the link when it is a web URL; otherwise (empty, or anything else that came
// from the network) the download page when that is one; otherwise nothing (empty).
std::string LinkToOpen(std::string_view link, std::string_view download_page);

struct PanelCheckResult {
  // Why no newer panel is announced (an ErrorKind::kCheck... kind); no error when one is and
  // the prompt is to be shown.
  Error error = Error(ErrorKind::kCheckStopped);
  std::string status;  // the answer's "status"
  // When a newer panel is announced:
  std::string software_version;  // GBK
  std::string link;              // as chosen from the answer and the link file; may be empty
  std::string open_url;          // LinkToOpen(link, download page): what OK opens
  std::string prompt;            // UTF-8, to show with title kPanelPromptTitle, OK and Cancel
  std::string website_host;      // the web site the prompt names
  bool date_written = false;     // whether "last_date" could be written
  ErrorKind failure() const { return error.kind; }
};

// The service's answer (GBK) read into `result` (status, software_version) with the link
// file's size and URL: no error when a newer panel is announced, otherwise why not.
Error ReadPanelAnswer(std::string_view answer, PanelCheckResult& result, uint32_t& filesize,
                      std::string& url);

// The whole check, blocking. Writes `today` as "last_date" in `settings_file` as soon as the
// service announces a newer panel, before anything is shown.
PanelCheckResult RunPanelCheck(const UpdateSettings& settings,
                               const std::filesystem::path& settings_file, std::string_view today);

// The check on a worker thread, at most once per program run (the window calls Start when
// IsPanelCheckDue() says so).
class PanelCheck {
 public:
  // Called on the worker thread with the result of a check that was not stopped; it must
  // only hand the result over to the window's thread, never wait for it.
  using Deliver = std::function<void(PanelCheckResult result)>;

  explicit PanelCheck(UpdateSettings settings,
                      std::filesystem::path settings_file = PanelSettingsPath())
      : settings_(std::move(settings)), settings_file_(std::move(settings_file)) {}

  // Starts the check unless it has been started before or no service is configured; false
  // then.
  bool Start(Deliver deliver);
  bool running() const { return worker_.running(); }

 private:
  UpdateSettings settings_;
  std::filesystem::path settings_file_;
  CheckWorker worker_;  // last: its thread ends before the rest goes
};

}  // namespace qz3::update
