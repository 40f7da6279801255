// bench-tls-floor: the memory floor of the driver's resident size, for bench/run. It
// does only what any TLS client of the hosted service must: initialise OpenSSL, make a
// client context and load the roots that verify the service (the PEM file given), then
// prints "ready" and waits until its standard input ends, so that bench/run can read
// its memory meanwhile.

#include <unistd.h>

#include <cstdio>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-tls-floor ROOTS.pem\n");
    return 2;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return 1;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  BIO* roots = BIO_new_file(argv[1], "r");
  if (roots == nullptr) return 1;
  int loaded = 0;
  while (X509* certificate = PEM_read_bio_X509(roots, nullptr, nullptr, nullptr)) {
    loaded += X509_STORE_add_cert(store, certificate) == 1;
    X509_free(certificate);
  }
  BIO_free(roots);
  if (loaded == 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  SSL_CTX_free(context);
  return 0;
}
