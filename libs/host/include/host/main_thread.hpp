#pragma once
// Awaiting work on the main thread from a task, without holding a runtime thread while it waits.
#include "host/app_handle.hpp"

#include <async/oneshot.hpp>
#include <async/task.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace host {

// Why a job handed to the main thread gave no answer: the event loop refused it (`refused` holds
// the framework's error), or the job was dropped unrun (`refused` empty).
struct MainThreadFailure {
  std::optional<Error> refused;
};

// Runs `job` on the main thread (at once when called there) and awaits its result.
template <class T>
async::Task<std::expected<T, MainThreadFailure>> await_main_thread(AppHandle app, std::function<T()> job) {
  auto [sender, receiver] = async::oneshot<T>();
  auto slot = std::make_shared<std::optional<async::OneshotSender<T>>>(std::move(sender));
  auto run = [slot, job = std::move(job)] {
    if (*slot) (void)std::move(**slot).send(job());
  };
  auto posted = app.run_on_main_thread(std::move(run));
  if (!posted) co_return std::unexpected(MainThreadFailure{posted.error()});
  slot.reset();
  auto answer = co_await receiver.recv();
  if (!answer) co_return std::unexpected(MainThreadFailure{});
  co_return std::move(*answer);
}

}  // namespace host
