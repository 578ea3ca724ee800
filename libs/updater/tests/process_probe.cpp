// A small program for the process test. Started from a copy, it asks the update endpoint (argument 1,
// with the CA file of argument 2 and the public key of argument 3) for a newer version than 1.0.0,
// downloads it, installs it over its own file and starts again into it. A copy that ends with the
// trailer "BREVANTO-UPDATED" is the replacement: it writes the marker file (argument 4) and ends.
#include "updater/check.hpp"
#include "updater/install.hpp"

#include <async/runtime.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto self = updater::running_executable();
  std::ifstream in(self, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  if (content.str().ends_with("BREVANTO-UPDATED")) {
    std::ofstream(argv[4]) << "updated";
    return 0;
  }
  const updater::UpdaterConfig config{.endpoints = {argv[1]}, .pubkey = argv[3], .ca_file = std::string(argv[2])};
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  auto bytes = runtime.block_on([&]() -> async::Task<std::expected<std::string, std::string>> {
    updater::BuildTarget build{.current_version = "1.0.0"};
    auto update = co_await updater::updater_check(config, build);
    if (!update) co_return std::unexpected(update.error());
    if (!*update) co_return std::unexpected(std::string("no update"));
    co_return co_await updater::download_update_file(**update, config, {});
  }());
  runtime.shutdown();
  if (!bytes) {
    std::cerr << bytes.error() << "\n";
    return 3;
  }
  if (auto installed = updater::install_executable(*bytes, self); !installed) {
    std::cerr << installed.error() << "\n";
    return 4;
  }
  std::cerr << updater::exec_with_same_arguments(self) << "\n";
  return 5;
}
