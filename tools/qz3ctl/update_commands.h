// qz3ctl's firmware update commands: update check and update install.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_common.h"

namespace qz3::ctl {

// Runs `command` with its arguments when it is "update", and returns its exit status; nullopt
// for any other command.
std::optional<int> RunUpdateCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options);

// The lines of --help for these commands.
extern const char* const kUpdateCommandsUsage;

}  // namespace qz3::ctl
