// A driver stopped by SIGTERM (the service manager's stop) or SIGINT (Ctrl-C): every log
// line of the work done before the signal is in its output, and it still ends by that
// signal.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class StopSignal : public ::testing::TestWithParam<int> {};

// Requests back to back keep the log writer gathering lines; the signal comes right
// after the last answer, while its line may still be waiting to be written.
TEST_P(StopSignal, WritesEveryLoggedLineThenEndsByTheSignal) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"MCF_MOCK", "1"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    const auto answer = http_request(run.port(), "GET", "/health");
    ASSERT_TRUE(answer) << "request " << i;
    ASSERT_EQ(answer->status, 200u);
  }
  ASSERT_EQ(::kill(run.process().pid(), GetParam()), 0);

  EXPECT_FALSE(run.process().wait_exit(milliseconds(10000))) << "ended by the signal, not by an exit status";
  EXPECT_FALSE(run.process().running());
  EXPECT_EQ(occurrences(run.process().out(), "[http] GET /health → 200 ("), static_cast<std::size_t>(kRequests))
      << run.process().out().substr(run.process().out().size() > 2000 ? run.process().out().size() - 2000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

}  // namespace
}  // namespace eovanti::testing
