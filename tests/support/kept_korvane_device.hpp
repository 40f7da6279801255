#pragma once
// A simulated Korvane device for crash tests: its state (open invoice, counters) lives
// in the test, so it outlives the driver processes that talk to it over the
// pseudo-terminal, as a real device outlives a killed driver. It keeps every signature
// it gave, and can take a command without ever answering it (the answer lost with the
// killed host), so that a test can stop the driver at an exact step.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/korvane/mock_device.hpp"
#include "driver/korvane/mock_device_state.hpp"
#include "tests/support/korvane_device_peer.hpp"

namespace eovanti::testing {

class KeptKorvaneDevice {
 public:
  struct Signature {
    std::string invoice_number;  // as sent in C0h
    std::string signature;
  };

  // The device's script for a KorvanePtyDevice.
  KorvanePeerScript script() {
    return [state = state_](const KorvaneRequest& request) {
      KorvanePeerAnswer answer;
      std::lock_guard lock(state->mutex);
      if (state->lose && *state->lose == request.cmd) {
        // Lost on the line: never carried out, never answered.
        state->lose.reset();
        state->held = true;
        answer.silent = true;
        return answer;
      }
      auto reply = mock_handle_command(state->device, request.cmd, request.data);
      answer.data = reply ? *reply : "E:" + reply.error();
      if (reply && request.cmd == 0x38 && request.data != "C") {
        state->signatures.push_back({state->device.last_doc_number, state->device.last_signature});
      }
      if (state->hold && *state->hold == request.cmd) {
        state->hold.reset();
        state->held = true;
        answer.silent = true;
      }
      return answer;
    };
  }

  // The next request of this command is carried out but never answered.
  void hold_answer_to(uint8_t command) {
    std::lock_guard lock(state_->mutex);
    state_->hold = command;
    state_->held = false;
  }

  // The next request of this command is lost: neither carried out nor answered.
  void lose_next(uint8_t command) {
    std::lock_guard lock(state_->mutex);
    state_->lose = command;
    state_->held = false;
  }

  // Waits until the held (or lost) command has arrived.
  bool wait_held(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->held) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<Signature> signatures() const {
    std::lock_guard lock(state_->mutex);
    return state_->signatures;
  }

  // How many signatures the device gave for this invoice number.
  std::size_t signatures_of(const std::string& invoice_number) const {
    std::size_t n = 0;
    for (const auto& s : signatures()) n += s.invoice_number == invoice_number ? 1 : 0;
    return n;
  }

  bool invoice_open() const {
    std::lock_guard lock(state_->mutex);
    return state_->device.open_invoice.has_value();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    MockDeviceState device;
    std::vector<Signature> signatures;
    std::optional<uint8_t> hold;
    std::optional<uint8_t> lose;
    bool held = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace eovanti::testing
