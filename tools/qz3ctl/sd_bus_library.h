// libsystemd's D-Bus client, loaded when a command goes to the panel rather than when qz3ctl
// starts: --version, --help and the commands the full program runs do not use it, and loading
// libsystemd with the six libraries it names took 2-3 ms of every start.
#pragma once

#include <systemd/sd-bus.h>

namespace qz3::ctl {

struct SdBusLibrary {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_flush_close_unref) flush_close_unref;
  decltype(&sd_bus_call_method) call_method;
  decltype(&sd_bus_message_new_method_call) new_method_call;
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_message_read_array) read_array;
  decltype(&sd_bus_message_open_container) open_container;
  decltype(&sd_bus_message_close_container) close_container;
  decltype(&sd_bus_message_enter_container) enter_container;
  decltype(&sd_bus_error_free) error_free;
  decltype(&sd_bus_error_has_name) error_has_name;
  decltype(&sd_bus_error_is_set) error_is_set;
};

// The library's functions, loaded by the first call; nullptr when libsystemd.so.0 cannot be
// loaded or lacks one of them (every call gives the same).
const SdBusLibrary* SdBus();

}  // namespace qz3::ctl
