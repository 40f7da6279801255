// bench-tls-floor: the memory floor of the driver's resident size, for bench/run. It
// does only what any TLS client of the hosted service must: initialise OpenSSL, make a
// client context and load the roots that verify the service (the PEM file given), then
// prints "ready" and waits until its standard input ends, so that bench/run can read
// its memory meanwhile.

#include <unistd.h>

#include <cstdio>

#include "bench/floor_tls_context.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-tls-floor ROOTS.pem\n");
    return 2;
  }
  SSL_CTX* context = floor_tls_context(argv[1]);
  if (context == nullptr) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  SSL_CTX_free(context);
  return 0;
}
