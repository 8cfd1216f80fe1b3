/*
 * Runs qz3ctl's preset, quick-preset and pad subcommands. RunPresetCommand picks a dispatcher by
 * the command word. The dispatcher checks argument counts and numeric ranges, then calls one
 * handler. With a PresetOwner, a handler hands the work to it. Without one, the handler reads or
 * writes para.bin through Store or PresetBook, or opens the device through CoreRun, waits until it
 * is ready and runs one session-core call tagged Origin::kCommandLine. Names are typed and shown
 * as UTF-8 but matched and stored as GBK bytes; the result is an exit status with the reasons on
 * stderr.
 */
#include "preset_commands.h"

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>

#include "device_session.h"
#include "model/record_fields.h"
#include "presets/module_file_path.h"
#include "presets/pads.h"
#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "protocol/records.h"
#include "session/preset_book.h"
#include "text/control_chars.h"
#include "text/gbk.h"

namespace qz3::ctl {

namespace {

using presets::PresetEntry;
using presets::PresetTable;
using session::ImportReport;

// Entry names are held as GBK bytes; this UTF-8 form is what JSON output carries and what the
// owner gets as the name the caller saw at an index.
std::string Utf8Name(const PresetEntry& entry) {
  return text::GbkToUtf8(entry.NameBytes());
}

// A name as a terminal shows it: control characters as escapes.
std::string Shown(const std::string& utf8) {
  return text::EscapeControlCharacters(utf8);
}

std::string ShownName(const PresetEntry& entry) {
  return Shown(Utf8Name(entry));
}

// from_chars must consume the whole word, so "12x" stops at 'x' and is refused, as are an empty
// word and any value outside [min, max]. For example ParseNumber("7", 0, 5) gives nullopt.
std::optional<long> ParseNumber(const std::string& word, long min, long max) {
  long value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

// Resolve uses this to decide that a word is an index, so a preset whose name is all digits can
// only be reached by its index.
bool AllDigits(const std::string& word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

void Fail(const std::string& message) {
  std::cerr << "qz3ctl: " << message << "\n";
}

// The preset table as the panel fills it at start-up, with para.bin's problems on stderr: the
// panel says nothing of them, but records it cannot read are gone after its next save.
struct Store {
  // para.bin is looked up through ModuleFilePath, so this Store and the panel read the same file.
  std::filesystem::path path = presets::ModuleFilePath(presets::kParaFileName);
  PresetTable table;

  // Loading happens in the constructor, so building a Store is enough to print its warnings. A
  // missing file stays silent and gives an empty user list. Skipped records are numbered from 1
  // for the user: internal record 0 prints as "record 1".
  Store() {
    const presets::LoadReport report = presets::FillPresetTable(table, path);
    using presets::FileStatus;
    if (report.status != FileStatus::kLoaded && report.status != FileStatus::kMissing) {
      Fail("warning: " + path.string() +
           " ignored: " + std::string(presets::FileStatusText(report.status)));
    }
    for (const auto& s : report.skipped) {
      Fail("warning: " + path.string() + ": record " + std::to_string(s.record + 1) +
           " ignored: " + std::string(presets::RecordProblemText(s.problem)));
    }
  }
};

// 0, or kExitFailure with why para.bin could not be written on stderr.
int Saved(const presets::SaveResult& r) {
  if (r.ok()) return kExitOk;
  // The result's text is followed by its detail, so the message gives the failure kind and its
  // specifics.
  Fail(std::string(r.text()) + " " + r.detail);
  return kExitFailure;
}

// INDEX or NAME to a table index; nullopt with the reason on stderr.
std::optional<size_t> Resolve(std::span<const PresetEntry> entries, const std::string& word,
                              bool unique) {
  // An all-digit word is taken as an index in 0 to size-1 and never falls back to a name lookup.
  if (AllDigits(word)) {
    const auto index = ParseNumber(word, 0, static_cast<long>(entries.size()) - 1);
    if (!index) {
      Fail("no preset has index " + word + " (the list has 0 to " +
           std::to_string(entries.size() - 1) + ")");
      return std::nullopt;
    }
    return static_cast<size_t>(*index);
  }
  std::vector<size_t> matches;
  // Matching compares exact GBK bytes. A word that GBK cannot encode matches nothing, so it gets
  // the "no preset is named" message.
  if (const auto gbk = text::Utf8ToGbk(word)) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].NameBytes() == *gbk) matches.push_back(i);
    }
  }
  if (matches.empty()) {
    Fail("no preset is named " + word + " (see qz3ctl preset list)");
    return std::nullopt;
  }
  // For several matches, e.g. {7, 12}, the message lists "7, 12". Delete passes unique and is
  // refused. Apply and replace print a note and use the lowest index, because matches is filled in
  // ascending order.
  if (matches.size() > 1) {
    std::string list;
    for (size_t i : matches) list += (list.empty() ? "" : ", ") + std::to_string(i);
    if (unique) {
      Fail(std::to_string(matches.size()) + " presets are named " + word + " (indexes " + list +
           "): give the index");
      return std::nullopt;
    }
    Fail("note: " + std::to_string(matches.size()) + " presets are named " + word + " (indexes " +
         list + "); using index " + std::to_string(matches[0]));
  }
  return matches[0];
}

// 0, or kExitRefused with the failing field on stderr.
int CheckSettings(const PresetEntry& entry, size_t index) {
  // An empty refusal means the entry's settings pass; otherwise the text names what is refused.
  const std::string refusal = session::PresetRefusal(entry, index);
  if (refusal.empty()) return kExitOk;
  Fail(refusal);
  return kExitRefused;
}

// The preset list: the panel's while it runs, else the one para.bin gives.
struct Presets {
  // Only one source is filled. The store is emplaced when there is no owner; listed is filled by
  // the owner. A failing owner call leaves listed empty and sets status, so callers check status
  // before reading entries.
  std::optional<Store> store;
  std::vector<PresetEntry> listed;
  int status = kExitOk;

  explicit Presets(PresetOwner* owner) {
    if (owner) {
      status = owner->ListPresets(&listed);
    } else {
      store.emplace();
    }
  }
  // The span points into this object, so it stays valid only while this Presets lives.
  std::span<const PresetEntry> entries() const {
    return store ? store->table.entries() : std::span<const PresetEntry>(listed);
  }
};

// Every byte of the setting record as comma-separated decimals, e.g. bytes 3, 0, 12 give "3,0,12".
std::string SettingText(const protocol::SettingRecord& s) {
  std::string out;
  for (uint8_t b : s) out += (out.empty() ? "" : ",") + std::to_string(b);
  return out;
}

// Indexes below kBuiltinCount are flagged builtin. Text output is one tab-separated line per
// preset; the JSON array is printed only once, after the loop.
int ListPresets(const CommonOptions& o, PresetOwner* owner) {
  const Presets presets(owner);
  if (presets.status != kExitOk) return presets.status;
  const auto entries = presets.entries();
  Json::Value list(Json::arrayValue);
  for (size_t i = 0; i < entries.size(); ++i) {
    const PresetEntry& e = entries[i];
    const bool builtin = i < presets::kBuiltinCount;
    if (o.json) {
      Json::Value item(Json::objectValue);
      item["index"] = static_cast<Json::UInt>(i);
      item["name"] = Utf8Name(e);
      item["builtin"] = builtin;
      item["setting"] = model::RecordToJson(protocol::RecordKind::kSetting, e.settings);
      list.append(item);
    } else {
      std::cout << i << "\t" << ShownName(e) << "\t" << (builtin ? "builtin" : "user") << "\t"
                << SettingText(e.settings) << "\n";
    }
  }
  if (o.json) PrintJson(list);
  return kExitOk;
}

// Resolve and CheckSettings run first, so a missing, ambiguous or refused preset is reported
// before the owner or the device is contacted. The owner also gets the UTF-8 name so it can notice
// a list that changed in between.
int PresetApply(const std::string& word, const CommonOptions& o, PresetOwner* owner) {
  const Presets presets(owner);
  if (presets.status != kExitOk) return presets.status;
  const auto index = Resolve(presets.entries(), word, false);
  if (!index) return kExitUsage;
  const PresetEntry& entry = presets.entries()[*index];
  if (const int rc = CheckSettings(entry, *index)) return rc;
  if (owner) return owner->ApplyPreset(*index, Utf8Name(entry));

  // Without an owner the device is opened here and must be ready before Run starts the apply. The
  // lambda reaches entry by reference, which stays valid because presets outlives run.Run.
  CoreRun run(o.timeout, o.trace);
  if (const int rc = run.Open(o.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  return run.Run([&](session::Session::Done done) {
    run.core().ApplyPreset(entry.settings, session::Origin::kCommandLine, std::move(done));
  });
}

int PresetSave(const std::string& name, const CommonOptions& o, PresetOwner* owner) {
  // Control characters are checked first, then GBK encodability, then the preset-name rule on the
  // GBK bytes. The last message reports the byte count, so a user can see that Chinese characters
  // count double.
  if (text::HasControlCharacters(name)) {
    return UsageError("a preset name cannot hold control characters: " + Shown(name));
  }
  const auto gbk = text::Utf8ToGbk(name);
  if (!gbk) return UsageError("the name holds a character GBK cannot represent: " + name);
  if (!presets::IsValidPresetName(*gbk)) {
    return UsageError("a preset name has 1 to 10 GBK bytes, a Chinese character taking two (" +
                      name + " has " + std::to_string(gbk->size()) + " GBK bytes)");
  }
  size_t index = 0;
  if (owner) {
    if (const int rc = owner->SavePreset(name, &index)) return rc;
  } else {
    // This table is read only to refuse a full list before the device is opened.
    Store store;
    // Said before the device is asked anything: the list cannot take one more.
    if (store.table.full()) {
      Fail("the preset list is full (at most " + std::to_string(presets::kMaxUserPresets) +
           " presets of your own): delete one you no longer use first");
      return kExitFailure;
    }
    CoreRun run(o.timeout, o.trace);
    if (const int rc = run.Open(o.device)) return rc;
    if (const int rc = run.WaitReady()) return rc;
    // The controls' settings, which are the device's now, under the name.
    presets::SaveResult saved;
    // The core fills index with the new preset's position and saved with the outcome of writing
    // para.bin; Saved then turns that outcome into the exit status.
    const auto added = run.core().SavePreset(*gbk, &index, &saved);
    if (added != presets::AddResult::kAdded) return kExitFailure;  // both checked above
    if (const int rc = Saved(saved)) return rc;
  }
  // The name is echoed escaped because the user typed it and it may hold anything GBK accepts.
  std::cout << "saved as preset " << index << " (" << Shown(name) << ")\n";
  return kExitOk;
}

// unique is true here, so an ambiguous name never deletes a guessed preset. The built-in check
// uses the resolved index, whether it came from a number or a name.
int PresetDelete(const std::string& word, PresetOwner* owner) {
  Presets presets(owner);
  if (presets.status != kExitOk) return presets.status;
  const auto index = Resolve(presets.entries(), word, true);
  if (!index) return kExitUsage;
  const std::string name = Utf8Name(presets.entries()[*index]);
  if (*index < presets::kBuiltinCount) {
    Fail("preset " + std::to_string(*index) + " (" + Shown(name) +
         ") is built in and cannot be deleted; only user presets (index " +
         std::to_string(presets::kBuiltinCount) + " on) can");
    return kExitUsage;
  }
  if (owner) {
    if (const int rc = owner->DeletePreset(*index, name)) return rc;
  } else {
    // PresetBook loads para.bin on its own. The index was resolved against the Store's table,
    // which was read from the same file just before.
    session::PresetBook book;
    book.Load();
    presets::SaveResult saved;
    book.Delete(*index, &saved);
    if (const int rc = Saved(saved)) return rc;
  }
  std::cout << "deleted preset " << *index << " (" << Shown(name) << ")\n";
  return kExitOk;
}

// Whether from the owner or from encoding the Store's user entries, empty bytes are treated as "no
// user presets" and nothing is written.
int PresetExport(const std::string& file, PresetOwner* owner) {
  std::vector<uint8_t> bytes;
  if (owner) {
    if (const int rc = owner->ExportPresets(&bytes)) return rc;
  } else {
    bytes = presets::EncodeParaFile(Store().table.user_entries());
  }
  if (bytes.empty()) {
    Fail("there are no user presets to export");
    return kExitFailure;
  }
  // The file is written here, also while the panel runs: the panel never opens a path another
  // program names.
  const presets::SaveResult r = presets::WriteFileAtomically(file, bytes);
  if (!r.ok()) {
    Fail(std::string(r.text()) + " " + r.detail);
    return kExitFailure;
  }
  // The count comes from the byte length: three records make 3 × kParaRecordSize bytes and print
  // as 3.
  std::cout << "exported " << bytes.size() / presets::kParaRecordSize << " presets to " << file
            << "\n";
  return kExitOk;
}

// The import file is read and checked here even when an owner exists; only bytes from a fully
// loaded file are passed on.
int PresetImport(const std::string& file, PresetOwner* owner) {
  std::vector<uint8_t> bytes;
  const presets::ParaFileContents contents = presets::ReadParaFile(file, &bytes);
  if (contents.status != presets::FileStatus::kLoaded) {
    Fail(file + ": " + std::string(presets::FileStatusText(contents.status)));
    return kExitFailure;
  }
  ImportReport report;
  presets::SaveResult saved;
  if (owner) {
    if (const int rc = owner->ImportPresets(bytes, &report)) return rc;
  } else {
    // As the panel reads para.bin, with its problems said as for every other command.
    const Store warned;
    session::PresetBook book;
    book.Load();
    report = book.Import(contents, &saved);
  }
  // Skipped records are reported 1-based against the file's total, e.g. "record 2 of 5 skipped".
  for (const auto& [k, why] : report.skipped) {
    Fail(file + ": record " + std::to_string(k + 1) + " of " + std::to_string(report.records) +
         " skipped: " + why);
  }
  if (report.added == 0) {
    Fail("nothing imported from " + file);
    return kExitFailure;
  }
  if (const int rc = Saved(saved)) return rc;
  std::cout << "imported " << report.added << " of " << report.records << " presets from " << file
            << " as " << report.first;
  // A range is printed only for more than one preset: first 12 with added 3 prints "as 12 to 14".
  if (report.added > 1) std::cout << " to " << report.first + report.added - 1;
  std::cout << "\n";
  return kExitOk;
}

// n counts arguments after the subcommand. No arguments at all give an empty sub, which reaches
// the final usage message.
int RunPreset(const std::vector<std::string>& args, const CommonOptions& o, PresetOwner* owner) {
  const std::string sub = args.empty() ? std::string() : args[0];
  const size_t n = args.size() - (args.empty() ? 0 : 1);
  if (sub == "list") {
    if (n != 0) return UsageError("preset list takes no arguments");
    return ListPresets(o, owner);
  }
  if (sub == "apply" || sub == "delete") {
    if (n != 1) return UsageError("preset " + sub + " needs an index or a name");
    return sub == "apply" ? PresetApply(args[1], o, owner) : PresetDelete(args[1], owner);
  }
  if (sub == "save") {
    if (n != 1) return UsageError("preset save needs a name");
    return PresetSave(args[1], o, owner);
  }
  if (sub == "export" || sub == "import") {
    if (n != 1) return UsageError("preset " + sub + " needs a file");
    return sub == "export" ? PresetExport(args[1], owner) : PresetImport(args[1], owner);
  }
  return UsageError("preset needs list, apply, save, delete, export or import");
}

// Quick preset slots run from 0 to kPresetSlots-1.
std::optional<long> Slot(const std::string& word) {
  return ParseNumber(word, 0, static_cast<long>(protocol::kPresetSlots) - 1);
}

// The active slot comes from the owner or from the effectState byte of the advanced record. A
// value past the list marks no slot active.
int QuickPresetList(const CommonOptions& o, PresetOwner* owner) {
  std::vector<std::string> names;
  size_t active = 0;
  if (owner) {
    if (const int rc = owner->ListQuickPresets(&names, &active)) return rc;
  } else {
    CoreRun run(o.timeout, o.trace);
    if (const int rc = run.Open(o.device)) return rc;
    if (const int rc = run.WaitReady()) return rc;
    // The core's quick preset names are GBK and are converted so that both paths yield UTF-8
    // names.
    for (const auto& name : run.core().QuickPresetNames()) names.push_back(text::GbkToUtf8(name));
    active = run.core().model().control_advanced()[protocol::advanced::effectState];
  }
  Json::Value list(Json::arrayValue);
  for (size_t slot = 0; slot < names.size(); ++slot) {
    if (o.json) {
      Json::Value item(Json::objectValue);
      item["slot"] = static_cast<Json::UInt>(slot);
      item["name"] = names[slot];
      item["active"] = slot == active;
      list.append(item);
    } else {
      std::cout << slot << "\t" << Shown(names[slot]) << (slot == active ? "\tactive" : "") << "\n";
    }
  }
  if (o.json) PrintJson(list);
  return kExitOk;
}

// As the window's quick preset button, on the same session core: effectState becomes the
// slot, sent when it changed, and the quick preset's parameters are read back.
int QuickPresetSelect(long slot, const CommonOptions& o, PresetOwner* owner) {
  if (owner) return owner->SelectQuickPreset(static_cast<size_t>(slot));
  CoreRun run(o.timeout, o.trace);
  if (const int rc = run.Open(o.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  return run.Run([&](session::Session::Done done) {
    run.core().SelectQuickPreset(static_cast<size_t>(slot), session::Origin::kCommandLine,
                                 std::move(done));
  });
}

// step is +1 for next and -1 for previous; the owner or the core applies it.
int QuickPresetStep(int step, const CommonOptions& o, PresetOwner* owner) {
  if (owner) return owner->StepQuickPreset(step);
  CoreRun run(o.timeout, o.trace);
  if (const int rc = run.Open(o.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  return run.Run([&](session::Session::Done done) {
    run.core().StepQuickPreset(step, session::Origin::kCommandLine, std::move(done));
  });
}

// Resolution and refusal match apply, so a quick preset slot never receives settings that apply
// would refuse.
int QuickPresetReplace(long slot, const std::string& word, const CommonOptions& o,
                       PresetOwner* owner) {
  const Presets presets(owner);
  if (presets.status != kExitOk) return presets.status;
  const auto index = Resolve(presets.entries(), word, false);
  if (!index) return kExitUsage;
  const PresetEntry& entry = presets.entries()[*index];
  // The device would keep whatever it is given in its quick preset: refuse what applying refuses.
  if (const int rc = CheckSettings(entry, *index)) return rc;
  if (owner) return owner->ReplaceQuickPreset(static_cast<size_t>(slot), *index, Utf8Name(entry));
  CoreRun run(o.timeout, o.trace);
  if (const int rc = run.Open(o.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  return run.Run([&](session::Session::Done done) {
    // The device gets the entry's raw GBK name bytes, not the UTF-8 form used for the owner.
    run.core().ReplaceQuickPreset(static_cast<size_t>(slot), entry.settings,
                                  std::string(entry.NameBytes()), session::Origin::kCommandLine,
                                  std::move(done));
  });
}

int RunQuickPreset(const std::vector<std::string>& args, const CommonOptions& o,
                   PresetOwner* owner) {
  // Here args.size() includes the subcommand, so select needs exactly 2 and replace exactly 3. A
  // wrong count or a bad slot both yield nullopt and the same usage message.
  const std::string sub = args.empty() ? std::string() : args[0];
  if (sub == "list") {
    if (args.size() != 1) return UsageError("quick-preset list takes no arguments");
    return QuickPresetList(o, owner);
  }
  if (sub == "select") {
    const auto slot = args.size() == 2 ? Slot(args[1]) : std::nullopt;
    if (!slot) return UsageError("quick-preset select needs a slot from 0 to 5");
    return QuickPresetSelect(*slot, o, owner);
  }
  if (sub == "next" || sub == "previous") {
    if (args.size() != 1) return UsageError("quick-preset " + sub + " takes no arguments");
    return QuickPresetStep(sub == "next" ? 1 : -1, o, owner);
  }
  if (sub == "replace") {
    const auto slot = args.size() == 3 ? Slot(args[1]) : std::nullopt;
    if (!slot) {
      return UsageError("quick-preset replace needs a slot from 0 to 5 and a preset");
    }
    return QuickPresetReplace(*slot, args[2], o, owner);
  }
  return UsageError("quick-preset needs list, select, next, previous or replace");
}

// Without an owner, each pad's clip is the texiao record byte at texiaoIdx + slot.
int PadList(const CommonOptions& o, PresetOwner* owner) {
  std::array<int, presets::kPadCount> clips{};
  if (owner) {
    if (const int rc = owner->ListPads(&clips)) return rc;
  } else {
    CoreRun run(o.timeout, o.trace);
    if (const int rc = run.Open(o.device)) return rc;
    if (const int rc = run.WaitReady()) return rc;
    const protocol::TexiaoRecord& texiao = run.core().model().control_texiao();
    for (size_t slot = 0; slot < clips.size(); ++slot) {
      clips[slot] = texiao[protocol::texiao::texiaoIdx + slot];
    }
  }
  Json::Value list(Json::arrayValue);
  for (size_t slot = 0; slot < clips.size(); ++slot) {
    const int clip = clips[slot];
    // Pad names and clip captions come as GBK and are converted for output.
    const std::string pad = text::GbkToUtf8(presets::PadName(slot));
    const std::string caption = text::GbkToUtf8(presets::ClipCaption(clip));
    if (o.json) {
      Json::Value item(Json::objectValue);
      item["slot"] = static_cast<Json::UInt>(slot);
      item["pad"] = pad;
      item["clip"] = clip;
      item["caption"] = caption;
      list.append(item);
    } else {
      std::cout << slot << "\t" << pad << "\t" << clip << "\t" << caption << "\n";
    }
  }
  if (o.json) PrintJson(list);
  return kExitOk;
}

int PadSet(long slot, long clip, const CommonOptions& o, PresetOwner* owner) {
  if (owner) return owner->SetPad(static_cast<size_t>(slot), static_cast<int>(clip));
  CoreRun run(o.timeout, o.trace);
  if (const int rc = run.Open(o.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  return run.Run([&](session::Session::Done done) {
    run.core().AssignPad(static_cast<size_t>(slot), static_cast<int>(clip),
                         session::Origin::kCommandLine, std::move(done));
  });
}

int PadPlay(long slot, const CommonOptions& o, PresetOwner* owner) {
  if (owner) return owner->PlayPad(static_cast<size_t>(slot));
  CoreRun run(o.timeout, o.trace);
  if (const int rc = run.Open(o.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  // The clip is read from the model after WaitReady, then played through TryListen; the command
  // plays that clip, not the pad slot.
  const int clip = run.core().model().PadClip(static_cast<size_t>(slot));
  return run.Run([&](session::Session::Done done) {
    run.core().TryListen(clip, session::Origin::kCommandLine, std::move(done));
  });
}

int RunPad(const std::vector<std::string>& args, const CommonOptions& o, PresetOwner* owner) {
  const std::string sub = args.empty() ? std::string() : args[0];
  if (sub == "list") {
    if (args.size() != 1) return UsageError("pad list takes no arguments");
    return PadList(o, owner);
  }
  // The slot range is 0 to kPadCount-1 and the clip range is 1 to kClipCount; either failing gives
  // one shared usage message.
  if (sub == "set") {
    const auto slot =
        args.size() == 3 ? ParseNumber(args[1], 0, presets::kPadCount - 1) : std::nullopt;
    const auto clip =
        args.size() == 3 ? ParseNumber(args[2], 1, presets::kClipCount) : std::nullopt;
    if (!slot || !clip) {
      return UsageError("pad set needs a slot from 0 to 5 and a clip from 1 to 36");
    }
    return PadSet(*slot, *clip, o, owner);
  }
  if (sub == "play") {
    const auto slot =
        args.size() == 2 ? ParseNumber(args[1], 0, presets::kPadCount - 1) : std::nullopt;
    if (!slot) return UsageError("pad play needs a slot from 0 to 5");
    return PadPlay(*slot, o, owner);
  }
  return UsageError("pad needs list, set or play");
}

}  // namespace

// nullopt means the command is not one of these three, so the caller can try its other commands.
std::optional<int> RunPresetCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options, PresetOwner* owner) {
  if (command == "preset") return RunPreset(args, options, owner);
  if (command == "quick-preset") return RunQuickPreset(args, options, owner);
  if (command == "pad") return RunPad(args, options, owner);
  return std::nullopt;
}

}  // namespace qz3::ctl
