/*
 * Gives each test a fresh, uniquely named directory under the system temporary directory and
 * deletes the whole tree on destruction. dir and write take paths relative to that root and create
 * any missing parent directories first.
 */
#pragma once
// A temporary directory tree for the configuration tests, removed at the end.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace eovanti {

class TempTree {
 public:
  TempTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "eovanti-config-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable string. A failure
    // is only recorded, and root_ then keeps the unreplaced template.
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = templ;
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(root_, ec);
  }
  // Copying is disabled so that only one object ever removes the tree.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path dir(std::string_view relative) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode with trunc writes the bytes unchanged and replaces any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

 private:
  std::filesystem::path root_;
};

// A relative path for dir or write that places the .env file under a home subdirectory of the
// tree.
inline constexpr std::string_view kAppEnvUnderHome = "home/Library/Application Support/com.korvane.mcf-driver/.env";

}  // namespace eovanti
