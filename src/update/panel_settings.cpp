#include "update/panel_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "presets/module_file_path.h"

namespace qz3::update {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One line of the file, its line break removed.
struct Line {
  std::string text;
  bool crlf = false;
};

std::optional<std::vector<Line>> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Line> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    Line line{all.substr(at, end - at), false};
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.crlf = true;
    }
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The section name of a header line, or nullopt when the line is no header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line[0] != '[') return std::nullopt;
  line.remove_prefix(1);
  const size_t close = line.find(']');
  return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

// The key of a "key=value" line, or nullopt.
std::optional<std::string_view> KeyOf(std::string_view line, std::string_view* value = nullptr) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos || SectionOf(line)) return std::nullopt;
  if (value != nullptr) *value = Trim(line.substr(equals + 1));
  return Trim(line.substr(0, equals));
}

bool WriteWhole(const std::filesystem::path& file, const std::string& content) {
  std::error_code ec;
  const auto folder = file.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::string temporary = (file.string() + ".XXXXXX");
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; keep the mode of the file it replaces.
  struct stat old {};
  fchmod(fd, stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == content.size() && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), file.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback) {
  const auto lines = ReadLines(file);
  if (!lines) return std::string(fallback);
  bool in_section = false;
  for (const Line& line : *lines) {
    if (const auto name = SectionOf(line.text)) {
      if (in_section) break;  // only the first section of that name counts
      in_section = SameName(*name, section);
      continue;
    }
    std::string_view value;
    const auto name = KeyOf(line.text, &value);
    if (!in_section || !name || !SameName(*name, key)) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value.substr(0, kProfileValueLimit));
  }
  return std::string(fallback);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
  const auto bad = [](std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
  };
  if (Trim(section).empty() || Trim(key).empty() || bad(section, "\r\n]") || bad(key, "\r\n=[") ||
      bad(value, "\r\n")) {
    return false;
  }
  std::vector<Line> lines = ReadLines(file).value_or(std::vector<Line>{});
  const bool crlf = !lines.empty() && lines.front().crlf;
  const Line entry{std::string(key) + "=" + std::string(value), crlf};

  std::optional<size_t> header, key_line;
  size_t last_content = 0;  // the last non-blank line of the section
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionOf(lines[i].text)) {
      if (header) break;
      if (SameName(*name, section)) header = last_content = i;
      continue;
    }
    if (!header) continue;
    if (!Trim(lines[i].text).empty()) last_content = i;
    const auto name = KeyOf(lines[i].text);
    if (!key_line && name && SameName(*name, key)) key_line = i;
  }
  if (key_line) {
    lines[*key_line] = entry;
  } else if (header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_content + 1), entry);
  } else {
    if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back({"", crlf});
    lines.push_back({"[" + std::string(section) + "]", crlf});
    lines.push_back(entry);
  }

  std::string content;
  for (const Line& line : lines) content += line.text + (line.crlf ? "\r\n" : "\n");
  return WriteWhole(file, content);
}

std::string DateText(int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%d-%d-%d", year, month, day);
  return text;
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::filesystem::path PanelSettingsPath() {
  return presets::ModuleFilePath(kSettingsFileName);
}

bool IsPanelCheckDue(const std::filesystem::path& settings_file, std::string_view today) {
  return ReadProfileString(settings_file, kSettingsSection, kLastDateKey, kLastDateMissing) !=
         today;
}

bool IsPanelCheckDue() {
  return IsPanelCheckDue(PanelSettingsPath(), TodayText());
}

}  // namespace qz3::update
