// Certificates for serving https on loopback in tests and the demo: a fresh authority and a
// server certificate signed by it, made in memory with OpenSSL.
#pragma once

#include <string>
#include <vector>

#include "protocol/error.h"

namespace qz3::sim {

struct TestCertificates {
  std::string authority_pem;   // the authority's certificate: what a client trusts
  std::string server_pem;      // the server's certificate
  std::string server_key_pem;  // its private key
};

// `names` are the server's names: IP addresses ("127.0.0.1") or host names ("localhost").
// Valid from an hour ago for 30 days.
Result<TestCertificates> MakeTestCertificates(const std::vector<std::string>& names);

}  // namespace qz3::sim
