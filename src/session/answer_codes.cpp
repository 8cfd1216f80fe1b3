/*
 * One table ties each outcome to a D-Bus error name (or none) and a process exit status. The
 * OutcomeOf overloads turn a session status, an answer or an error into an outcome. CodeOf looks
 * up its row, and OutcomeOfBusError goes back from a received error name to an outcome. Rows whose
 * error name is nullptr are never found from a name.
 */
#include "session/answer_codes.h"

#include <algorithm>

#include "runtime/panel_bus.h"

namespace qz3::session {
namespace {

// The order matters where rows share a D-Bus name: the first is what the name stands for.
constexpr OutcomeCode kCodes[] = {
    {Outcome::kDone, nullptr, kExitOk},
    {Outcome::kNoDevice, bus::kErrorNoDevice, kExitNoDevice},
    {Outcome::kDeviceInUse, nullptr, kExitBusy},
    {Outcome::kBusy, bus::kErrorBusy, kExitPanelBusy},
    {Outcome::kRefused, bus::kErrorRefused, kExitRefused},
    {Outcome::kInvalidArgs, bus::kErrorInvalidArgs, kExitUsage},
    {Outcome::kGone, bus::kErrorWriteFailed, kExitTimeout},
    {Outcome::kWriteFailed, bus::kErrorWriteFailed, kExitFirmwareFailed},
    {Outcome::kNoAnswer, bus::kErrorNoAnswer, kExitTimeout},
    {Outcome::kInvalidData, bus::kErrorInvalidData, kExitInvalidData},
    {Outcome::kFailed, nullptr, kExitFailure},
    {Outcome::kUpdateNotConfigured, nullptr, kExitUpdateNotConfigured},
    {Outcome::kUnknownMethod, "org.freedesktop.DBus.Error.UnknownMethod", kExitPanelTooOld},
};

}  // namespace

// The array is a function-local static, so the returned span stays valid for the whole program.
std::span<const ExitStatusMeaning> ExitStatusMeanings() {
  static constexpr ExitStatusMeaning kMeanings[] = {
      {kExitOk, "Done (also when there is no newer firmware)."},
      {kExitFailure, "A preset file could not be read or written, or an update check failed."},
      {kExitUsage, "Usage error."},
      {kExitNoDevice, "No device found, or found but not permitted."},
      {kExitTimeout, "The device did not answer in time."},
      {kExitInvalidData, "The device reported invalid data."},
      {kExitRefused, "A record was refused by validation."},
      {kExitFirmwareFailed, "The device refused or did not confirm a firmware write."},
      {kExitBusy,
       "The device is in use by another program that offers no service (the message names it "
       "and its process id); the device was not touched."},
      {kExitUpdateNotConfigured,
       "No update service is configured (update check and update install); nothing was asked "
       "of the network."},
      {kExitPanelBusy,
       "The running panel is busy with the device (a firmware write); try again later."},
      {kExitPanelTooOld,
       "The running panel is older than this qz3ctl and does not know the command."},
  };
  return kMeanings;
}

std::span<const OutcomeCode> OutcomeCodes() {
  return kCodes;
}

// This is a linear search of kCodes. For example, kDeviceInUse yields exit status kExitBusy and no
// bus error name.
const OutcomeCode& CodeOf(Outcome outcome) {
  const auto* row = std::find_if(std::begin(kCodes), std::end(kCodes),
                                 [outcome](const OutcomeCode& c) { return c.outcome == outcome; });
  // An outcome with no row takes kFailed's row. The recursion ends because kFailed has a row.
  return row != std::end(kCodes) ? *row : CodeOf(Outcome::kFailed);
}

// There is no default case. A value outside the listed statuses leaves the switch and becomes
// kFailed.
Outcome OutcomeOf(Status status) {
  switch (status) {
    case Status::kDone:
      return Outcome::kDone;
    case Status::kNoDevice:
      return Outcome::kNoDevice;
    case Status::kBusy:
      return Outcome::kBusy;
    case Status::kRefused:
      return Outcome::kRefused;
    case Status::kInvalidArgs:
      return Outcome::kInvalidArgs;
    case Status::kGone:
      return Outcome::kGone;
    case Status::kWriteFailed:
      return Outcome::kWriteFailed;
    case Status::kNoAnswer:
      return Outcome::kNoAnswer;
    case Status::kInvalidData:
      return Outcome::kInvalidData;
  }
  return Outcome::kFailed;
}

Outcome OutcomeOf(const Answer& answer) {
  // An argument that is out of range or unavailable counts as a refusal. kInvalidArgs with
  // kOutOfRange gives kRefused and exit status kExitRefused. kInvalidArgs with any other field
  // error stays kInvalidArgs and gives kExitUsage.
  if (answer.status == Status::kInvalidArgs &&
      (answer.field_error == model::FieldError::kOutOfRange ||
       answer.field_error == model::FieldError::kUnavailable)) {
    return Outcome::kRefused;
  }
  return OutcomeOf(answer.status);
}

Outcome OutcomeOf(const Error& error) {
  switch (error.kind) {
    case ErrorKind::kNone:
    case ErrorKind::kCheckNothingNew:  // no newer firmware is no failure
      return Outcome::kDone;
    case ErrorKind::kParamsLength:
    case ErrorKind::kParamsSetting:
    case ErrorKind::kParamsAdvanced:
    case ErrorKind::kParamsTexiao:
      return Outcome::kInvalidData;
    case ErrorKind::kUnlockFailed:
    case ErrorKind::kSelectAreaFailed:
    case ErrorKind::kUpdateStartFailed:
    case ErrorKind::kEraseFailed:
      return Outcome::kWriteFailed;
    case ErrorKind::kOpenInUse:  // another program owns the device, which was not touched
      return Outcome::kDeviceInUse;
    case ErrorKind::kOpenNoDevice:
    case ErrorKind::kOpenNotPermitted:
    case ErrorKind::kOpenFailed:
    case ErrorKind::kOpenLockFailed:
    case ErrorKind::kOpenUnreachable:
    case ErrorKind::kOpenBadHello:
    case ErrorKind::kOpenNotOurs:
    case ErrorKind::kOpenBadAddress:
      return Outcome::kNoDevice;
    case ErrorKind::kCheckRequestFailed:
    case ErrorKind::kCheckAnswerNotJson:
    case ErrorKind::kCheckAnswerWrongType:
    case ErrorKind::kFirmwareBadSize:
    case ErrorKind::kFirmwareNoUrl:
    case ErrorKind::kFirmwareDownloadFailed:
    case ErrorKind::kCheckStopped:
    case ErrorKind::kSystem:
      return Outcome::kFailed;
    case ErrorKind::kCheckNotConfigured:
      return Outcome::kUpdateNotConfigured;
    case ErrorKind::kInvalidArgument:
      return Outcome::kInvalidArgs;
  }
  // This is reached only for a kind value that no case lists.
  return Outcome::kFailed;
}

// kGone and kWriteFailed share kErrorWriteFailed. The first row wins, so that name comes back as
// kGone and exit status kExitTimeout, never kExitFirmwareFailed. The name
// "org.freedesktop.DBus.Error.UnknownMethod" gives kUnknownMethod and kExitPanelTooOld.
Outcome OutcomeOfBusError(std::string_view name) {
  for (const OutcomeCode& c : kCodes) {
    if (c.bus_error && name == c.bus_error) return c.outcome;
  }
  // A name that matches no row is treated as no answer, which is exit status kExitTimeout.
  return Outcome::kNoAnswer;
}

}  // namespace qz3::session
