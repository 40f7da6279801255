// Desktop mode's relaunch decision: a detached copy is started only from a terminal,
// without GUI_DETACHED, when the executable's path is known.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "app/command_line.hpp"

namespace eovanti::testing {
namespace {

// Table-driven test of should_relaunch_detached: each case gives the terminal flag, an environment
// map, an optional executable path and the expected decision. The test turns the map into a
// getenv-style lookup, so the decision sees only the case's variables and not the test process's
// own. PrintTo makes gtest print a case by its name, and the suite's name generator reuses that
// same name.
struct RelaunchCase {
  const char* name;
  bool terminal;
  std::map<std::string, std::string> environment;
  std::optional<std::string> executable;
  bool relaunch;
};
void PrintTo(const RelaunchCase& c, std::ostream* os) { *os << c.name; }

class RelaunchDecision : public ::testing::TestWithParam<RelaunchCase> {};

TEST_P(RelaunchDecision, FollowsTerminalEnvironmentAndPath) {
  const RelaunchCase& c = GetParam();
  // An absent name gives nullopt, while a present name with an empty value gives an engaged empty
  // string; this is what separates unset from "detached_empty_counts_as_set".
  const auto getenv = [&](const char* name) -> std::optional<std::string> {
    const auto it = c.environment.find(name);
    if (it == c.environment.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(should_relaunch_detached(c.terminal, getenv, c.executable), c.relaunch);
}

const std::string kExe = "/opt/e-ovanti/e-ovanti";

// Any value of GUI_DETACHED, even "" or "false", blocks the relaunch. An empty path fails like an
// unknown one, and unrelated variables such as DISPLAY change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaunchDecision,
    ::testing::Values(RelaunchCase{"terminal_unset_known_path", true, {}, kExe, true},
                      RelaunchCase{"not_a_terminal", false, {}, kExe, false},
                      RelaunchCase{"detached_set", true, {{"GUI_DETACHED", "1"}}, kExe, false},
                      RelaunchCase{"detached_empty_counts_as_set", true, {{"GUI_DETACHED", ""}}, kExe, false},
                      RelaunchCase{"detached_false_counts_as_set", true, {{"GUI_DETACHED", "false"}}, kExe, false},
                      RelaunchCase{"path_unknown", true, {}, std::nullopt, false},
                      RelaunchCase{"path_empty", true, {}, std::string(), false},
                      RelaunchCase{"other_variables_ignored", true, {{"DISPLAY", ":0"}, {"SERVICE", "false"}}, kExe,
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace eovanti::testing
