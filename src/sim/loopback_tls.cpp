/*
 * Turns OpenSSL into the TLS layer LoopbackHttpServer takes. MakeServerTls builds an SSL_CTX from
 * PEM strings, and OpenSslServer owns it. Accept creates an SSL object per connection and runs the
 * server handshake on the caller's socket. OpenSslConnection owns that SSL object and maps its
 * read, write and close results onto TlsConnection's contract. MakeTestServiceTls feeds freshly
 * made test certificates through MakeServerTls.
 */
#include "sim/loopback_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <utility>

#include "sim/test_certificate.h"

namespace qz3::sim {
namespace {

class OpenSslConnection : public TlsConnection {
 public:
  explicit OpenSslConnection(SSL* ssl) : ssl_(ssl) {}
  // SSL_set_fd's socket BIO does not close the descriptor, so the socket stays the server's to
  // close.
  ~OpenSslConnection() override {
    SSL_free(ssl_);
    // OpenSSL's error queue belongs to the thread; what this connection left there goes.
    ERR_clear_error();
  }
  OpenSslConnection(const OpenSslConnection&) = delete;
  OpenSslConnection& operator=(const OpenSslConnection&) = delete;

  // SSL_pending counts decrypted bytes already buffered, which a poll on the socket cannot see.
  bool Pending() override { return SSL_pending(ssl_) > 0; }
  long Read(char* buffer, size_t size) override {
    // The size is capped at 1 MiB so the cast to int cannot overflow; a 4096-byte buffer passes
    // unchanged.
    const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    if (n > 0) return n;
    // Only the client's close_notify (SSL_ERROR_ZERO_RETURN) counts as the end of the stream;
    // every other failure is -1.
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  long Write(const char* data, size_t size) override {
    return SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
  }
  // A single SSL_shutdown sends close_notify without waiting for the client's reply.
  void Close() override { SSL_shutdown(ssl_); }

 private:
  SSL* ssl_;
};

class OpenSslServer : public ServerTls {
 public:
  explicit OpenSslServer(SSL_CTX* ctx) : ctx_(ctx) {}
  ~OpenSslServer() override { SSL_CTX_free(ctx_); }
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  std::unique_ptr<TlsConnection> Accept(int fd) override {
    SSL* ssl = SSL_new(ctx_);
    if (ssl == nullptr) {
      ERR_clear_error();
      return nullptr;
    }
    // The connection takes ownership before the handshake, so on failure its destructor frees ssl
    // and clears the error queue.
    auto connection = std::make_unique<OpenSslConnection>(ssl);
    if (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) return nullptr;
    return connection;
  }

 private:
  SSL_CTX* ctx_;
};

}  // namespace

Result<std::unique_ptr<ServerTls>> MakeServerTls(const TlsIdentity& identity) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return Error(ErrorKind::kSystem, 0, "cannot make a TLS context");
  // ctx is wrapped at once, so every failure below frees it through the server's destructor.
  auto server = std::make_unique<OpenSslServer>(ctx);
  const auto load = [&](const std::string& pem, auto reader) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // The three nulls ask for no password callback and a freshly allocated object; the reader
    // returns null on bad PEM.
    auto* object = bio ? reader(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return object;
  };
  X509* cert = load(identity.certificate_pem, PEM_read_bio_X509);
  EVP_PKEY* key = load(identity.key_pem, PEM_read_bio_PrivateKey);
  X509* chain = identity.chain_pem.empty() ? nullptr : load(identity.chain_pem, PEM_read_bio_X509);
  // The OpenSSL use and add1 calls keep references of their own, so the local objects are freed
  // below whatever the outcome; the chain only counts when one was given.
  const bool loaded =
      cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
      SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1 &&
      (identity.chain_pem.empty() || (chain && SSL_CTX_add1_chain_cert(ctx, chain)));
  // The free functions take null, so objects that failed to load are passed as they are.
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(chain);
  if (!loaded) return Error(ErrorKind::kSystem, 0, "cannot load the certificate or its key");
  return std::unique_ptr<ServerTls>(std::move(server));
}

Result<ServiceTls> MakeTestServiceTls(const std::vector<std::string>& names) {
  const auto certificates = MakeTestCertificates(names);
  if (!certificates) return certificates.error();
  // The authority's certificate goes out as the chain, and is returned beside the layer so clients
  // can trust it.
  auto layer = MakeServerTls(TlsIdentity{certificates->server_pem, certificates->server_key_pem,
                                         certificates->authority_pem});
  if (!layer) return layer.error();
  return ServiceTls{std::move(*layer), certificates->authority_pem};
}

}  // namespace qz3::sim
