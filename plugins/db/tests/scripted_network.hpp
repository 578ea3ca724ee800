#pragma once
// The sync extension's side of the RezavOviv runtime, scripted: every step succeeds at once, a receive
// counts a cycle, and a teardown whose terminate step fails busy when `busy_teardown` is set; a connection
// refused or every receive failing when the test says so.
#include <atomic>
#include <optional>
#include <string>

#include "async/core.hpp"
#include "rezavoviv-runtime/runtime.hpp"
#include "storage/io_error.hpp"

namespace db_plugin::testing {

class ScriptedNetwork final : public rezavoviv_runtime::RezavovivNetwork {
 public:
  template <class T>
  using RuntimeResult = rezavoviv_runtime::RuntimeResult<T>;
  template <class T>
  using SyncResult = rezavoviv_runtime::SyncResult<T>;

  bool extension_loaded() const override { return true; }
  async::Task<RuntimeResult<void>> connect(const rezavoviv_runtime::RezavovivRuntimeConfig&) override {
    if (refused_connect)
      co_return std::unexpected(rezavoviv_runtime::RezavovivRuntimeError(
          rezavoviv::RezavovivError::ExtensionInitialization{*refused_connect}));
    co_return RuntimeResult<void>{};
  }
  async::Task<SyncResult<bool>> has_outbound_work() override { co_return false; }
  async::Task<SyncResult<rezavoviv::NetworkResult>> send_changes(std::function<bool()>) override {
    co_return rezavoviv::NetworkResult{};
  }
  async::Task<SyncResult<rezavoviv::NetworkResult>> receive_changes() override {
    ++cycles;
    if (failed_receive) co_return std::unexpected(rezavoviv::RezavovivError(storage::IoError{*failed_receive, {}}));
    rezavoviv::NetworkReceiveResult receive;
    receive.complete = true;
    co_return rezavoviv::NetworkResult{std::nullopt, receive};
  }
  async::Task<ReleaseSteps> release(bool) override {
    ReleaseSteps steps;
    if (busy_teardown) steps.terminate.emplace(rezavoviv_runtime::RezavovivRuntimeError::Kind::local_status_busy);
    co_return steps;
  }
  async::Task<RuntimeResult<void>> logout() override { co_return RuntimeResult<void>{}; }
  async::Task<SyncResult<std::optional<bool>>> probe_unsent_changes() override { co_return std::optional<bool>(false); }
  bool interrupt_running() override { return false; }

  std::atomic<int> cycles{0};
  bool busy_teardown = false;
  std::optional<std::string> refused_connect;  // the extension's text when it refuses the connection
  std::optional<std::string> failed_receive;   // an I/O failure's text for every receive
};

}  // namespace db_plugin::testing
