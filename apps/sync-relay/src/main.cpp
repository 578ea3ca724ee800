#include "cli.hpp"

#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto command = sync_relay_cli::parse_command_line(args);
  if (!command) {
    std::cerr << command.error() << "\n\n" << sync_relay_cli::kUsage;
    return 2;
  }
  return sync_relay_cli::run(*command);
}
