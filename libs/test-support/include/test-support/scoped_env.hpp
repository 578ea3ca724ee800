#pragma once
// Environment variables changed for the length of a test: every variable touched through the guard
// gets its earlier value (or its absence) back when the guard goes away. The process environment is
// not thread-safe; change it only while no other thread reads it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);

  // Earlier values in the order first touched; restored in reverse.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support
