// qz3ctl's preset, quick preset and pad commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_common.h"

namespace qz3::ctl {

// Runs `command` with its arguments when it is one of "preset", "quick-preset" and "pad", and
// returns its exit status; nullopt for any other command.
std::optional<int> RunPresetCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options);

// The lines of --help for these commands.
extern const char* const kPresetCommandsUsage;

}  // namespace qz3::ctl
