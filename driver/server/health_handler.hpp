#pragma once
// GET /health: who answers (driver build, process, profile), how the profile is set up
// and what its runtime last learnt about the device. Never touches the device.

#include <array>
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

// The reply's fixed parts (what the configuration and the process decide), written once
// for a runtime, so that each reply only fills in the runtime's current values.
class HealthReplyTemplate {
 public:
  explicit HealthReplyTemplate(const std::shared_ptr<McfRuntime>& runtime);
  // The compact reply for that runtime, as health_body writes it.
  std::string body(const std::shared_ptr<McfRuntime>& runtime) const;

 private:
  std::array<std::string, 8> fixed_;
  std::size_t size_ = 0;
};

// The compact reply (keys in ascending byte order at every level; text that is not
// valid UTF-8 has its bad bytes replaced by U+FFFD).
std::string health_body(const std::shared_ptr<McfRuntime>& runtime);

// The same reply as JSON.
nlohmann::json health_reply(const std::shared_ptr<McfRuntime>& runtime);

// The 200 answer with the compact reply.
HttpResponse health_handler(const std::shared_ptr<McfRuntime>& runtime);
HttpResponse health_handler(const HealthReplyTemplate& reply, const std::shared_ptr<McfRuntime>& runtime);

}  // namespace eovanti
