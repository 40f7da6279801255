#pragma once
// Throw-away TLS material for tests, made at test time with the openssl command-line
// tool in a temporary directory (removed at process exit). Nothing here is ever
// committed: no private key lives in the repository.

#include <string>

namespace eovanti::testing {

struct TestCertificate {
  std::string certificate_file;  // PEM
  std::string private_key_file;  // PEM
};

struct TestPki {
  std::string directory;
  // The test CA: its certificate file and the same PEM text.
  std::string ca_file;
  std::string ca_pem;
  // Signed by the test CA for localhost, 127.0.0.1 and ::1.
  TestCertificate localhost;
  // Signed by the test CA, for the name other-host.invalid only.
  TestCertificate other_host;
  // A second CA that nothing trusts, and a localhost certificate it signed.
  std::string foreign_ca_pem;
  TestCertificate foreign_localhost;
};

// Made once per process on first use; throws std::runtime_error (with openssl's
// output) when a step fails.
const TestPki& test_pki();

}  // namespace eovanti::testing
