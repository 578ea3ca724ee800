#include "app_core.hpp"
#include "process_args.hpp"

#include <base/panic.hpp>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace host {

void restart_process() {
  auto args = detail::process_arguments();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  base::panic(std::string("failed to restart the application: ") + std::strerror(errno));
}

}  // namespace host
