// TLS for the loopback servers of tests and qz3-update-sim, with OpenSSL: a server identity
// made into the layer LoopbackHttpServer::Start takes, and the https of the stand-in update
// service with a fresh test authority. Kept apart from the servers so that what serves plain
// http only (the demo mode) needs no OpenSSL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "protocol/error.h"
#include "sim/loopback_http_server.h"
#include "sim/update_service.h"

namespace qz3::sim {

struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
  std::string chain_pem;  // the authority's certificate, sent along
};

// An error (ErrorKind::kSystem) when the certificate or its key cannot be loaded.
Result<std::unique_ptr<ServerTls>> MakeServerTls(const TlsIdentity& identity);

// For UpdateService::Options::https: a fresh test authority (MakeTestCertificates) and a
// server certificate for `names` signed by it.
Result<ServiceTls> MakeTestServiceTls(const std::vector<std::string>& names);

}  // namespace qz3::sim
