// agent-install-probe: a program that installs the background agent for itself, as the
// window does, once the file named by its first argument exists. The service tests run
// it from a copy and replace that copy on disk meanwhile, as an upgrade would. The
// second argument is the launchctl to run; HOME comes from the environment. Prints
// "ready" at start, and the failure text when the install fails (status 1).

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "gui/service/agent_install.hpp"

int main(int argc, char** argv) {
  using namespace eovanti::gui;
  if (argc != 3) {
    std::cerr << "usage: agent-install-probe <file to wait for> <launchctl>\n";
    return 2;
  }
  std::cout << "ready" << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(argv[1])) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ServiceTools tools;
  tools.list_program = argv[2];
  tools.admin_program = argv[2];
  tools.id_program = "id";
  const auto installed = install_service("/w", {}, tools);
  if (!installed) {
    std::cout << installed.error() << std::endl;
    return 1;
  }
  return 0;
}
