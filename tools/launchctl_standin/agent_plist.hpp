#pragma once
// Reading an agent's property list (the XML form, version 1.0) into the job the stand-in
// runs. Understood keys: Label, Program, ProgramArguments, WorkingDirectory,
// StandardOutPath, StandardErrorPath, RunAtLoad, KeepAlive (a boolean) and
// ThrottleInterval and ExitTimeOut (seconds); other keys are skipped. Text may hold the five XML
// entities (&amp; &lt; &gt; &quot; &apos;) and decimal or hexadecimal character
// references. Arrays and dictionaries nest at most 32 levels deep.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace eovanti::launchctl {

struct AgentJob {
  std::string label;
  std::vector<std::string> program_arguments;  // [0] is the program
  std::string working_directory;               // empty: "/"
  std::string standard_out_path;               // empty: /dev/null
  std::string standard_error_path;             // empty: /dev/null
  bool run_at_load = false;
  bool keep_alive = false;
  std::chrono::seconds throttle_interval{10};  // least time between two starts
  std::chrono::seconds exit_timeout{5};        // from SIGTERM to SIGKILL when stopping
};

// The job, or a text that says what is wrong with the document.
std::expected<AgentJob, std::string> parse_agent_plist(std::string_view document);

}  // namespace eovanti::launchctl
