#include "app/command_line.hpp"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>

extern char** environ;

namespace eovanti {

namespace {

// Applies an environment variable to a flag that the command line did not give.
bool apply_env_flag(const char* name, bool given, bool& flag,
                    const std::function<std::optional<std::string>(const char*)>& getenv) {
  if (given) return true;
  const auto value = getenv(name);
  if (!value) return true;
  if (*value == "true") {
    flag = true;
    return true;
  }
  if (*value == "false") return true;
  std::cerr << "error: invalid value '" << *value << "' for environment variable " << name
            << " (expected true or false)\n";
  return false;
}

// Refuses, before anything is acted on, what the command line does not allow: a value
// given to a flag ("--version=1", "-V1"), an unknown option, a positional argument. The
// parser alone would print the help or the version when such a word comes with -h or
// -V, or let "--help=1" through. Every option of `app` is a flag: none takes a value.
void check_every_argument(const CLI::App& app, const std::vector<std::string>& arguments) {
  std::vector<std::string> long_flags;
  std::string short_flags;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) long_flags.push_back("--" + name);
    for (const std::string& name : option->get_snames()) short_flags += name;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      if (i + 1 < arguments.size()) {
        throw CLI::ExtrasError(std::vector<std::string>(arguments.begin() + static_cast<long>(i) + 1, arguments.end()));
      }
      return;
    }
    if (argument.starts_with("--")) {
      const std::string name = argument.substr(0, argument.find('='));
      const bool known = std::find(long_flags.begin(), long_flags.end(), name) != long_flags.end();
      if (known && name.size() < argument.size()) throw CLI::ArgumentMismatch::FlagOverride(name);
      if (!known) throw CLI::ExtrasError(std::vector<std::string>{argument});
      continue;
    }
    // Short flags, alone or together ("-hV"); anything else in the word is not a flag.
    if (argument.size() < 2 || argument[0] != '-' ||
        argument.find_first_not_of(short_flags, 1) != std::string::npos) {
      throw CLI::ExtrasError(std::vector<std::string>{argument});
    }
  }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments,
                               const std::function<std::optional<std::string>(const char*)>& getenv) {
  CLI::App app{"E-Ovanti unified binary", "e-ovanti"};
  app.set_version_flag("-V,--version", "e-ovanti 1.0.0");
  Args args;
  auto* service = app.add_flag("--service", args.service, "Run as Windows Service (driver only, for SCM)");
  auto* driver_only = app.add_flag("--driver-only", args.driver_only, "Run driver only (interactive mode, for debugging)");
  service->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  driver_only->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    check_every_argument(app, arguments);
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help();
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\n" << app.help();
    return {std::nullopt, 2};
  }
  if (!apply_env_flag("SERVICE", service->count() > 0, args.service, getenv) ||
      !apply_env_flag("DRIVER_ONLY", driver_only->count() > 0, args.driver_only, getenv)) {
    std::cerr << "\n" << app.help();
    return {std::nullopt, 2};
  }
  return {args, 0};
}

bool should_relaunch_detached(bool stdout_is_terminal,
                              const std::function<std::optional<std::string>(const char*)>& getenv,
                              const std::optional<std::string>& executable_path) {
  return stdout_is_terminal && !getenv("GUI_DETACHED").has_value() && executable_path.has_value() &&
         !executable_path->empty();
}

bool relaunch_detached(const std::string& executable_path, const std::vector<std::string>& arguments) {
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "GUI_DETACHED=", 13) != 0) env_strings.emplace_back(*e);
  }
  env_strings.emplace_back("GUI_DETACHED=1");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{executable_path};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // A session of its own: closing the terminal does not end the window.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, executable_path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

}  // namespace eovanti
