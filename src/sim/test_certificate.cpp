/*
 * Builds a two-level certificate chain in memory for local https: a self-signed P-256 authority
 * and a server certificate that it signs. The result is both certificates and the server key as
 * PEM text. MakeTestCertificates makes both keys and calls MakeCertificate twice: first with no
 * issuer for the authority, then with the authority as issuer for the server. The two Pem
 * overloads turn each object into text. Key and Cert own the OpenSSL objects through Free, so each
 * early return releases whatever was made so far.
 */
#include "sim/test_certificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace qz3::sim {
namespace {

// A single deleter functor with one overload per OpenSSL type, so Key, Cert and the BIO holders
// all share it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

bool IsAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// Builds one extension from its config text in ctx and appends it at the end (position -1). The
// built extension is freed here whether or not adding it succeeded.
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for `key` named `common_name`, signed by the issuer (itself when null).
Cert MakeCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                     const std::vector<std::string>& names) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[8];
  // A random 64-bit serial, so that two certificates from separate runs are unlikely to share one.
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;  // positive
  uint64_t number = 0;
  // Folds the bytes big-endian, so {0x01, 0x02, …} becomes 0x0102…. After the mask above, the
  // value stays below 2^63.
  for (unsigned char b : serial) number = number << 8 | b;
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3, which the extensions below require. notBefore is set an hour
  // back and notAfter 30 days ahead. With no issuer, the issuer name is the certificate's own
  // subject.
  const bool ok =
      X509_set_version(cert.get(), 2) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), number) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1;
  if (!ok) return nullptr;

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names the issuer certificate, or the certificate itself when self-signed. The key
  // identifier extensions read from it.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const bool authority = issuer == nullptr;
  bool extended = AddExtension(cert.get(), &ctx, NID_basic_constraints,
                               authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
                  AddExtension(cert.get(), &ctx, NID_key_usage,
                               authority ? "critical,keyCertSign,cRLSign"
                                         : "critical,digitalSignature,keyEncipherment") &&
                  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (!authority) {
    std::string alt;
    for (const auto& name : names) {
      alt += (alt.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
    }
    extended = extended &&
               AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always") &&
               AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
               (alt.empty() || AddExtension(cert.get(), &ctx, NID_subject_alt_name, alt));
  }
  // Signs with the issuer's key, or with the certificate's own key when self-signed. This comes
  // last because any later change would invalidate the signature.
  if (!extended || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) {
    return nullptr;
  }
  return cert;
}

// Writes into a memory BIO and copies the bytes out before the BIO is freed. On failure it returns
// an empty string, which the caller treats as the error signal.
std::string Pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Writes the key unencrypted: no cipher and no passphrase.
std::string Pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

Result<TestCertificates> MakeTestCertificates(const std::vector<std::string>& names) {
  const auto fail = [](const char* why) { return Error(ErrorKind::kSystem, 0, why); };
  Key authority_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!authority_key || !server_key) {
    return fail("cannot make a key");
  }
  Cert authority = MakeCertificate(authority_key.get(), "qz3 test authority", nullptr, nullptr, {});
  if (!authority) {
    return fail("cannot make the test authority");
  }
  // With no names, a fixed label becomes the common name and no alt-name extension is made.
  const std::string common_name = names.empty() ? "qz3 test server" : names.front();
  Cert server = MakeCertificate(server_key.get(), common_name.c_str(), authority.get(),
                                authority_key.get(), names);
  if (!server) {
    return fail("cannot make the server certificate");
  }
  // Only the server key is exported. The authority key is freed when this function returns, so
  // nothing more can be signed by this authority.
  TestCertificates out{Pem(authority.get()), Pem(server.get()), Pem(server_key.get())};
  if (out.authority_pem.empty() || out.server_pem.empty() || out.server_key_pem.empty()) {
    return fail("cannot write the certificates");
  }
  return out;
}

}  // namespace qz3::sim
