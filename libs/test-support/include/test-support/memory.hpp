#pragma once
// The test process's peak resident size (VmHWM in /proc/self/status), for tests that bound what a
// hostile input may make the process take.
#include <cstddef>
#include <fstream>
#include <string>

namespace test_support {

// In MiB; 0 when it cannot be read.
inline std::size_t peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace test_support
