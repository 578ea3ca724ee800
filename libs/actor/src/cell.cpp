#include "actor/cell.hpp"

#include <utility>

#include "actor/detail/core.hpp"

namespace actor {

ActorCell::ActorCell(std::shared_ptr<detail::CoreBase> core) : core_(std::move(core)) {}

ActorId ActorCell::id() const { return core_->id(); }

const std::optional<std::string>& ActorCell::name() const { return core_->name(); }

void ActorCell::stop(std::optional<std::string> reason) const { core_->request_stop(std::move(reason)); }

void ActorCell::kill() const { core_->kill(); }

async::Task<std::expected<void, MessagingError>> ActorCell::stop_and_wait(std::optional<std::string> reason,
                                                                          std::optional<async::Duration> limit) const {
  auto core = core_;  // `this` may be gone while we wait
  core->request_stop(std::move(reason));
  if (!limit) {
    co_await core->wait_ended();
    co_return std::expected<void, MessagingError>{};
  }
  auto ended = co_await async::timeout(*limit, core->wait_ended());
  if (!ended) co_return std::unexpected(MessagingError{MessagingError::Kind::timed_out});
  co_return std::expected<void, MessagingError>{};
}

async::Task<void> ActorCell::wait() const { return core_->wait_ended(); }

bool ActorCell::is_stopped() const { return core_->is_stopped(); }

void ActorCell::unlink(const ActorCell& supervisor) const { core_->unlink_from(*supervisor.core_); }

JoinHandle::JoinHandle(std::shared_ptr<detail::CoreBase> core) : core_(std::move(core)) {}

async::Task<std::expected<void, async::JoinError>> JoinHandle::join() const {
  auto core = core_;
  co_await core->wait_ended();
  if (auto error = core->join_error()) co_return std::unexpected(std::move(*error));
  co_return std::expected<void, async::JoinError>{};
}

bool JoinHandle::is_finished() const { return core_->is_stopped(); }

}  // namespace actor
