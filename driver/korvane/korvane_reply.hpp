#pragma once
// The verified reply of one Korvane command, and the transact function through which
// every Korvane command sequence reaches a device (real port or simulator).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/errors/driver_error.hpp"

namespace eovanti {

struct KorvaneReply {
  std::string data;                // DATA, UTF-8 decoded and unescaped
  std::array<uint8_t, 6> status{};  // the six status bytes, not interpreted
  uint8_t seq = 0;
  uint8_t cmd = 0;
  // How many times the request frame was sent again after a NAK before this reply came.
  // A reply to a copy says nothing of what the device did with the copies before it: the
  // NAK may have been noise in place of the device's answer.
  unsigned resends = 0;

  // A reply whose DATA begins with "E:" is the device's refusal.
  bool is_refusal() const { return data.starts_with("E:"); }
  // The refusal reason: the text after "E:".
  std::string_view refusal_reason() const {
    return is_refusal() ? std::string_view(data).substr(2) : std::string_view();
  }

  friend bool operator==(const KorvaneReply&, const KorvaneReply&) = default;
};

// One exchange: command byte and DATA text (already escaped) in, reply or error out.
// The function carries its own device context (port and sequence counter, or the
// simulator) and sets the operation's device-answered flag when a reply came back.
using KorvaneTransact = std::function<Result<KorvaneReply>(uint8_t command, std::string_view data)>;

}  // namespace eovanti
