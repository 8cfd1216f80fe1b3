#include "protocol/crypto_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace qz3::protocol {
namespace {

// The soname of OpenSSL 3 (Debian's libssl3 / libssl3t64); the development link is not needed.
constexpr const char* kLibraryName = "libcrypto.so.3";

template <typename Function>
bool Find(void* library, const char* name, Function* out, Error* error) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  if (*out == nullptr) {
    *error = Error(ErrorKind::kSystem, 0, std::string(kLibraryName) + " has no " + name);
  }
  return *out != nullptr;
}

// The error that kept the library from being used; kNone when it was loaded.
Error Load(CryptoLibrary* c) {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return Error(ErrorKind::kSystem, 0,
                 std::string("cannot load ") + kLibraryName + (why ? std::string(": ") + why : ""));
  }
  Error error;
  // Not unloaded when a function is missing: nothing else is torn down at the end either.
  if (Find(library, "HMAC", &c->hmac, &error)) Find(library, "EVP_sha256", &c->sha256, &error);
  return error;
}

}  // namespace

Result<const CryptoLibrary*> Crypto() {
  static std::once_flag once;
  static CryptoLibrary library;
  static Error error;
  std::call_once(once, [] { error = Load(&library); });
  if (error) return error;
  return &library;
}

}  // namespace qz3::protocol
