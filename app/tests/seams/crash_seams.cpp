// Seams of the e-ovanti test build used by the crash tests (never linked into the
// shipped program):
//  - the hosted service's endpoint, fixed at build time in the shipped program, comes
//    from the environment: 127.0.0.1, port EOVANTI_TEST_SAAS_PORT, roots read from the
//    PEM file EOVANTI_TEST_SAAS_ROOTS (a throw-away test CA). These definitions take the
//    place of the generated ones, which the linker then leaves out;
//  - EOVANTI_TEST_KILL_AT names a certification checkpoint ("opening-marked",
//    "closing-answered") where the process kills itself with SIGKILL, as a power cut
//    would stop it there.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/ws_client/certification_checkpoints.hpp"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::uint16_t test_port() {
  const std::string text = environment("EOVANTI_TEST_SAAS_PORT");
  const unsigned long port = text.empty() ? 0ul : std::strtoul(text.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : std::uint16_t{9};
}

std::string test_roots() {
  std::ifstream in(environment("EOVANTI_TEST_SAAS_ROOTS"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string roots_text = test_roots();
const std::string kill_at = environment("EOVANTI_TEST_KILL_AT");

void kill_at_checkpoint(eovanti::CertificationCheckpoint point) {
  if (eovanti::certification_checkpoint_name(point) == kill_at) std::raise(SIGKILL);
}

const bool hook_installed = [] {
  if (!kill_at.empty()) eovanti::set_certification_checkpoint_hook(&kill_at_checkpoint);
  return true;
}();

}  // namespace

namespace eovanti::saas_build {

extern const std::string_view host;
extern const std::uint16_t port;
extern const std::string_view roots_pem;

const std::string_view host = "127.0.0.1";
const std::uint16_t port = test_port();
const std::string_view roots_pem = roots_text;

}  // namespace eovanti::saas_build
