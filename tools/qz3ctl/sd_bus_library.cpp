/*
 * Resolves the libsystemd sd-bus functions qz3ctl needs at run time with dlopen and dlsym into an
 * SdBusLibrary. SdBus loads them once and returns the table, or nullptr if the library or any
 * symbol is missing.
 */
#include "sd_bus_library.h"

#include <dlfcn.h>

namespace qz3::ctl {
namespace {

// The result is whether the symbol was found; a missing one leaves a null pointer in the table.
template <typename Function>
bool Find(void* library, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  return *out != nullptr;
}

bool Load(SdBusLibrary* s) {
  // RTLD_NOW resolves all of the library's symbols at load time. The handle is never closed, so
  // the stored pointers stay valid.
  void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  return library != nullptr && Find(library, "sd_bus_open_user", &s->open_user) &&
         Find(library, "sd_bus_flush_close_unref", &s->flush_close_unref) &&
         Find(library, "sd_bus_call_method", &s->call_method) &&
         Find(library, "sd_bus_message_new_method_call", &s->new_method_call) &&
         Find(library, "sd_bus_call", &s->call) &&
         Find(library, "sd_bus_message_unref", &s->message_unref) &&
         Find(library, "sd_bus_message_append", &s->append) &&
         Find(library, "sd_bus_message_read", &s->read) &&
         Find(library, "sd_bus_message_read_array", &s->read_array) &&
         Find(library, "sd_bus_message_open_container", &s->open_container) &&
         Find(library, "sd_bus_message_close_container", &s->close_container) &&
         Find(library, "sd_bus_message_enter_container", &s->enter_container) &&
         Find(library, "sd_bus_error_free", &s->error_free) &&
         Find(library, "sd_bus_error_has_name", &s->error_has_name) &&
         Find(library, "sd_bus_error_is_set", &s->error_is_set);
}

}  // namespace

const SdBusLibrary* SdBus() {
  static SdBusLibrary library;
  // The load runs once, on the first call. A failure is kept, so every later call returns nullptr
  // without retrying.
  static const bool loaded = Load(&library);
  return loaded ? &library : nullptr;
}

}  // namespace qz3::ctl
