#pragma once
// The one step every floor program takes: OpenSSL initialised, a TLS client context that
// verifies its peer, and the roots of the service (a PEM file) loaded into its store, as
// the driver's link does. Null when the context cannot be made or no root was loaded.

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

inline SSL_CTX* floor_tls_context(const char* roots_pem) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  BIO* roots = BIO_new_file(roots_pem, "r");
  int loaded = 0;
  if (roots != nullptr) {
    while (X509* certificate = PEM_read_bio_X509(roots, nullptr, nullptr, nullptr)) {
      loaded += X509_STORE_add_cert(store, certificate) == 1;
      X509_free(certificate);
    }
    BIO_free(roots);
  }
  if (loaded == 0) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}
