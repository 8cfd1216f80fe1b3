#include "preset_commands.h"

namespace qz3::ctl {

const char* const kPresetCommandsUsage = "";

std::optional<int> RunPresetCommand(const std::string& /*command*/,
                                    const std::vector<std::string>& /*args*/,
                                    const CommonOptions& /*options*/) {
  return std::nullopt;
}

}  // namespace qz3::ctl
