#include "probes.hpp"

#include <async/task.hpp>

#include <variant>

namespace permissions_plugin {

async::Task<ProbeOutcome> ProbeQueue::run(std::function<ProbeOutcome()> probe) {
  auto turn = co_await state_->turn.lock();
  co_return co_await async::run_blocking(std::move(probe));
}

async::Task<ProbeOutcome> ProbeQueue::check(Device device, std::function<ProbeOutcome()> probe) {
  const auto slot = static_cast<std::size_t>(device);
  const auto state = state_;
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard lock(state->mutex);
    if (!state->running[slot]) state->running[slot] = std::make_shared<Shared>();
    shared = state->running[slot];
  }
  auto init = [&]() -> async::Task<std::expected<ProbeOutcome, std::monostate>> {
    auto outcome = co_await run(std::move(probe));
    // Checks from now on probe again; those already waiting on this one take its outcome.
    std::lock_guard lock(state->mutex);
    if (state->running[slot] == shared) state->running[slot].reset();
    co_return outcome;
  };
  auto got = co_await shared->outcome.get_or_try_init(init);
  co_return **got;
}

}  // namespace permissions_plugin
