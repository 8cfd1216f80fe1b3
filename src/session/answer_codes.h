// How an operation ended, for every front end: one table gives each kind of end the D-Bus
// error name the session service answers it with and the exit status qz3ctl ends with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/error.h"
#include "session/session_events.h"

namespace qz3::session {

// qz3ctl's exit statuses.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitNoDevice = 3,
  kExitTimeout = 4,
  kExitInvalidData = 5,
  kExitRefused = 6,
  kExitFirmwareFailed = 7,
  // Another program owns the device and offers it no service; the device was not touched.
  kExitBusy = 8,
  kExitUpdateNotConfigured = 9,  // no update service is configured
  // The running panel owns the device and is busy with it (a firmware write); try again later.
  kExitPanelBusy = 10,
  // The running panel does not know the command: it is older than this qz3ctl.
  kExitPanelTooOld = 11,
};

// Each exit status with what it means, in order: qz3ctl's --help prints these, and its manual
// page says the same.
struct ExitStatusMeaning {
  ExitCode status;
  std::string_view meaning;
};
std::span<const ExitStatusMeaning> ExitStatusMeanings();

// Every way an operation or a command can end.
enum class Outcome : uint8_t {
  kDone,
  kNoDevice,     // no device is ready for commands, or none could be opened
  kDeviceInUse,  // another program owns the device, which was not touched
  kBusy,         // a firmware write runs
  kRefused,      // validation refused a record, or the request
  kInvalidArgs,  // the request's arguments
  kGone,         // the device went away before it acknowledged
  kWriteFailed,  // the device refused a firmware step or did not confirm the image
  kNoAnswer,     // the device (or the panel) did not answer in time
  kInvalidData,  // the device reported values that fail validation
  kFailed,       // a file, or the update service
  kUpdateNotConfigured,
  kUnknownMethod,  // the panel does not know the method: it is older than its client
};

struct OutcomeCode {
  Outcome outcome;
  const char* bus_error;  // nullptr: a success, or never answered on the bus
  int exit_status;
};

// The table, one row per outcome.
std::span<const OutcomeCode> OutcomeCodes();
const OutcomeCode& CodeOf(Outcome outcome);

Outcome OutcomeOf(Status status);
// As its status; a field change refused for its value or for a feature the firmware lacks
// (kInvalidArgs with kOutOfRange or kUnavailable) is kRefused.
Outcome OutcomeOf(const Answer& answer);
// Any error: the open failures, invalid data, firmware refusals, update check failures.
Outcome OutcomeOf(const Error& error);
// The outcome a D-Bus error name stands for: the first row with that name (WriteFailed: the
// device went away before it acknowledged); kNoAnswer for a name no row has (the bus's own
// NoReply: the panel did not answer).
Outcome OutcomeOfBusError(std::string_view name);

inline int ExitStatus(const Answer& answer) {
  return CodeOf(OutcomeOf(answer)).exit_status;
}
inline int ExitStatus(const Error& error) {
  return CodeOf(OutcomeOf(error)).exit_status;
}
inline int ExitStatusOfBusError(std::string_view name) {
  return CodeOf(OutcomeOfBusError(name)).exit_status;
}
// nullptr for kDone.
inline const char* BusError(const Answer& answer) {
  return CodeOf(OutcomeOf(answer)).bus_error;
}

}  // namespace qz3::session
