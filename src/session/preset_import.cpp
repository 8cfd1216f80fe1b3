/*
 * Turns a para.bin-format file, already read, into table additions and a report. ImportInto walks
 * every record position of the file. It pairs the positions not listed as skipped with the parsed
 * entries in order, and either adds each entry or records why not. PresetRefusal builds the
 * one-line message for a preset whose settings fail validation. Both show names through ShownName,
 * which converts the GBK bytes to UTF-8 and escapes control characters.
 */
#include "session/preset_import.h"

#include <algorithm>

#include "model/record_fields.h"
#include "protocol/records.h"
#include "text/control_chars.h"
#include "text/gbk.h"

namespace qz3::session {
namespace {

using presets::PresetEntry;

// The name as a terminal shows it: UTF-8, control characters as escapes.
std::string ShownName(const PresetEntry& entry) {
  return text::EscapeControlCharacters(text::GbkToUtf8(entry.NameBytes()));
}

}  // namespace

ImportReport ImportInto(presets::PresetTable& table, const presets::ParaFileContents& contents) {
  ImportReport report;
  report.records = contents.records;
  size_t next_entry = 0;
  auto skip = [&](size_t k, const std::string& why) { report.skipped.emplace_back(k, why); };
  // contents.entries holds only the readable records, so next_entry advances just for positions
  // not in skipped. For example, with 4 records and record 1 skipped, records 0, 2 and 3 take
  // entries 0, 1 and 2.
  for (size_t k = 0; k < contents.records; ++k) {
    // A linear search for each record; skipped records are matched by their 0-based record number.
    const auto bad = std::find_if(contents.skipped.begin(), contents.skipped.end(),
                                  [k](const presets::SkippedRecord& s) { return s.record == k; });
    if (bad != contents.skipped.end()) {
      skip(k, std::string(presets::RecordProblemText(bad->problem)));
      continue;
    }
    const PresetEntry& entry = contents.entries[next_entry++];
    // A record with no name gets no label, so its messages carry no empty parentheses.
    const std::string label = entry.NameBytes().empty() ? "" : " (" + ShownName(entry) + ")";
    // Validation comes before the name check, so a record that is both invalid and nameless is
    // reported as invalid settings, with no label.
    if (const int v = protocol::ValidateSetting(entry.settings)) {
      const std::string field =
          model::FailingField(protocol::RecordKind::kSetting, entry.settings, v);
      skip(k, std::string(presets::RecordProblemText(presets::RecordProblem::kInvalidSettings)) +
                  " (" + field + ")" + label);
      continue;
    }
    if (entry.NameBytes().empty()) {
      skip(k, std::string(presets::RecordProblemText(presets::RecordProblem::kEmptyName)));
      continue;
    }
    const auto index = table.AddPreset(entry);
    // An empty result from AddPreset is reported as a full table.
    if (!index) {
      skip(k, std::string(presets::RecordProblemText(presets::RecordProblem::kTableFull)) + label);
      continue;
    }
    // The post-increment tests the count before this add, so first is set by the first successful
    // add only.
    if (report.added++ == 0) report.first = *index;
  }
  return report;
}

std::string PresetRefusal(const PresetEntry& entry, size_t index) {
  const int v = protocol::ValidateSetting(entry.settings);
  if (v == 0) return {};
  const std::string field = model::FailingField(protocol::RecordKind::kSetting, entry.settings, v);
  // Falls back to "a field" when FailingField names none.
  return "preset " + std::to_string(index) + " (" + ShownName(entry) +
         ") refused: " + (field.empty() ? std::string("a field") : field) +
         " is out of range (error " + std::to_string(v) + ")";
}

}  // namespace qz3::session
