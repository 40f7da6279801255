#pragma once
// The current runtime of synchronous code.
//
// scope_runtime installs a profile's runtime as the current one of this thread for the
// life of the returned scope, and puts back the previous one when the scope ends, so
// scopes nest. A thread-local value does not follow a coroutine across co_await: never
// hold a scope across a co_await. Asynchronous code carries the
// std::shared_ptr<McfRuntime> itself and hands it to the blocking work, where no runtime
// is current.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "driver/config/setting_parsers.hpp"
#include "driver/context/mcf_runtime.hpp"

namespace eovanti {

inline constexpr std::string_view kMissingRuntimeMessage =
    "contexte MCF absent : appelez scope_runtime avant la façade fiscale";

// Thrown by the readers of the current runtime outside every scope: a programming
// error that stops the running task.
class MissingRuntimeError : public std::logic_error {
 public:
  MissingRuntimeError() : std::logic_error(std::string(kMissingRuntimeMessage)) {}
};

class RuntimeScope {
 public:
  explicit RuntimeScope(std::shared_ptr<McfRuntime> runtime);
  ~RuntimeScope();
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;

 private:
  std::shared_ptr<McfRuntime> previous_;
};

[[nodiscard]] RuntimeScope scope_runtime(std::shared_ptr<McfRuntime> runtime);

// Runs fn with the runtime current and returns its result.
template <class F>
decltype(auto) scope_runtime(std::shared_ptr<McfRuntime> runtime, F&& fn) {
  RuntimeScope scope(std::move(runtime));
  return std::forward<F>(fn)();
}

// The current runtime; throws MissingRuntimeError outside every scope.
std::shared_ptr<McfRuntime> current_runtime();

// "burkina-sfe-mcf-bcc" once the current runtime holds a last_response_at, else none.
std::optional<std::string_view> current_protocol();

// The configured family; with device_kind auto, the simulated family when MCF_MOCK is
// on, else none (undetermined).
std::optional<DeviceKind> current_device_kind();

}  // namespace eovanti
