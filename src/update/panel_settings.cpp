/*
 * Reads and rewrites single values of an INI-style settings file as text, and uses the stored
 * last_date value to decide whether the panel update check is due. ReadWhole loads a regular file,
 * and SplitLines cuts it into lines that each remember their own CRLF ending. SectionOf and KeyOf
 * classify each line. ProfileValue and SetProfileValue walk those lines and track whether the walk
 * is inside the first section whose name matches. WriteProfileString hands the edited text to an
 * atomic file write, and IsPanelCheckDue compares the stored date text with TodayText's.
 */
#include "update/panel_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "presets/module_file_path.h"
#include "presets/preset_file.h"

namespace qz3::update {
namespace {

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs are stripped, so "  a b \t" gives "a b"; an empty or all-blank view gives
// an empty view.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// Folds case for ASCII only: adding 32 maps 'A'..'Z' to 'a'..'z' and leaves every other byte,
// UTF-8 bytes included, as it is. So "Setting" equals "SETTING", but non-ASCII letters must match
// exactly.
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
  // True when the line ended in "\r\n". SetProfileValue writes each kept line back with its own
  // ending, so mixed endings survive an edit.
  bool crlf = false;
};

// A final newline makes no extra empty line: for "a\nb\n" the loop stops once at reaches the size,
// giving two lines, and "" gives none. Only one '\r' before each '\n' is removed.
std::vector<Line> SplitLines(std::string_view all) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    Line line{std::string(all.substr(at, end - at)), false};
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.crlf = true;
    }
    lines.push_back(std::move(line));
    // On the last line, end is all.size(), so this steps past the end and the loop stops.
    at = end + 1;
  }
  return lines;
}

// The whole file; nullopt when it cannot be opened. A FIFO or a device in its place is not
// waited for, and no more than kMaxSettingsFile bytes are read.
std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
  // O_NONBLOCK keeps open from blocking on a FIFO that has no writer. The S_ISREG check below then
  // turns away anything but a regular file, which yields nullopt.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> all;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    all.emplace();
    char buffer[4096];
    ssize_t n = 0;
    // A read interrupted by a signal (EINTR) is tried again. The loop ends at end of file (n ==
    // 0), on any other error, or once the size limit is reached before the next read.
    while (all->size() < kMaxSettingsFile &&
           ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) all->append(buffer, static_cast<size_t>(n));
    }
    // A read error other than EINTR discards the text read so far, so callers see the file as
    // missing.
    if (n < 0) all.reset();
  }
  ::close(fd);
  return all;
}

// The section name of a header line, or nullopt when the line is no header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  // A missing ']' still makes a header: "[ Setting" gives "Setting". Text after ']' is ignored,
  // and "[]" gives an empty name.
  line = Trim(line);
  if (line.empty() || line[0] != '[') return std::nullopt;
  line.remove_prefix(1);
  const size_t close = line.find(']');
  return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

// The key of a "key=value" line, or nullopt.
std::optional<std::string_view> KeyOf(std::string_view line, std::string_view* value = nullptr) {
  const size_t equals = line.find('=');
  // A line such as "[a=b]" counts as a header, not a key. Only the first '=' splits the line, so
  // "k=a=b" has the value "a=b".
  if (equals == std::string_view::npos || SectionOf(line)) return std::nullopt;
  if (value != nullptr) *value = Trim(line.substr(equals + 1));
  return Trim(line.substr(0, equals));
}

}  // namespace

// Example: for content "[setting]\n k = \"abc\" \n" with section "Setting" and key "K", the header
// matches without regard to case. The key line gives value "\"abc\"", and the quotes are then
// stripped, returning "abc".
std::string ProfileValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view fallback) {
  // Blanks around the names asked for count as little as blanks around those in the file.
  section = Trim(section);
  key = Trim(key);
  bool in_section = false;
  for (const Line& line : SplitLines(content)) {
    if (const auto name = SectionOf(line.text)) {
      if (in_section) break;  // only the first section of that name counts
      in_section = SameName(*name, section);
      continue;
    }
    std::string_view value;
    const auto name = KeyOf(line.text, &value);
    // Within the section the first matching key wins, because the return below ends the walk.
    if (!in_section || !name || !SameName(*name, key)) continue;
    // Only one pair of enclosing quotes is removed, and only when both ends hold one; a lone '"'
    // is kept.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The cut counts bytes after unquoting, so a multi-byte UTF-8 character can be split at the
    // limit.
    return std::string(value.substr(0, kProfileValueLimit));
  }
  return std::string(fallback);
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback) {
  const auto content = ReadWhole(file);
  return content ? ProfileValue(*content, section, key, fallback) : std::string(fallback);
}

std::optional<std::string> SetProfileValue(std::string_view content, std::string_view section,
                                           std::string_view key, std::string_view value) {
  const auto bad = [](std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
  };
  // A line break in any part would split the written line in two. A ']' in the section, or a '='
  // or '[' in the key, would make the written line read back as a different header or key.
  if (Trim(section).empty() || Trim(key).empty() || bad(section, "\r\n]") || bad(key, "\r\n=[") ||
      bad(value, "\r\n")) {
    return std::nullopt;
  }
  section = Trim(section);
  key = Trim(key);
  std::vector<Line> lines = SplitLines(content);
  // The first line's ending decides the ending of every added line; an empty file gets "\n".
  const bool crlf = !lines.empty() && lines.front().crlf;
  const Line entry{std::string(key) + "=" + std::string(value), crlf};

  std::optional<size_t> header, key_line;
  // It starts at the header, so a section with only blank lines gets the new entry right after its
  // header. Blank lines before the next header stay after the entry.
  size_t last_content = 0;  // the last non-blank line of the section
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionOf(lines[i].text)) {
      // As in ProfileValue, only the first matching section is edited; a later section of the same
      // name is left as it is.
      if (header) break;
      if (SameName(*name, section)) header = last_content = i;
      continue;
    }
    if (!header) continue;
    if (!Trim(lines[i].text).empty()) last_content = i;
    const auto name = KeyOf(lines[i].text);
    // Only the first matching key line is recorded. Later duplicates stay unchanged.
    if (!key_line && name && SameName(*name, key)) key_line = i;
  }
  if (key_line) {
    // The new line holds the trimmed key and the first line's ending, so the old line's spacing
    // and ending are not kept.
    lines[*key_line] = entry;
  } else if (header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_content + 1), entry);
  } else {
    // A blank line separates a new section from text that ends in a non-blank line. For example,
    // "[A]\nx=1\n" with section B, key k and value v becomes "[A]\nx=1\n\n[B]\nk=v\n".
    if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back({"", crlf});
    lines.push_back({"[" + std::string(section) + "]", crlf});
    lines.push_back(entry);
  }

  std::string out;
  // Every line, the last one included, gets a line break, so a file without a final newline gains
  // one.
  for (const Line& line : lines) out += line.text + (line.crlf ? "\r\n" : "\n");
  return out;
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
  // A missing or unreadable file counts as empty, so the write creates it holding just the new
  // section.
  const auto content = SetProfileValue(ReadWhole(file).value_or(""), section, key, value);
  if (!content) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content->data());
  return presets::WriteFileAtomically(file, std::span(bytes, content->size()),
                                      presets::SystemFileOps(), presets::FileAccess::kOwnerOnly)
      .ok();
}

std::string DateText(int year, int month, int day) {
  char text[40];
  // %d without padding gives the text IsPanelCheckDue compares byte for byte. The 40 bytes hold
  // three ints with signs and separators.
  std::snprintf(text, sizeof text, "%d-%d-%d", year, month, day);
  return text;
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the reentrant form. tm_year counts from 1900 and tm_mon from 0, hence the
  // offsets.
  localtime_r(&now, &local);
  return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::filesystem::path PanelSettingsPath() {
  return presets::ModuleFilePath(kSettingsFileName);
}

bool IsPanelCheckDue(const std::filesystem::path& settings_file, std::string_view today) {
  // A missing file, section or key yields kLastDateMissing, which differs from the date text, so
  // the check is due.
  return ReadProfileString(settings_file, kSettingsSection, kLastDateKey, kLastDateMissing) !=
         today;
}

bool IsPanelCheckDue() {
  return IsPanelCheckDue(PanelSettingsPath(), TodayText());
}

}  // namespace qz3::update
