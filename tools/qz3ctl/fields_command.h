// qz3ctl fields: every record field with its record, range, the meaning of its raw value and
// whether the connected firmware has it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_common.h"
#include "model/field_catalogue.h"
#include "protocol/records.h"

namespace qz3::ctl {

using model::FieldCatalog;
using model::FieldInfo;

// Runs `command` when it is "fields"; nullopt for any other command.
std::optional<int> RunFieldsCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options);

// The lines of --help for this command.
extern const char* const kFieldsCommandUsage;

}  // namespace qz3::ctl
