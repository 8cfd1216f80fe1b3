// qz3ctl fields: every record field with its record, range, the meaning of its raw value and
// whether the connected firmware has it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_common.h"
#include "protocol/records.h"

namespace qz3::ctl {

struct FieldInfo {
  protocol::RecordKind record;
  const protocol::FieldSpec* spec;
  std::string_view meaning;  // what the raw value stands for
  // Firmware above this level (as FirmwareNewerThan takes it) is needed; 0 for every firmware.
  int newer_than = 0;
};

// Every field of the three records in record and byte order.
std::vector<FieldInfo> FieldCatalog();

// Runs `command` when it is "fields"; nullopt for any other command.
std::optional<int> RunFieldsCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options);

// The lines of --help for this command.
extern const char* const kFieldsCommandUsage;

}  // namespace qz3::ctl
