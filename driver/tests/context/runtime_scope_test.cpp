/*
 * Tests scope_runtime and the readers current_runtime, current_protocol and current_device_kind. A
 * scope makes a McfRuntime current until it ends, nested scopes restore the outer runtime, a scope
 * ends even when an exception leaves it, and each thread sees only its own runtime. Work run
 * through run_blocking sees no current runtime and has to receive the runtime as an argument.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/context/blocking_work.hpp"
#include "driver/context/runtime_scope.hpp"

namespace eovanti {
namespace {

namespace asio = boost::asio;

// Builds a shared runtime from a profile config. The profile number lets tests tell two runtimes
// apart through config.profile_number.
std::shared_ptr<McfRuntime> make_runtime(uint64_t number, DeviceKind kind = DeviceKind::Auto, bool mock = false,
                                         DeviceKind mock_kind = DeviceKind::Korvane) {
  DriverProfileConfig config;
  config.profile_number = number;
  config.device_kind = kind;
  config.mcf_mock = mock;
  config.mcf_mock_device_kind = mock_kind;
  return std::make_shared<McfRuntime>(config);
}

// With no scope open, each reader throws MissingRuntimeError, and the test pins its message
// exactly.
TEST(RuntimeScope, OutsideEveryScopeTheReadersFailWithTheFixedText) {
  try {
    current_runtime();
    FAIL() << "no runtime expected";
  } catch (const MissingRuntimeError& e) {
    EXPECT_STREQ(e.what(), "contexte MCF absent : appelez scope_runtime avant la façade fiscale");
  }
  EXPECT_THROW(current_protocol(), MissingRuntimeError);
  EXPECT_THROW(current_device_kind(), MissingRuntimeError);
}

TEST(RuntimeScope, NestedScopesRestoreTheOuterRuntime) {
  auto outer = make_runtime(1);
  auto inner = make_runtime(2);
  {
    auto s1 = scope_runtime(outer);
    EXPECT_EQ(current_runtime(), outer);
    {
      auto s2 = scope_runtime(inner);
      EXPECT_EQ(current_runtime(), inner);
    }
    EXPECT_EQ(current_runtime(), outer);
    // The callable form opens the scope only for the call, returns the callable's result (here 2)
    // and restores the outer runtime afterwards.
    EXPECT_EQ(scope_runtime(inner, [] { return current_runtime()->config.profile_number; }), 2u);
    EXPECT_EQ(current_runtime(), outer);
  }
  EXPECT_THROW(current_runtime(), MissingRuntimeError);
}

TEST(RuntimeScope, ScopeEndsWhenAnExceptionLeavesIt) {
  auto rt = make_runtime(1);
  // The exception leaves the callable, yet no runtime stays current afterwards.
  EXPECT_THROW(scope_runtime(rt, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_THROW(current_runtime(), MissingRuntimeError);
}

TEST(RuntimeScope, InterleavedTasksOnTwoThreadsSeeTheirOwnRuntime) {
  auto a = make_runtime(1);
  auto b = make_runtime(2);
  // The barrier makes both threads pass each round together, so both scopes are open at once. A
  // single shared slot would mix the profile numbers 1 and 2; each thread instead sees only its
  // own.
  std::barrier sync(2);
  auto task = [&](std::shared_ptr<McfRuntime> mine, std::vector<uint64_t>& seen) {
    auto scope = scope_runtime(mine);
    for (int i = 0; i < 5; ++i) {
      sync.arrive_and_wait();  // both scopes are open at the same time
      seen.push_back(current_runtime()->config.profile_number);
    }
  };
  std::vector<uint64_t> seen_a, seen_b;
  std::thread ta(task, a, std::ref(seen_a));
  std::thread tb(task, b, std::ref(seen_b));
  ta.join();
  tb.join();
  EXPECT_EQ(seen_a, std::vector<uint64_t>(5, 1));
  EXPECT_EQ(seen_b, std::vector<uint64_t>(5, 2));
}

TEST(RuntimeScope, BlockingWorkSeesNoRuntimeEvenInsideAScope) {
  auto rt = make_runtime(1);
  asio::io_context io;
  std::optional<Result<uint64_t>> out;
  auto scope = scope_runtime(rt);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto work = []() -> Result<uint64_t> { return current_runtime()->config.profile_number; };
        // The scope opened on this thread does not reach the work, so current_runtime throws
        // inside it.
        out = co_await run_blocking("lecture du contexte", work);
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(out);
  ASSERT_FALSE(*out);
  // run_blocking turns the thrown MissingRuntimeError into an InternalError whose text keeps both
  // the message and the label given to run_blocking.
  EXPECT_EQ(out->error().kind(), ErrorKind::InternalError);
  EXPECT_NE(out->error().text().find("contexte MCF absent : appelez scope_runtime avant la façade fiscale"),
            std::string::npos);
  EXPECT_NE(out->error().text().find("lecture du contexte"), std::string::npos);
}

TEST(RuntimeScope, BlockingWorkGetsTheRuntimeAsAnArgument) {
  auto rt = make_runtime(7);
  asio::io_context io;
  std::optional<Result<uint64_t>> out;
  asio::co_spawn(
      io,
      [&, rt]() -> asio::awaitable<void> {
        auto work = [](std::shared_ptr<McfRuntime> runtime) -> Result<uint64_t> {
          return runtime->config.profile_number;
        };
        // Extra arguments to run_blocking are passed on to the work, which is how the work reaches
        // the runtime here.
        out = co_await run_blocking("profil", work, rt);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(out, Result<uint64_t>(7u));
}

TEST(RuntimeScope, ProtocolAfterTheFirstAnswer) {
  auto rt = make_runtime(1);
  auto scope = scope_runtime(rt);
  // Before any device outcome has been recorded, no protocol is known.
  EXPECT_EQ(current_protocol(), std::nullopt);
  apply_device_outcome(*rt, DeviceOutcome(), std::chrono::steady_clock::now());
  EXPECT_EQ(current_protocol(), "burkina-sfe-mcf-bcc");
  // A timeout after a success keeps the protocol that the success set.
  apply_device_outcome(*rt, DriverError::mcf_timeout(), std::chrono::steady_clock::now());
  EXPECT_EQ(current_protocol(), "burkina-sfe-mcf-bcc");
  // With last_response_at poisoned, the protocol reads as unknown again, just as before the first
  // answer.
  rt->last_response_at.poison();
  EXPECT_EQ(current_protocol(), std::nullopt);
}

// An explicit kind wins even in mock mode. Auto in mock mode takes the mock kind, and Auto without
// a mock stays undetermined.
TEST(RuntimeScope, DeviceKindTable) {
  struct Row {
    DeviceKind kind;
    bool mock;
    DeviceKind mock_kind;
    std::optional<DeviceKind> expected;
  };
  const Row rows[] = {
      {DeviceKind::Korvane, false, DeviceKind::Datamega, DeviceKind::Korvane},
      {DeviceKind::Datamega, true, DeviceKind::Korvane, DeviceKind::Datamega},
      {DeviceKind::Auto, true, DeviceKind::Datamega, DeviceKind::Datamega},
      {DeviceKind::Auto, true, DeviceKind::Korvane, DeviceKind::Korvane},
      {DeviceKind::Auto, false, DeviceKind::Korvane, std::nullopt},
  };
  for (const auto& row : rows) {
    auto rt = make_runtime(1, row.kind, row.mock, row.mock_kind);
    // Successful exchanges do not make an auto kind determined.
    apply_device_outcome(*rt, DeviceOutcome(), std::chrono::steady_clock::now());
    auto scope = scope_runtime(rt);
    EXPECT_EQ(current_device_kind(), row.expected);
  }
}

}  // namespace
}  // namespace eovanti
