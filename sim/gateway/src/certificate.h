// The simulator's TLS identity, made fresh at every start: an EC P-256 certificate authority and
// a server certificate it signed for "localhost" and 127.0.0.1, valid for two days.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace sim::gateway {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct ServerIdentity {
  std::string ca_pem;      // the authority's certificate, for clients to trust
  std::string server_pem;  // the server's certificate (public), for checks
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// Throws std::runtime_error with OpenSSL's reason when a step fails.
ServerIdentity MakeServerIdentity();

}  // namespace sim::gateway
