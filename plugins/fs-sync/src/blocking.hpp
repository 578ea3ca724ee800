#pragma once
// Runs a command's file work on the runtime's blocking pool and awaits it; a job that throws or is
// cancelled answers the runtime's description of that end ("task panicked: ...").
#include <async/task.hpp>
#include <host/command_table.hpp>

#include <expected>
#include <string>
#include <type_traits>

namespace fs_sync_plugin {

template <class F, class R = std::invoke_result_t<F&>>
host::Task<R> on_blocking_pool(F work) {
  auto handle = async::spawn_blocking(std::move(work));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(joined.error().to_string());
  R result = std::move(*joined);
  co_return result;
}

}  // namespace fs_sync_plugin
