/*
 * Loads libcurl with dlopen on first use, looks up each function the update code calls, and runs
 * curl_global_init once. Curl hands out the filled table, or null when any step failed.
 */
#include "update/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace qz3::update {
namespace {

// The soname the package depends on (libcurl4); the development link is not needed.
constexpr const char* kLibraryName = "libcurl.so.4";

// dlsym gives an untyped pointer, cast here to the member's function type; null means the symbol
// is missing.
template <typename Function>
bool Find(void* library, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  return *out != nullptr;
}

bool Load(CurlLibrary* c) {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  // The chain stops at the first missing symbol, leaving later members unset; Curl then returns
  // null, so no caller sees them.
  const bool found =
      Find(library, "curl_global_init", &c->global_init) &&
      Find(library, "curl_easy_init", &c->easy_init) &&
      Find(library, "curl_easy_cleanup", &c->easy_cleanup) &&
      Find(library, "curl_easy_reset", &c->easy_reset) &&
      Find(library, "curl_easy_setopt", &c->easy_setopt) &&
      Find(library, "curl_easy_perform", &c->easy_perform) &&
      Find(library, "curl_slist_append", &c->slist_append) &&
      Find(library, "curl_slist_free_all", &c->slist_free_all) &&
      Find(library, "curl_url", &c->url) && Find(library, "curl_url_cleanup", &c->url_cleanup) &&
      Find(library, "curl_url_set", &c->url_set) && Find(library, "curl_url_get", &c->url_get) &&
      Find(library, "curl_free", &c->free);
  // Not unloaded on failure either: libcurl and its libraries may have started threads.
  return found && c->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

}  // namespace

const CurlLibrary* Curl() {
  static std::once_flag once;
  static CurlLibrary library;
  static bool loaded = false;
  // call_once makes concurrent first callers wait for one load; a failed load is remembered, and
  // later calls return null without retrying.
  std::call_once(once, [] { loaded = Load(&library); });
  return loaded ? &library : nullptr;
}

}  // namespace qz3::update
