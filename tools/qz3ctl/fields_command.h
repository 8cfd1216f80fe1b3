// qz3ctl fields: every record field with its record, range, the meaning of its raw value and
// whether the connected firmware has it.
#pragma once

#include <functional>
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

// The connected device's firmware version as the running panel tells it; nullopt without a
// device.
using PanelFirmware = std::function<std::optional<std::string>()>;

// Runs `command` when it is "fields"; nullopt for any other command. With `panel_firmware`
// (the panel runs) the device is not opened: the panel says which firmware it has.
std::optional<int> RunFieldsCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options,
                                    const PanelFirmware& panel_firmware = {});

}  // namespace qz3::ctl
