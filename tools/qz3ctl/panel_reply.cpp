/*
 * Turns the panel's raw record bytes into model::Records, and its D-Bus errors into one stderr
 * line plus an exit status.
 */
#include "panel_reply.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "session/answer_codes.h"

namespace qz3::ctl {
namespace {

template <size_t N>
void CopyRecord(std::span<const uint8_t> bytes, std::array<uint8_t, N>& record) {
  // Zero-fills first so a short span leaves a zero tail; a long one is cut to N, e.g. N=4 with 6
  // bytes keeps the first 4.
  record.fill(0);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), record.begin());
}

}  // namespace

model::Records RecordsFromBytes(std::span<const uint8_t> setting, std::span<const uint8_t> advanced,
                                std::span<const uint8_t> texiao) {
  model::Records records;
  CopyRecord(setting, records.setting);
  CopyRecord(advanced, records.advanced);
  CopyRecord(texiao, records.texiao);
  return records;
}

std::string BusErrorText(std::string_view name, std::string_view message) {
  if (name == "org.freedesktop.DBus.Error.NoReply") return "the device did not answer in time";
  // An unknown-method error means the panel lacks a method this qz3ctl calls.
  if (name == session::CodeOf(session::Outcome::kUnknownMethod).bus_error) {
    return "the running panel is older than this qz3ctl";
  }
  return std::string(message);
}

int ReportBusError(std::string_view name, std::string_view message) {
  std::cerr << "qz3ctl: " << BusErrorText(name, message) << "\n";
  // The exit status comes from the error name alone, not the message.
  return session::ExitStatusOfBusError(name);
}

}  // namespace qz3::ctl
