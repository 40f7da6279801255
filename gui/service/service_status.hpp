#pragma once
// The background agent's state as the window shows it, and the outcome of one service
// action sent to the window.

#include <string>

namespace eovanti::gui {

// The agent's label; the same text names the per-user application directory.
inline constexpr const char* kLaunchAgentLabel = "com.korvane.mcf-driver";

enum class ServiceStatus {
  NotInstalled,  // no property list file
  Stopped,       // installed, but not running (or its state could not be read)
  Running,       // the agent has a process
};

// Done: the action succeeded; `message` is its success text and `status` the agent's
// state read again after it. Failed: `message` is the failure text (`status` is then
// meaningless and left at Stopped).
struct ServiceActionResult {
  enum class Kind { Done, Failed };

  Kind kind = Kind::Failed;
  std::string message;
  ServiceStatus status = ServiceStatus::Stopped;

  static ServiceActionResult done(std::string message, ServiceStatus status) {
    return {Kind::Done, std::move(message), status};
  }
  static ServiceActionResult failed(std::string message) { return {Kind::Failed, std::move(message), ServiceStatus::Stopped}; }
  bool is_done() const { return kind == Kind::Done; }

  friend bool operator==(const ServiceActionResult&, const ServiceActionResult&) = default;
};

}  // namespace eovanti::gui
