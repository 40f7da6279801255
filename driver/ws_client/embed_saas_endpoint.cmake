# cmake -DHOST=... -DPORT=... -DROOTS=file.pem -DOUT=file.cpp -P embed_saas_endpoint.cmake
# Writes a C++ source holding the endpoint's host, port and the PEM bundle's bytes.

file(READ "${ROOTS}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Lines of 32 bytes keep the generated file readable by tools (CMake's regular
# expressions have no counted repetition, so the pattern is spelled out).
set(line_pattern "")
foreach(i RANGE 1 32)
  string(APPEND line_pattern "[0-9a-f][0-9a-f]")
endforeach()
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")

file(WRITE "${OUT}.tmp" "// Generated at build time from ${ROOTS}; do not edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace eovanti::saas_build {

extern const std::string_view host;
extern const std::uint16_t port;
extern const std::string_view roots_pem;

const std::string_view host = \"${HOST}\";
const std::uint16_t port = ${PORT};

namespace {
const char roots_bytes[${size} + 1] = {
${bytes}'\\0'};
}  // namespace

const std::string_view roots_pem(roots_bytes, ${size});

}  // namespace eovanti::saas_build
")
file(RENAME "${OUT}.tmp" "${OUT}")
