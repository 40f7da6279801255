#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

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

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments,
                               const std::function<std::optional<std::string>(const char*)>& getenv) {
  CLI::App app{"E-Ovanti unified binary", "e-ovanti"};
  app.set_version_flag("-V,--version", "e-ovanti 1.0.0");
  Args args;
  auto* service = app.add_flag("--service", args.service, "Run as Windows Service (driver only, for SCM)");
  auto* driver_only = app.add_flag("--driver-only", args.driver_only, "Run driver only (interactive mode, for debugging)");
  // A flag takes no value: "--driver-only=true" is a usage error.
  service->disable_flag_override();
  driver_only->disable_flag_override();
  service->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  driver_only->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    // The parser lets "--flag=true" through (a value equal to the flag's own); a flag
    // given any value is a usage error.
    for (const auto& argument : arguments) {
      if (argument == "--") break;
      for (const std::string name : {"--service", "--driver-only"}) {
        if (argument.starts_with(name + "=")) throw CLI::ArgumentMismatch::FlagOverride(name);
      }
    }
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

}  // namespace eovanti
