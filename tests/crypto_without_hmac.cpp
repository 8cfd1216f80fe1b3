// A stand-in libcrypto.so.3 that lacks every function the panel looks up (HMAC, EVP_sha256),
// for the test of an unlock without a usable libcrypto.
extern "C" int qz3_crypto_without_hmac();
extern "C" int qz3_crypto_without_hmac() {
  return 0;
}
