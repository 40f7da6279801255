#pragma once
// Any integer baud rate through the kernel's termios2 interface (BOTHER). Kept apart
// from the <termios.h> code: <asm/termbits.h> defines its own struct termios.

#include <cstdint>
#include <optional>

namespace eovanti {

// Sets the input and output speed of an open terminal to the rate; 0 or an errno value.
int set_termios2_baud(int fd, uint32_t baud);

// The output speed of an open terminal as the kernel holds it; nullopt when unreadable.
std::optional<uint32_t> read_termios2_baud(int fd);

}  // namespace eovanti
