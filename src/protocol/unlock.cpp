#include "protocol/unlock.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qz3::protocol {

std::array<uint8_t, 32> UnlockAnswer(std::span<const uint8_t, 10> serial_key,
                                     std::span<const uint8_t, 12> challenge) {
  std::array<uint8_t, 32> answer{};
  unsigned length = 0;
  HMAC(EVP_sha256(), serial_key.data(), static_cast<int>(serial_key.size()), challenge.data(),
       challenge.size(), answer.data(), &length);
  return answer;
}

}  // namespace qz3::protocol
