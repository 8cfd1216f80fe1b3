// The update service's answers: the firmware check's and the panel check's JSON, as the HTTP
// client hands them over (converted from UTF-8 to GBK), and a link file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/ansi_text.h"
#include "update/firmware_check.h"
#include "update/panel_check.h"

using namespace qz3::update;

namespace {

void CheckAnswer(std::string_view answer) {
  FirmwareCheckResult firmware;
  std::string description, version;
  if (!ReadFirmwareAnswer(answer, firmware, description, version) &&
      (firmware.filesize == 0 || firmware.filesize > kFirmwarePackageCapacity ||
       firmware.url.empty() || firmware.status != kStatusNewVersion)) {
    std::abort();
  }

  PanelCheckResult panel;
  uint32_t filesize = 0;
  std::string url;
  if (!ReadPanelAnswer(answer, panel, filesize, url) && panel.status != kStatusNewVersion) {
    std::abort();
  }
  (void)PanelPromptText(panel.software_version, "www.example.invalid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckAnswer(input);
  CheckAnswer(Utf8ToAnsi(input));

  // A link file: its text up to the first zero byte, then the link between "<" and ">". The
  // link is a part of the text and holds no ">" of its own (a GBK pair may end in 0x3E).
  const std::string_view text = input.substr(0, input.find('\0'));
  const std::string link = ExtractLink(text);
  if (text.find(link) == std::string_view::npos) std::abort();
  for (std::string_view rest = link; !rest.empty(); rest.remove_prefix(GbkCharLength(rest))) {
    if (rest[0] == '>') std::abort();
  }
  // Only a web URL without blanks or control characters is ever handed to the browser.
  const std::string open = LinkToOpen(link, "http://www.example.invalid/Download");
  if (open != link && open != "http://www.example.invalid/Download") std::abort();
  if (open == link && !IsWebUrl(link)) std::abort();
  for (const char c : open) {
    if (c <= ' ' || c > '~') std::abort();
  }
  return 0;
}
