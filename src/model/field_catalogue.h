// Every record field as programs see it: its record, raw range, what the raw value means, the
// firmware it needs, and the values the panel's control for it takes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/records.h"

namespace qz3::model {

struct FieldInfo {
  protocol::RecordKind record;
  const protocol::FieldSpec* spec;
  std::string_view meaning;  // what the raw value stands for
  // Firmware above this level (as FirmwareNewerThan takes it) is needed; 0 for every firmware.
  int newer_than = 0;
};

// Every field of the three records in record and byte order.
std::vector<FieldInfo> FieldCatalog();

// The values the panel's control for byte `field` of `record` takes, and the firmware it
// needs (above `newer_than`, 0 for any).
struct ControlRange {
  int min = 0;
  int max = 0;
  int newer_than = 0;
};
// Nothing when no control stands for the field. `newer_live`: the device's firmware lets the
// live volume go up to 24.
std::optional<ControlRange> ControlRangeOf(protocol::RecordKind record, size_t field,
                                           bool newer_live);

}  // namespace qz3::model
