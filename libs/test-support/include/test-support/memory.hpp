#pragma once
// The test process's peak resident size (VmHWM in /proc/self/status), for tests that bound what a
// hostile input may make the process take.
#include <cstddef>
#include <fstream>
#include <string>

namespace test_support {

// AddressSanitizer keeps freed blocks in quarantine and maps shadow memory: a resident size measured
// under it says little about the code, so bounds on it are checked only without it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentSizeIsTheCodes = false;
#else
inline constexpr bool kResidentSizeIsTheCodes = true;
#endif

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
