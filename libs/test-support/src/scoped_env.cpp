#include "test-support/scoped_env.hpp"

#include <cstdlib>
#include <ranges>

namespace test_support {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : std::views::reverse(saved_)) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  for (const auto& entry : saved_) {
    if (entry.first == name) return;
  }
  const char* current = std::getenv(name.c_str());
  saved_.emplace_back(name, current ? std::optional<std::string>(current) : std::nullopt);
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

}  // namespace test_support
