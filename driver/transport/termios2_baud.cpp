/*
 * Sets and reads any integer terminal speed through the kernel's termios2 ioctls, changing only
 * the speed bits of the flags it fetched.
 */
#include "driver/transport/termios2_baud.hpp"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace eovanti {

int set_termios2_baud(int fd, uint32_t baud) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  // The input speed bits, shifted by IBSHIFT, also get BOTHER, so c_ispeed applies.
  tio.c_cflag &= ~(CBAUD << IBSHIFT);
  tio.c_cflag |= BOTHER << IBSHIFT;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

std::optional<uint32_t> read_termios2_baud(int fd) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return tio.c_ospeed;
}

}  // namespace eovanti
