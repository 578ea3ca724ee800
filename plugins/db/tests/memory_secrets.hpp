#pragma once
// An in-memory "e2ee" secret scope for the commands that read or store the account's secrets.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "db-plugin/e2ee_commands.hpp"

namespace db_plugin::testing {

// An account id and a recovery key text the tests store for it.
inline constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kKeyText = "corvane-e2ee-v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// One device's "e2ee" scope. Reads and writes give the runtime a turn first, as the real store's
// blocking-pool hop does, so concurrent commands interleave.
class MemorySecrets final : public E2eeSecrets {
 public:
  std::map<std::string, std::string> entries;
  std::optional<std::string> read_failure;
  bool reads_hang = false;
  int writes = 0;

  async::Task<E2eeResult<std::optional<std::string>>> read(std::string key) override {
    co_await async::yield_now();
    if (reads_hang) co_await async::sleep(std::chrono::hours(1));
    if (read_failure) co_return std::unexpected(*read_failure);
    auto found = entries.find(key);
    if (found == entries.end()) co_return std::optional<std::string>{};
    co_return found->second;
  }
  async::Task<E2eeResult<void>> write(std::string key, std::string value) override {
    co_await async::yield_now();
    ++writes;
    entries[key] = std::move(value);
    co_return E2eeResult<void>{};
  }
};

}  // namespace db_plugin::testing
