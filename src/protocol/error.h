// One error shape for every layer: what went wrong (a kind), a number that belongs to it (a
// validation error number, the device's result byte, errno, ...) and the context each layer
// adds on the way out. The words shown to the user are chosen from kind and number at the
// window or command line (text/error_text.h); nothing below them composes a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qz3 {

enum class ErrorKind : uint8_t {
  kNone = 0,
  // The device's parameter reply: lengths that do not fit the firmware, or an invalid record
  // (number: the validation error, the negative number of the first invalid field).
  kParamsLength,
  kParamsSetting,
  kParamsAdvanced,
  kParamsTexiao,
  // Firmware replies with a result other than success (number: the device's result byte).
  kUnlockFailed,
  kSelectAreaFailed,
  kUpdateStartFailed,
  kEraseFailed,
  // Opening a device. The context names the device ("/dev/hidraw3", a bus socket, "the Orbel
  // on USB"); the number is errno where a system call failed.
  kOpenNoDevice,      // none of ours is there
  kOpenNotPermitted,  // it is there, but this user may not open it (number: errno)
  kOpenInUse,         // another process owns it, and it was not touched (number: the owner's
                      // pid, 0 when unknown; when known, the context ends with its program)
  kOpenFailed,        // it is there but would not open (number: errno)
  kOpenLockFailed,    // its lock could not be taken (the context says why)
  kOpenUnreachable,   // a bus socket nobody answers on
  kOpenBadHello,      // a bus socket whose device did not say hello properly
  kOpenNotOurs,       // a bus socket serving another kind of device
  kOpenBadAddress,    // a device address that is neither vhid:PATH nor hid:PATH
  // The update checks (the firmware package's and the panel's): why nothing is offered.
  // kCheckRequestFailed carries the HTTP layer's result as its number and the service's
  // address as its context.
  kCheckRequestFailed,      // the query failed or timed out
  kCheckAnswerNotJson,      // the answer is not a JSON object
  kCheckAnswerWrongType,    // a member of the answer has the wrong JSON type
  kCheckNothingNew,         // "status" is not the one that announces something newer
  kCheckStopped,            // asked to stop
  kCheckNotConfigured,      // no update service is configured, so nothing was asked
  kFirmwareBadSize,         // "filesize" is 0 or above the firmware package capacity
  kFirmwareNoUrl,           // "urlPath" is empty
  kFirmwareDownloadFailed,  // both download attempts failed
  // Outside the device and the service. The context says what was tried, in English, for
  // the command line and the logs.
  kSystem,           // an operating-system call failed (number: errno, 0 when there is none)
  kInvalidArgument,  // an argument or input the program cannot take (context: which and why)
};

struct Error {
  ErrorKind kind = ErrorKind::kNone;
  int number = 0;
  // Where it happened, the outermost layer first ("flash: start: ..."); empty when the kind
  // and number say it all.
  std::string context;

  Error() = default;
  Error(ErrorKind k, int n = 0, std::string where = {})
      : kind(k), number(n), context(std::move(where)) {}

  explicit operator bool() const { return kind != ErrorKind::kNone; }
  // Adds the context of the layer the error passes through.
  Error& Prefix(std::string_view where) {
    context = context.empty() ? std::string(where) : std::string(where) + ": " + context;
    return *this;
  }
  bool operator==(const Error&) const = default;
};

// A value or the error that kept it from being made.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: a value converts implicitly
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: so does an error

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<Error>(v_); }
  Error& error() { return std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace qz3
