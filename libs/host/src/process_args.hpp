#pragma once
// The arguments this process was started with, read back from /proc/self/cmdline.
#include <string>
#include <vector>

namespace host::detail {

std::vector<std::string> process_arguments();

}  // namespace host::detail
