#pragma once
// A fresh directory under /tmp for a test, removed with everything in it at the end.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace eovanti::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/eovanti-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    char* real = ::realpath(tmpl.c_str(), nullptr);
    path_ = real;
    std::free(real);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's real path (no symbolic link in it).
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

}  // namespace eovanti::testing
