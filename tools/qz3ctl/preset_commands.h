// qz3ctl's preset, quick preset and pad commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli_common.h"
#include "presets/preset_file.h"
#include "presets/preset_store.h"
#include "session/preset_import.h"

namespace qz3::ctl {

// The running panel, which owns the device and para.bin while it runs: the commands ask it
// instead of opening either. Each call returns an exit status, its failure explained on
// stderr. Names are UTF-8; `name` beside an index is the name the caller saw there, so that a
// list changed in between is noticed instead of acting on another preset.
class PresetOwner {
 public:
  virtual ~PresetOwner() = default;
  virtual int ListPresets(std::vector<presets::PresetEntry>* entries) = 0;
  virtual int ApplyPreset(size_t index, const std::string& name) = 0;
  virtual int SavePreset(const std::string& name, size_t* index) = 0;
  virtual int DeletePreset(size_t index, const std::string& name) = 0;
  // The user presets in the para.bin format; empty when there are none.
  virtual int ExportPresets(std::vector<uint8_t>* bytes) = 0;
  virtual int ImportPresets(std::span<const uint8_t> bytes, session::ImportReport* report) = 0;
  virtual int ListQuickPresets(std::vector<std::string>* names, size_t* active) = 0;
  virtual int SelectQuickPreset(size_t slot) = 0;
  // The quick preset `step` slots after the active one, round the six.
  virtual int StepQuickPreset(int step) = 0;
  virtual int ReplaceQuickPreset(size_t slot, size_t index, const std::string& name) = 0;
  // The clip of each pad, by slot.
  virtual int ListPads(std::array<int, 6>* clips) = 0;
  virtual int SetPad(size_t slot, int clip) = 0;
  // Plays the clip the pad of `slot` holds on the device.
  virtual int PlayPad(size_t slot) = 0;
};

// Runs `command` with its arguments when it is one of "preset", "quick-preset" and "pad", and
// returns its exit status; nullopt for any other command. With an `owner` the commands go
// through it; otherwise they read and write para.bin and open the device themselves.
std::optional<int> RunPresetCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options, PresetOwner* owner = nullptr);

}  // namespace qz3::ctl
