#pragma once
// A loopback TCP port for a server a test starts later, often in another process.

#include <cstdint>

namespace eovanti::testing {

// A TCP port of 127.0.0.1 that nothing is bound to at the time of the call and that no
// other test picks while this process lives. The port lies outside the range the kernel
// hands out to outgoing connections (ip_local_port_range): between this call and the
// server's bind, any connection made by a test running in parallel could otherwise take
// it as its local port. A lock in a shared file keeps two test processes apart.
uint16_t free_loopback_port();

}  // namespace eovanti::testing
