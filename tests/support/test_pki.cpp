/*
 * Builds a throw-away certificate authority and server certificates once per process by running
 * the openssl tool in a fresh temporary directory. test_pki() creates the holder on first use
 * through make_pki, which makes each CA with make_ca before the server certificates it signs with
 * make_server. Both go through run_openssl, which spawns openssl without a shell. PkiHolder owns
 * the result and removes the directory when the static holder is destroyed at process exit, or as
 * soon as make_pki throws partway.
 */
#include "tests/support/test_pki.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace eovanti::testing {

namespace {

// A path that cannot be opened yields an empty string rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("test PKI: cannot write " + path);
}

// Runs openssl with these arguments (no shell), its output going to a log file.
void run_openssl(const std::string& dir, std::vector<std::string> args) {
  // Prepending the program name makes args the whole argv; argv points into these strings, so args
  // must stay alive until the spawn has returned.
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string log = dir + "/openssl.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The log is truncated at each run, so it only ever holds the output of the latest openssl
  // command, which is what the failure message quotes.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicating stdout onto stderr sends both streams to the same log file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // rc reports only whether the spawn itself failed; the exit status of openssl is checked after
  // waitpid below.
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("test PKI: cannot run openssl (is the openssl package installed?)");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A command killed by a signal or exiting non-zero throws with the full command line and
  // openssl's output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& a : args) command += a + " ";
    throw std::runtime_error("test PKI: failed: " + command + "\n" + read_file(log));
  }
}

void make_ca(const std::string& dir, const std::string& name, const std::string& common_name) {
  run_openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "3", "-subj",
                    "/CN=" + common_name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
}

TestCertificate make_server(const std::string& dir, const std::string& ca, const std::string& name,
                            const std::string& common_name, const std::string& alt_names) {
  std::string base = dir + "/" + name;
  run_openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", base + ".key",
                    "-out", base + ".csr", "-subj", "/CN=" + common_name});
  write_file(base + ".ext", "subjectAltName=" + alt_names +
                                "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=serverAuth\n");
  // The certificate is valid for two days, one less than its CA's three.
  run_openssl(dir, {"x509", "-req", "-in", base + ".csr", "-CA", dir + "/" + ca + ".pem", "-CAkey",
                    dir + "/" + ca + ".key", "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile",
                    base + ".ext"});
  return TestCertificate{base + ".pem", base + ".key"};
}

struct PkiHolder {
  TestPki pki;
  ~PkiHolder() {
    if (!pki.directory.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(pki.directory, ignored);
    }
  }
};

std::unique_ptr<PkiHolder> make_pki() {
  auto holder = std::make_unique<PkiHolder>();
  std::string pattern = (std::filesystem::temp_directory_path() / "eovanti-test-pki-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("test PKI: cannot create a temporary directory");
  TestPki& pki = holder->pki;
  // The directory is recorded before any openssl run, so a throw from a later step still lets the
  // holder's destructor remove it.
  pki.directory = pattern;
  const std::string& dir = pki.directory;

  make_ca(dir, "ca", "e-ovanti test CA");
  pki.ca_file = dir + "/ca.pem";
  pki.ca_pem = read_file(pki.ca_file);
  pki.localhost = make_server(dir, "ca", "localhost", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
  pki.other_host = make_server(dir, "ca", "other-host", "other-host.invalid", "DNS:other-host.invalid");

  make_ca(dir, "foreign-ca", "untrusted test CA");
  pki.foreign_ca_pem = read_file(dir + "/foreign-ca.pem");
  pki.foreign_localhost =
      make_server(dir, "foreign-ca", "foreign-localhost", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
  return holder;
}

}  // namespace

const TestPki& test_pki() {
  // If make_pki throws, the static is left uninitialised, so the next call tries again from
  // scratch.
  static std::unique_ptr<PkiHolder> holder = make_pki();
  return holder->pki;
}

}  // namespace eovanti::testing
