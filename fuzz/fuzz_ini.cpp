// OrbelPanel.ini: reading a value from any text, and setting one. Setting a key must make it
// read back as set and must leave every other key that read back before as it was.
// Input: a selector byte, then the file's text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/panel_settings.h"

using namespace qz3::update;

namespace {

constexpr std::string_view kSections[] = {"Setting", "setting", "Other", " Setting "};
constexpr std::string_view kKeys[] = {"last_date", "LAST_DATE", "other", "x"};
constexpr std::string_view kValues[] = {"2024-3-5", "null", "", "a=b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view section = kSections[pick & 3];
  const std::string_view key = kKeys[(pick >> 2) & 3];
  const std::string_view value = kValues[(pick >> 4) & 3];
  const std::string_view other_section = kSections[(pick >> 6) & 3];

  const std::string before = ProfileValue(content, kSettingsSection, kLastDateKey, "\x01");
  if (before.size() > kProfileValueLimit) std::abort();

  const auto changed = SetProfileValue(content, section, key, value);
  if (!changed) std::abort();  // these names and values are all writable
  if (ProfileValue(*changed, section, key, "\x01") != value) std::abort();
  for (const std::string_view other : kKeys) {
    const bool same_key = other.size() == key.size() &&
                          ProfileValue("[s]\n" + std::string(other) + "=1", "s", key, "") == "1";
    const bool same_section =
        ProfileValue("[" + std::string(other_section) + "]\nk=1", section, "k", "") == "1";
    if (same_key && same_section) continue;
    if (ProfileValue(*changed, other_section, other, "\x01") !=
        ProfileValue(content, other_section, other, "\x01")) {
      std::abort();
    }
  }
  return 0;
}
