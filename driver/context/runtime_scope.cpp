/*
 * Keeps the current runtime in a thread-local shared pointer. A scope swaps its runtime in and
 * keeps the one it displaced, and gives that one back when it ends. The readers fetch the current
 * runtime or throw MissingRuntimeError.
 */
#include "driver/context/runtime_scope.hpp"

namespace eovanti {

namespace {
thread_local std::shared_ptr<McfRuntime> tls_current_runtime;
}  // namespace

RuntimeScope::RuntimeScope(std::shared_ptr<McfRuntime> runtime)
    : previous_(std::exchange(tls_current_runtime, std::move(runtime))) {}

RuntimeScope::~RuntimeScope() { tls_current_runtime = std::move(previous_); }

RuntimeScope scope_runtime(std::shared_ptr<McfRuntime> runtime) { return RuntimeScope(std::move(runtime)); }

std::shared_ptr<McfRuntime> current_runtime() {
  // A null pointer means no scope is open on this thread, or the open scope was given a null
  // runtime; both throw.
  if (!tls_current_runtime) throw MissingRuntimeError();
  return tls_current_runtime;
}

std::optional<std::string_view> current_protocol() {
  auto runtime = current_runtime();
  // The protocol id is reported only once last_response_at holds a value, so before any recorded
  // answer the protocol stays unknown.
  if (read_last_response_at(*runtime)) return kMcfProtocolId;
  return std::nullopt;
}

std::optional<DeviceKind> current_device_kind() {
  auto runtime = current_runtime();
  const auto& config = runtime->config;
  if (config.device_kind != DeviceKind::Auto) return config.device_kind;
  if (config.mcf_mock) return config.mcf_mock_device_kind;
  return std::nullopt;
}

}  // namespace eovanti
