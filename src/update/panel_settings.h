// OrbelPanel.ini: the date of the last panel update notice, in section "Setting", key
// "last_date". A small reader and writer that keep the rest of the file as it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qz3::update {

inline constexpr const char* kSettingsFileName = "OrbelPanel.ini";
inline constexpr const char* kSettingsSection = "Setting";
inline constexpr const char* kLastDateKey = "last_date";
inline constexpr const char* kLastDateMissing = "null";
// Values are read up to this many bytes, as the panel always read them.
inline constexpr size_t kProfileValueLimit = 511;

// A settings file longer than this is read only this far.
inline constexpr size_t kMaxSettingsFile = 1 << 20;

// A value of an INI file: section and key names compared without regard to ASCII case, blanks
// around names and values ignored, one pair of enclosing double quotes removed, at most
// kProfileValueLimit bytes. `fallback` when the file, the section or the key is missing.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback);
// The same for the text of such a file.
std::string ProfileValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view fallback);

// Sets key=value in the section: replaces the key's first line there, or adds the line at the
// end of the section, or adds the section at the end of the file. Every other line stays as it
// was. Creates the folder and the file when needed and replaces the file in one step (a
// temporary file renamed over it). False when it could not be written, or when a name or the
// value holds a line break, or a name holds "=" or "]".
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);
// The text of a file with `content` after that change; nullopt for the names and values
// WriteProfileString refuses.
std::optional<std::string> SetProfileValue(std::string_view content, std::string_view section,
                                           std::string_view key, std::string_view value);

// The local calendar date as year-month-day without leading zeros ("2024-3-5").
std::string TodayText();
std::string DateText(int year, int month, int day);

// ModuleFilePath("OrbelPanel.ini").
std::filesystem::path PanelSettingsPath();

// Whether the panel update check is due: "last_date" (default "null") differs, byte for byte,
// from `today`.
bool IsPanelCheckDue(const std::filesystem::path& settings_file, std::string_view today);
// The same for the panel's own settings file and the local date.
bool IsPanelCheckDue();

}  // namespace qz3::update
