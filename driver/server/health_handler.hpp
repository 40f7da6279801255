#pragma once
// GET /health: who answers (driver build, process, profile), how the profile is set up
// and what its runtime last learnt about the device. Never touches the device.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/server/http_message.hpp"

namespace eovanti {

struct McfRuntime;

inline constexpr std::string_view kDriverId = "e-ovanti-multi-mcf";
inline constexpr unsigned kHealthSchema = 1;
inline constexpr unsigned kMcfCapacity = 1;

// The compact reply (keys in ascending byte order at every level; text that is not
// valid UTF-8 has its bad bytes replaced by U+FFFD).
std::string health_body(const std::shared_ptr<McfRuntime>& runtime);

// The same reply as JSON.
nlohmann::json health_reply(const std::shared_ptr<McfRuntime>& runtime);

// The 200 answer with the compact reply.
HttpResponse health_handler(const std::shared_ptr<McfRuntime>& runtime);

}  // namespace eovanti
