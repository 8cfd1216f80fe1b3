/*
 * Answers the unlock challenge with HMAC-SHA256 keyed by the serial key, computed through the
 * functions Crypto() supplies, and returns the 32-byte digest or an error.
 */
#include "protocol/unlock.h"

#include "protocol/crypto_library.h"

namespace qz3::protocol {

Result<UnlockAnswerBytes> UnlockAnswer(std::span<const uint8_t, 10> serial_key,
                                       std::span<const uint8_t, 12> challenge) {
  const auto crypto = Crypto();
  if (!crypto) return crypto.error();
  UnlockAnswerBytes answer{};
  unsigned length = 0;
  const auto* c = *crypto;
  // A null return and a digest length other than 32 both count as failure, so a partial answer is
  // never returned.
  if (c->hmac(c->sha256(), serial_key.data(), static_cast<int>(serial_key.size()), challenge.data(),
              challenge.size(), answer.data(), &length) == nullptr ||
      length != answer.size()) {
    return Error(ErrorKind::kSystem, 0, "HMAC-SHA256 of the unlock challenge failed");
  }
  return answer;
}

}  // namespace qz3::protocol
