#pragma once
// The readiness message of one profile's HTTP endpoint task.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace eovanti {

struct EndpointReadyReport {
  uint64_t profile_number = 0;
  // Absent: the socket listens. Present: the resolution or binding error's own text.
  std::optional<std::string> failure;

  bool ready() const { return !failure.has_value(); }
};

// Where the endpoint task sends its one report. The task drops it right after the send
// (or when the task itself is dropped), so whatever it holds is released then.
using ReadySender = std::function<void(EndpointReadyReport)>;

}  // namespace eovanti
