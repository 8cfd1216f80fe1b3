// What qz3ctl makes of the panel's answers on the bus, whichever D-Bus client received them:
// the records of GetRecords, and the words and exit status of an error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/record_fields.h"

namespace qz3::ctl {

// The records of a GetRecords reply: each record's bytes as far as they go, zeros after them.
model::Records RecordsFromBytes(std::span<const uint8_t> setting, std::span<const uint8_t> advanced,
                                std::span<const uint8_t> texiao);

// What qz3ctl says of an error of the panel's service (after "qz3ctl: "): the service's own
// message, except for a call the panel did not answer in time and a method the panel does not
// know (it is older than this qz3ctl).
std::string BusErrorText(std::string_view name, std::string_view message);

// Prints "qz3ctl: " and BusErrorText on stderr; returns the exit status the error stands for.
int ReportBusError(std::string_view name, std::string_view message);

}  // namespace qz3::ctl
