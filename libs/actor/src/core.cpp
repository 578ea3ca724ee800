#include "actor/detail/core.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/this_coro.hpp>

#include "name_registry.hpp"

namespace actor::detail {

namespace {

ActorId next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ActorId{++counter};
}

}  // namespace

boost::asio::any_io_executor runtime_executor(const boost::asio::any_io_executor& current) {
  // Every task (actors included) runs on a strand of the runtime's executor.
  return async::inner_executor(current);
}

CoreBase::CoreBase(std::optional<std::string> name, const boost::asio::any_io_executor& executor)
    : id_(next_id()), name_(std::move(name)), executor_(executor) {}

CoreBase::~CoreBase() = default;

void CoreBase::request_stop(std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    if (!accepting_ || stop_requested_) return;
    stop_requested_ = true;
    stop_reason_ = std::move(reason);
  }
  wakeup_.notify_one();
}

void CoreBase::kill() {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || killed_) return;
    killed_ = true;
    // Cancelling only posts to the task's strand: safe under the lock. Before launch, launch does it.
    if (task_) task_->cancel();
  }
  wakeup_.notify_one();
}

bool CoreBase::is_stopped() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<async::JoinError> CoreBase::join_error() const {
  std::lock_guard lock(mutex_);
  return join_error_;
}

async::Task<void> CoreBase::wait_ended() {
  auto self = shared_from_this();
  auto ended = ended_signal_.subscribe();
  while (!ended.borrow_and_update()) {
    if (!co_await ended.changed()) co_return;
  }
}

void CoreBase::link_to(const std::shared_ptr<CoreBase>& supervisor) {
  {
    std::lock_guard lock(mutex_);
    supervisor_ = supervisor;
  }
  {
    std::lock_guard lock(supervisor->mutex_);
    if (supervisor->taking_children_) {
      supervisor->children_.push_back(shared_from_this());
      return;
    }
  }
  // The supervisor is ending: a child linked now would outlive it.
  {
    std::lock_guard lock(mutex_);
    supervisor_.reset();
  }
  kill();
}

void CoreBase::unlink_from(CoreBase& supervisor) {
  {
    std::lock_guard lock(mutex_);
    if (supervisor_.lock().get() != &supervisor) return;
    supervisor_.reset();
  }
  supervisor.forget_child(*this);
}

void CoreBase::forget_child(const CoreBase& child) {
  std::shared_ptr<CoreBase> forgotten;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == &child; });
  if (it == children_.end()) return;
  forgotten = std::move(*it);
  children_.erase(it);
}

void CoreBase::deliver(SupervisionEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    events_.push_back(std::move(event));
  }
  wakeup_.notify_one();
}

std::optional<std::variant<Killed, StopTaken, SupervisionEvent>> CoreBase::take_signal_locked() {
  if (killed_) return Killed{};
  if (stop_requested_) {
    accepting_ = false;
    return StopTaken{std::move(stop_reason_)};
  }
  if (events_.empty()) return std::nullopt;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void CoreBase::launch(async::Task<Exit> body, async::OneshotSender<Result<void>> start_reply) {
  {
    std::lock_guard lock(mutex_);
    start_reply_.emplace(std::move(start_reply));
  }
  // A task cancelled before its first turn never runs drive: the end step then runs once it is over.
  auto task = async::detail::spawn_with_exit_hook(executor_, drive(shared_from_this(), std::move(body)),
                                                  [self = shared_from_this()] {
                                                    bool drove;
                                                    {
                                                      std::lock_guard lock(self->mutex_);
                                                      drove = self->drove_;
                                                    }
                                                    if (!drove) self->finish(killed_exit(), true);
                                                  });
  task.detach();
  std::lock_guard lock(mutex_);
  task_.emplace(std::move(task));
  if (killed_) task_->cancel();
}

async::Task<void> CoreBase::drive(std::shared_ptr<CoreBase> self, async::Task<Exit> body) {
  {
    std::lock_guard lock(self->mutex_);
    self->drove_ = true;
  }
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  Exit exit;
  try {
    exit = co_await std::move(body);
  } catch (...) {
    // Only when the task was cancelled before the body could start: run_actor catches everything else.
    exit = killed_exit();
  }
  self->finish(std::move(exit), cancellation.cancelled() != boost::asio::cancellation_type::none);
}

void CoreBase::report_started() {
  std::optional<async::OneshotSender<Result<void>>> reply;
  std::shared_ptr<CoreBase> supervisor;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    reply = std::exchange(start_reply_, std::nullopt);
    supervisor = supervisor_.lock();
  }
  if (reply) (void)std::move(*reply).send(Result<void>{});
  if (supervisor) {
    supervisor->deliver(SupervisionEvent{SupervisionEvent::Kind::started, ActorCell(shared_from_this()), {}, {}});
  }
}

void CoreBase::finish(Exit exit, bool cancelled) {
  {
    // Cancelled without a kill: the runtime is shutting down.
    std::lock_guard lock(mutex_);
    if (cancelled && !killed_) join_error_ = async::JoinError{async::JoinError::Kind::cancelled, {}};
  }
  close_mailbox();

  std::deque<SupervisionEvent> dropped_events;
  std::vector<std::shared_ptr<CoreBase>> children;
  std::shared_ptr<CoreBase> supervisor;
  std::optional<async::OneshotSender<Result<void>>> start_reply;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    dropped_events.swap(events_);
    taking_children_ = false;
    children.swap(children_);
    supervisor = supervisor_.lock();
    supervisor_.reset();
    start_reply = std::exchange(start_reply_, std::nullopt);
    started = started_;
  }
  for (const auto& child : children) {
    child->unlink_from(*this);
    child->kill();
  }
  // The name is free before anyone hears of the end, so a restart can take it at once.
  if (name_) release_name(*name_, this);

  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  if (start_reply) {
    auto failure = exit.error.value_or(Error("the actor was killed before its start step finished"));
    (void)std::move(*start_reply).send(std::unexpected(std::move(failure)));
  }
  if (supervisor) {
    supervisor->forget_child(*this);
    if (started) {
      SupervisionEvent event{SupervisionEvent::Kind::terminated, ActorCell(shared_from_this()), {}, {}};
      if (exit.kind == Exit::Kind::failed) {
        event.kind = SupervisionEvent::Kind::failed;
        event.error = std::move(exit.error);
      } else {
        event.reason = std::move(exit.reason);
      }
      supervisor->deliver(std::move(event));
    }
  }
  ended_signal_.send_modify([](bool& ended) { ended = true; });
}

}  // namespace actor::detail
