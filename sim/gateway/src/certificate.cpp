/*
 * Builds the simulator's certificates in memory with OpenSSL. MakeServerIdentity makes a key and
 * certificate for an authority, then for the server, and signs both with the authority's key. The
 * order within a certificate matters: public key and issuer name go in before the extensions, some
 * of which are computed from them or from the issuer's own extensions, and the signature comes
 * last because it covers all the rest.
 */
#include "certificate.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace sim::gateway {
namespace {

[[noreturn]] void Fail(const char* step) {
  char reason[256] = "unknown";
  // Takes the oldest error off this thread's OpenSSL queue; 0 means the queue is empty, and the
  // text stays "unknown".
  if (const unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, reason, sizeof reason);
  throw std::runtime_error(std::string("test certificate: ") + step + ": " + reason);
}

std::unique_ptr<EVP_PKEY, PkeyFree> NewKey() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) Fail("key generation");
  return key;
}

// The context lets "hash" be computed from cert's public key and "keyid:always" be copied from
// issuer's subject key identifier. The authority passes itself as issuer.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) Fail("certificate extension");
  // X509_add_ext stores a copy, so ext must still be freed here; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer name and no signature yet; the caller sets both.
std::unique_ptr<X509, X509Free> NewCert(EVP_PKEY* key, const char* common_name) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) Fail("certificate");
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("serial number");
  serial[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago (clock skew between processes) for two days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("KJ gateway simulator"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string ToPem(X509* cert) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) Fail("PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
  return std::string(data, n);
}

}  // namespace

ServerIdentity MakeServerIdentity() {
  auto ca_key = NewKey();
  auto ca = NewCert(ca_key.get(), "KJ gateway simulator test authority");
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) Fail("signing the authority");

  ServerIdentity id;
  id.key = NewKey();
  id.cert = NewCert(id.key.get(), "localhost");
  X509_set_issuer_name(id.cert.get(), X509_get_subject_name(ca.get()));
  AddExtension(id.cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(id.cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(id.cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host they dialled against these names, so both the name and the address are
  // listed.
  AddExtension(id.cert.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  AddExtension(id.cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(id.cert.get(), ca_key.get(), EVP_sha256()) == 0) Fail("signing the server");

  id.ca_pem = ToPem(ca.get());
  id.server_pem = ToPem(id.cert.get());
  // The authority's key is dropped here: nothing else can ever be signed with it.
  return id;
}

}  // namespace sim::gateway
