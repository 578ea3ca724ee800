#include <algorithm>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "pool_state.hpp"

namespace db_core {
namespace detail {
namespace {

constexpr auto kFirstRetryDelay = std::chrono::milliseconds(10);
constexpr auto kLastRetryDelay = std::chrono::seconds(1);

std::int64_t milliseconds(async::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The liveness ping: a no-op round trip through the connection's queue. A worker with nothing queued or
// running would answer it at once, so it is answered here without the hand-off.
async::Task<std::expected<void, Error>> ping_queue(std::shared_ptr<Worker> worker) {
  return run_on(std::move(worker), [](Connection&) -> std::expected<void, Error> { return {}; });
}

}  // namespace

Slot::Slot(std::shared_ptr<Worker> worker, ConnectionControl control, async::TimePoint opened_at,
           std::shared_ptr<std::atomic<std::size_t>> open_count)
    : worker(std::move(worker)), control(std::move(control)), opened_at(opened_at), open_count(std::move(open_count)) {
  ++*this->open_count;
}

std::shared_ptr<Worker> PoolState::start_worker() {
  auto worker = Worker::start(write_refusal);
  std::lock_guard lock(mutex);
  std::erase_if(started, [](const std::weak_ptr<Worker>& w) { return w.expired(); });
  started.push_back(worker);
  return worker;
}

Slot::~Slot() {
  worker->stop();
  --*open_count;
}

PoolState::PoolState(OpenOptions connect, PoolOptions options, db_change::ChangeNotifier notifier,
                     std::optional<SyncAttachment> sync, async::Executor executor)
    : connect(std::move(connect)),
      options(std::move(options)),
      notifier(std::move(notifier)),
      sync(std::move(sync)),
      executor(std::move(executor)),
      places(std::max<std::size_t>(this->options.max_connections, 1)) {}

PooledConnection PoolState::view(std::unique_ptr<Slot> slot) { return PooledConnection(nullptr, std::move(slot)); }

std::unique_ptr<Slot> PoolState::take_slot(PooledConnection& view) { return std::move(view.slot_); }

PooledConnection PoolState::hand_out(std::unique_ptr<Slot> slot, async::SemaphorePermit permit) {
  slot->permit = std::move(permit);
  return PooledConnection(shared_from_this(), std::move(slot));
}

bool PoolState::expired(const Slot& slot, async::TimePoint now) const {
  if (options.max_lifetime && now - slot.opened_at > *options.max_lifetime) return true;
  return options.idle_timeout && now - slot.idle_since > *options.idle_timeout;
}

std::unique_ptr<Slot> PoolState::pop_idle() {
  std::lock_guard lock(mutex);
  if (idle.empty()) return nullptr;
  auto slot = std::move(idle.back());
  idle.pop_back();
  return slot;
}

bool PoolState::release_now(PooledConnection& conn) {
  auto& slot = *conn.slot_;
  if (options.max_lifetime && async::Clock::global().now() - slot.opened_at > *options.max_lifetime) return false;
  // Idle first: the guard may then look at the connection's SQLite state.
  if (!slot.worker->idle()) return false;
  if (options.after_release) {
    if (!options.after_release_now) return false;
    const auto keep = options.after_release_now(conn);
    if (!keep || !*keep) return false;
  }
  auto permit = std::move(slot.permit);
  {
    std::lock_guard lock(mutex);
    if (closed) {
      slot.permit = std::move(permit);
      return false;
    }
    slot.idle_since = async::Clock::global().now();
    idle.push_back(std::move(conn.slot_));
  }
  // `permit` goes back after the connection is idle, so the next borrower finds it there.
  return true;
}

std::optional<PooledConnection> PoolState::try_acquire_idle_now() {
  auto permit = places.try_acquire();
  if (!permit) return std::nullopt;
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex);
    if (closed || idle.empty()) return std::nullopt;
    auto& latest = *idle.back();
    if (expired(latest, async::Clock::global().now())) return std::nullopt;
    if (options.test_before_acquire && !latest.worker->idle()) return std::nullopt;
    slot = std::move(idle.back());
    idle.pop_back();
  }
  return hand_out(std::move(slot), std::move(*permit));
}

async::Task<std::expected<PooledConnection, Error>> PoolState::acquire_within_deadline(
    std::shared_ptr<PoolState> pool) {
  auto& self = *pool;
  const auto& options = self.options;
  auto permit = co_await self.places.acquire();
  auto retry_delay = async::Duration(kFirstRetryDelay);
  for (;;) {
    {
      std::lock_guard lock(self.mutex);
      if (self.closed) co_return std::unexpected(Error::pool_closed());
    }
    if (auto slot = self.pop_idle()) {
      if (self.expired(*slot, async::Clock::global().now())) continue;  // the slot closes here
      if (options.test_before_acquire && !slot->worker->idle()) {
        auto alive = co_await ping_queue(slot->worker);
        if (!alive) continue;
      }
      co_return self.hand_out(std::move(slot), std::move(permit));
    }

    auto worker = self.start_worker();
    auto control = co_await open_on(worker, self.connect);
    if (!control) {
      worker->stop();
      co_return std::unexpected(std::move(control.error()));
    }
    auto slot = std::make_unique<Slot>(worker, *control, async::Clock::global().now(), self.open_count);
    if (!options.after_connect) co_return self.hand_out(std::move(slot), std::move(permit));

    auto conn = self.view(std::move(slot));
    const ConnectionAge new_age{};  // named: see the g++ 12 note in README.md
    auto prepared = co_await options.after_connect(conn, new_age);
    if (prepared) co_return self.hand_out(take_slot(conn), std::move(permit));
    base::log::error("db_core", "error returned from after_connect", {{"error", prepared.error().to_string()}});
    // A preparation that no other connection would pass (the sync extension cannot be loaded at all)
    // ends the wait at once.
    if (prepared.error().kind() == Error::Kind::configuration && !prepared.error().retryable())
      co_return std::unexpected(std::move(prepared.error()));
    // `conn` closes here; keep trying until the borrower's deadline.
    co_await async::sleep(retry_delay);
    retry_delay = std::min<async::Duration>(retry_delay * 2, kLastRetryDelay);
  }
}

async::Task<void> PoolState::release_path(std::shared_ptr<PoolState> pool, std::unique_ptr<Slot> slot) {
  auto& self = *pool;
  const auto& options = self.options;
  {
    std::lock_guard lock(self.mutex);
    if (self.closed) co_return;
  }
  const auto now = async::Clock::global().now();
  if (options.max_lifetime && now - slot->opened_at > *options.max_lifetime) co_return;

  if (options.after_release) {
    auto conn = self.view(std::move(slot));
    const ConnectionAge age{now - conn.slot_->opened_at, {}};
    auto keep = co_await options.after_release(conn, age);
    slot = take_slot(conn);
    if (!keep) {
      base::log::warn("db_core", "error from `after_release`", {{"error", keep.error().to_string()}});
      co_return;
    }
    if (!*keep) co_return;
  }

  std::expected<void, Error> alive;
  if (!slot->worker->idle()) alive = co_await ping_queue(slot->worker);
  if (!alive) {
    base::log::warn("db_core", "error occurred while testing the connection on-release",
                    {{"error", alive.error().to_string()}});
    co_return;
  }

  auto permit = std::move(slot->permit);
  slot->idle_since = async::Clock::global().now();
  std::lock_guard lock(self.mutex);
  if (!self.closed) self.idle.push_back(std::move(slot));
  // `permit` goes back after the connection is idle, so the next borrower finds it there.
}

}  // namespace detail

// PooledConnection

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::Slot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    this->~PooledConnection();
    new (this) PooledConnection(std::move(other));
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  if (!pool_ || !slot_) return;
  auto& pool = *pool_;
  if (pool.release_now(*this)) return;
  async::spawn(pool.executor, detail::PoolState::release_path(pool_, std::move(slot_))).detach();
}

const std::shared_ptr<detail::Worker>& PooledConnection::worker() const {
  if (!slot_) base::panic("use of a pooled connection that was moved from or released");
  return slot_->worker;
}

async::Task<std::expected<void, Error>> PooledConnection::ping() {
  return run([](Connection&) -> std::expected<void, Error> { return {}; });
}

std::uint32_t PooledConnection::transaction_depth() const {
  worker();
  return slot_->control.transaction_depth();
}

ConnectionControl PooledConnection::control() const {
  worker();
  return slot_->control;
}

ConnectionAge PooledConnection::age() const {
  worker();
  return ConnectionAge{async::Clock::global().now() - slot_->opened_at, {}};
}

async::Task<std::expected<Transaction, Error>> PooledConnection::begin(std::string begin_sql) {
  auto begun = co_await run([&](Connection& conn) { return conn.begin(begin_sql); });
  if (!begun) co_return std::unexpected(std::move(begun.error()));
  co_return Transaction(worker());
}

async::Task<void> PooledConnection::release() && {
  if (!pool_ || !slot_) co_return;
  auto pool = std::move(pool_);
  co_await detail::PoolState::release_path(std::move(pool), std::move(slot_));
}

void PooledConnection::close() && {
  slot_.reset();  // the slot stops its worker, which closes the connection
  pool_.reset();
}

// Transaction

Transaction::Transaction(Transaction&& other) noexcept
    : worker_(std::move(other.worker_)), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  if (!open_ || !worker_) return;
  detail::submit(worker_, [](Connection* conn) {
    if (conn != nullptr) (void)conn->rollback();
  });
}

async::Task<std::expected<void, Error>> Transaction::commit() { return end(true); }

async::Task<std::expected<void, Error>> Transaction::rollback() { return end(false); }

async::Task<std::expected<void, Error>> Transaction::end(bool commit) {
  if (!open_) co_return std::expected<void, Error>{};
  auto ended = co_await run_on(worker_, [&](Connection& conn) { return commit ? conn.commit() : conn.rollback(); });
  open_ = !ended.has_value();  // still open: dropping it queues the rollback
  co_return ended;
}

// Db

namespace {
async::Task<void> nothing() { co_return; }
}  // namespace

namespace detail {

struct HandleLife {
  explicit HandleLife(std::shared_ptr<PoolState> pool) : pool(std::move(pool)) {}
  HandleLife(const HandleLife&) = delete;
  HandleLife& operator=(const HandleLife&) = delete;
  ~HandleLife() {
    if (pool->sync && pool->sync->release_handle) pool->sync->release_handle();
  }
  std::shared_ptr<PoolState> pool;
};

}  // namespace detail

Db::Db(std::shared_ptr<detail::PoolState> pool)
    : pool_(std::move(pool)), life_(std::make_shared<detail::HandleLife>(pool_)) {}

Db Db::open_lazy(OpenOptions connect, PoolOptions options, db_change::ChangeNotifier notifier,
                 std::optional<SyncAttachment> sync) {
  auto* runtime = async::Runtime::current();
  if (runtime == nullptr) base::panic("db_core::Db needs a running async runtime");
  return Db(std::make_shared<detail::PoolState>(std::move(connect), std::move(options), std::move(notifier),
                                                std::move(sync), runtime->executor()));
}

async::Task<std::expected<PooledConnection, Error>> Db::acquire() const { return acquire_from(pool_); }

async::Task<std::expected<PooledConnection, Error>> Db::acquire_from(std::shared_ptr<detail::PoolState> pool) {
  {
    std::lock_guard lock(pool->mutex);
    if (pool->closed) co_return std::unexpected(Error::pool_closed());
  }
  // A free place and a live idle connection: nothing to wait for, so no deadline to race.
  if (auto ready = pool->try_acquire_idle_now()) co_return std::move(*ready);
  const auto started = async::Clock::global().now();
  auto outcome = co_await async::select(detail::PoolState::acquire_within_deadline(pool),
                                        async::sleep_until(started + pool->options.acquire_timeout));
  if (outcome.index() == 1) co_return std::unexpected(Error::pool_timed_out());
  auto acquired = std::get<0>(std::move(outcome));
  const auto took = async::Clock::global().now() - started;
  if (acquired && took > pool->options.slow_acquire_threshold) {
    base::log::warn("db_core", "acquired connection, but time to acquire exceeded slow threshold",
                    {{"elapsed_ms", detail::milliseconds(took)},
                     {"slow_threshold_ms", detail::milliseconds(pool->options.slow_acquire_threshold)}});
  }
  co_return acquired;
}

async::Task<std::optional<std::expected<PooledConnection, Error>>> Db::acquire_until(async::TimePoint deadline) const {
  auto outcome = co_await async::select(acquire_from(pool_), async::sleep_until(deadline));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

bool Db::sync_extension_enabled() const { return pool_->sync.has_value(); }

const std::optional<std::filesystem::path>& Db::extension_path() const {
  static const std::optional<std::filesystem::path> none;
  return pool_->sync ? pool_->sync->extension_path : none;
}

const std::shared_ptr<void>& Db::sync_members() const {
  static const std::shared_ptr<void> none;
  return pool_->sync ? pool_->sync->members : none;
}

std::size_t Db::max_connections() const { return pool_->options.max_connections; }

const db_change::ChangeNotifier& Db::change_notifier() const { return pool_->notifier; }

async::Task<void> Db::close() const {
  std::deque<std::unique_ptr<detail::Slot>> idle;  // closed on return
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->closed) return nothing();
    pool_->closed = true;
    idle.swap(pool_->idle);
  }
  // Each waiting borrower takes this place, finds the pool closed and passes the place on.
  pool_->places.add_permits(1);
  return nothing();
}

bool Db::join_workers(std::chrono::milliseconds limit) const {
  std::vector<std::weak_ptr<detail::Worker>> started;
  {
    std::lock_guard lock(pool_->mutex);
    started = pool_->started;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (const auto& weak : started) {
    if (auto worker = weak.lock()) all = worker->join_until(deadline) && all;
  }
  return all;
}

bool Db::is_closed() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->closed;
}

void Db::refuse_writes(std::string sentence) const { pool_->write_refusal->set(std::move(sentence)); }

std::optional<std::string> Db::write_refusal() const { return pool_->write_refusal->sentence(); }

PoolStatus Db::status() const {
  std::lock_guard lock(pool_->mutex);
  return PoolStatus{pool_->open_count->load(), pool_->idle.size()};
}

}  // namespace db_core
