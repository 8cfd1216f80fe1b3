// libcrypto, loaded by the first unlock answer rather than when the program starts. Only a
// firmware write needs it (the HMAC-SHA256 of the device's unlock challenge), and loading it
// with its relocations took a few milliseconds of every start.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "protocol/error.h"

namespace qz3::protocol {

struct CryptoLibrary {
  decltype(&HMAC) hmac;
  decltype(&EVP_sha256) sha256;
};

// libcrypto's functions, loaded once, whichever thread asks first; when the library cannot be
// loaded, an ErrorKind::kSystem error whose context says why (every call gives the same). The
// library stays loaded to the end of the process.
Result<const CryptoLibrary*> Crypto();

}  // namespace qz3::protocol
