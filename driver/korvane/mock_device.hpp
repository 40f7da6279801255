#pragma once
// The simulated Korvane device: answers every command the Korvane sequences send, in the
// DATA layouts of a real device, from a MockDeviceState.

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/korvane/mock_device_state.hpp"
#include "driver/korvane/mock_invoice.hpp"

namespace eovanti {

// Fixed identity of the simulated device.
inline constexpr std::string_view kMockNim = "XX01000001-1";
inline constexpr std::string_view kMockIfu = "0000000000001";
inline constexpr std::string_view kMockHeaderLines[5] = {
    "SOCIÉTÉ DE TEST SARL", "1 RUE DU DÉVELOPPEUR", "QUARTIER DIGITAL", "+000 00 00 00 00", "contact@mcf-test.invalid",
};

// Runs one command on the state. The request DATA is read as the command builders write
// it (never unescaped) and the reply is never escaped. A refused command changes nothing.
MockAnswer mock_handle_command(MockDeviceState& state, uint8_t command, std::string_view data);

// The machine's local date and time as 14 digits, "%Y%m%d%H%M%S".
std::string mock_local_datetime();

}  // namespace eovanti
