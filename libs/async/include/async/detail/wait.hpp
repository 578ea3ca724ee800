#pragma once
// The waiter machinery behind every primitive here. A suspended coroutine is a WaitNode linked into one of
// its owner's queues under the owner's mutex. The owner wakes it by queueing its continuation on the
// waiter's own executor (never inline; deferred, so that a wake-up from a runtime thread runs next on that
// thread instead of waking an idle one). When the waiting task is cancelled, the cancellation slot handler
// takes the owner's mutex and, if the node is still queued, lets the owner drop it (Waitable::cancel_wait);
// a node that was already woken is left alone, so a value handed over before the cancellation is not lost.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/system/system_error.hpp>

#include "async/core.hpp"
#include "async/detail/outside_gate.hpp"
#include "async/detail/shared_pool.hpp"

namespace async::detail {

using boost::system::error_code;

OutsideGate* current_thread_gate();  // runtime.cpp

// Queues `f` on a task's strand, never inline, with the strand's operation and its turn on the io_context in
// the shared pool's memory, where the thread that runs them gives them back. Asio's per-thread cache kept
// them on that thread: a hand-off from a thread outside the runtime, or from one worker to a task that runs
// on another, never found its block again and went to the heap.
template <class Relationship, class F>
void execute_pooled(const Strand& strand, Relationship relationship, F&& f) {
  namespace execution = boost::asio::execution;
  execution::execute(
      boost::asio::prefer(
          boost::asio::require(strand, execution::blocking.never, execution::allocator(SharedPoolAllocator<void>())),
          relationship),
      std::forward<F>(f));
}

// boost::asio::post for a function without an executor of its own: through execute_pooled when `executor`
// is a task's strand.
template <class F>
void post_pooled(const Executor& executor, F&& f) {
  if (const auto* strand = executor.target<Strand>()) {
    execute_pooled(*strand, boost::asio::execution::relationship.fork, std::forward<F>(f));
  } else {
    boost::asio::post(executor, std::forward<F>(f));
  }
}

// The type-erased continuation of a suspended coroutine (or any completion handler of void(error_code)).
// Any thread may resume or drop it: a thread outside the handler's runtime passes through the runtime's
// gate (detail/outside_gate.hpp), so the handler's executor is never used or let go of after the runtime
// is destroyed; once it is gone the handler is left alone (leaked) instead.
class Resumer {
 public:
  Resumer() = default;
  template <class Handler>
  explicit Resumer(Handler handler) {
    using I = Impl<Handler>;
    // A coroutine's continuation fits in place: a wait allocates nothing for it.
    if constexpr (sizeof(I) <= kInlineSize && alignof(I) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Handler>) {
      impl_ = new (storage_) I(std::move(handler));
      inline_ = true;
    } else {
      impl_ = new I(std::move(handler));
    }
  }
  Resumer(Resumer&& other) noexcept { take(other); }
  Resumer& operator=(Resumer&& other) noexcept {
    if (this != &other) {
      if (impl_) settle(nullptr);
      take(other);
    }
    return *this;
  }
  ~Resumer() {
    if (impl_) settle(nullptr);
  }

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Queues the continuation on the handler's associated executor.
  void resume(error_code ec) { settle(&ec); }

 private:
  static constexpr std::size_t kInlineSize = 64;

  struct Base {
    virtual ~Base() = default;
    virtual void post(error_code ec) = 0;
    virtual Base* move_to(void* storage) noexcept = 0;
    std::shared_ptr<OutsideGate> gate;
  };
  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) { gate = outside_gate_of(boost::asio::get_associated_executor(handler)); }
    Impl(Impl&& other) noexcept : handler(std::move(other.handler)) { gate = std::move(other.gate); }
    Base* move_to(void* storage) noexcept override { return new (storage) Impl(std::move(*this)); }
    void post(error_code ec) override {
      auto executor = boost::asio::get_associated_executor(handler);
      if constexpr (std::is_same_v<decltype(executor), boost::asio::any_io_executor>) {
        if (const auto* strand = executor.template target<Strand>()) {
          // A task's own strand: queued on it directly, as defer would (never inline, as a continuation),
          // without the copies of the type-erased executor that defer allocates on every wake-up.
          auto resume = [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); };
          execute_pooled(*strand, boost::asio::execution::relationship.continuation, std::move(resume));
          return;
        }
      }
      boost::asio::defer(executor, boost::asio::append(std::move(handler), ec));
    }
    Handler handler;
  };

  void take(Resumer& other) noexcept {
    if (!other.impl_) return;
    inline_ = other.inline_;
    if (other.inline_) {
      impl_ = other.impl_->move_to(storage_);
      other.impl_->~Base();
    } else {
      impl_ = other.impl_;
    }
    other.impl_ = nullptr;
  }

  void destroy() noexcept {
    if (inline_) impl_->~Base();
    else delete impl_;
    impl_ = nullptr;
  }

  // Posts the continuation (when `ec` is given) and lets go of the handler, both while the runtime is
  // known to be alive. The handler is first moved out, so this Resumer is empty while it is posted.
  void settle(const error_code* ec) {
    Resumer held(std::move(*this));
    const auto gate = held.impl_->gate;
    auto pass = gate->pass();
    if (!pass) {
      held.impl_ = nullptr;  // left alone: neither run nor destroyed
      return;
    }
    if (ec) {
      held.impl_->post(*ec);
      if (const auto& hook = gate_hooks().after_outside_post; hook && current_thread_gate() != gate.get()) hook();
    }
    held.destroy();
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineSize];
  Base* impl_ = nullptr;
  bool inline_ = false;
};

class WaitList;

// One suspended waiter. Owners derive from it to carry what is handed over (a value, a grant).
struct WaitNode {
  virtual ~WaitNode() = default;
  Resumer resumer;
  bool queued = false;  // guarded by the owner's mutex
  // The task lost a select after this node was woken and before it ran (see cancelled_after_wake).
  std::atomic<bool> let_go{false};
  WaitList* list = nullptr;
  // The list's links (intrusive, so that queueing a waiter allocates nothing) and, while queued, the
  // list's reference to the node.
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  std::shared_ptr<WaitNode> held;
};

// A FIFO queue of waiters; every call is made under the owner's mutex.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  ~WaitList() {
    while (!empty()) (void)pop_front();
  }

  bool empty() const noexcept { return head_ == nullptr; }
  std::size_t size() const noexcept { return size_; }
  WaitNode& front() { return *head_; }

  void push_back(std::shared_ptr<WaitNode> node) {
    WaitNode& n = *node;
    n.queued = true;
    n.list = this;
    n.held = std::move(node);
    n.prev = tail_;
    n.next = nullptr;
    if (tail_) tail_->next = &n;
    else head_ = &n;
    tail_ = &n;
    ++size_;
  }

  std::shared_ptr<WaitNode> pop_front() { return unlink(*head_); }

  void remove(WaitNode& node) {
    auto keep = unlink(node);  // the node may be owned only by this list
  }

 private:
  std::shared_ptr<WaitNode> unlink(WaitNode& node) {
    if (node.prev) node.prev->next = node.next;
    else head_ = node.next;
    if (node.next) node.next->prev = node.prev;
    else tail_ = node.prev;
    node.prev = node.next = nullptr;
    node.queued = false;
    node.list = nullptr;
    --size_;
    return std::move(node.held);
  }

  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
  std::size_t size_ = 0;
};

// True while a select cancels the branches that lost it (select.cpp). A wait cancelled then is let go of
// instead of resumed with operation_aborted: dropping its continuation destroys the branch's coroutines on
// their executor, so their locals go as they would on an unwind, but nothing is thrown.
bool dropping_cancelled_waits();

class DropCancelledWaits {
 public:
  explicit DropCancelledWaits(bool drop = true);
  ~DropCancelledWaits();
  DropCancelledWaits(const DropCancelledWaits&) = delete;
  DropCancelledWaits& operator=(const DropCancelledWaits&) = delete;

 private:
  bool before_;
};

// Continuations to post once the owner's mutex is released: declare it before the lock guard.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups() {
    for (auto& [resumer, ec] : items_) {
      if (drop_aborted_ && ec == boost::asio::error::operation_aborted) continue;  // let go of below
      resumer.resume(ec);
    }
  }

  // Cancelled waits added from here on are let go of instead of resumed (see DropCancelledWaits).
  void drop_aborted() noexcept { drop_aborted_ = true; }
  bool drops_aborted() const noexcept { return drop_aborted_; }

  void add(WaitNode& node, error_code ec = {}) { items_.emplace_back(std::move(node.resumer), ec); }
  void add(Resumer resumer, error_code ec = {}) { items_.emplace_back(std::move(resumer), ec); }
  // Holds `held` until the owner's mutex is released, so that what it owns is destroyed outside it.
  void keep(std::shared_ptr<void> held) { kept_.push_back(std::move(held)); }

 private:
  boost::container::small_vector<std::shared_ptr<void>, 1> kept_;  // released after the wake-ups
  boost::container::small_vector<std::pair<Resumer, error_code>, 2> items_;
  bool drop_aborted_ = false;
};

// The owner of one or more wait queues.
class Waitable {
 public:
  virtual ~Waitable() = default;

  // Called under `mutex` when the task waiting on the queued `node` is cancelled. The default drops the
  // node from its list and resumes it with operation_aborted.
  virtual void cancel_wait(WaitNode& node, Wakeups& wake) {
    node.list->remove(node);
    wake.add(node, boost::asio::error::operation_aborted);
  }

  std::mutex mutex;
};

struct CancelWait {
  std::shared_ptr<Waitable> owner;
  std::shared_ptr<WaitNode> node;

  void operator()(boost::asio::cancellation_type type) {
    if (type == boost::asio::cancellation_type::none) return;
    Wakeups wake;
    if (dropping_cancelled_waits()) wake.drop_aborted();
    std::lock_guard lock(owner->mutex);
    if (node->queued) owner->cancel_wait(*node, wake);
    else if (wake.drops_aborted()) node->let_go = true;
  }
};

// Suspends the calling coroutine until the owner wakes `node` (the await returns) or the waiting task is
// cancelled (it throws operation_aborted; a lost select branch is let go of instead, see above). `enqueue(Wakeups&)` runs under the owner's mutex: it returns
// false when there is nothing to wait for, otherwise it links `node` into one of the owner's queues.
template <class Enqueue>
auto async_wait(std::shared_ptr<Waitable> owner, std::shared_ptr<WaitNode> node, Enqueue enqueue) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(error_code)>(
      [owner = std::move(owner), node = std::move(node)](auto handler, Enqueue enqueue) mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        Wakeups wake;
        std::lock_guard lock(owner->mutex);
        node->let_go = false;
        if (!enqueue(wake)) {
          wake.add(Resumer(std::move(handler)));
          return;
        }
        node->resumer = Resumer(std::move(handler));
        if (slot.is_connected()) slot.template emplace<CancelWait>(owner, node);
      },
      boost::asio::use_awaitable, std::move(enqueue));
}

// The cancellation a select sends the branches that lost it: terminal, plus a bit of its own that each
// branch's cancellation state keeps (see LostSelectFilter). A branch whose wait was already over when it
// lost (woken, or done as it began, with no CancelWait left to mark its node) still sees that it lost and
// is let go of instead of unwinding with operation_aborted.
inline constexpr auto kLostSelect = static_cast<boost::asio::cancellation_type>(1u << 16);
inline constexpr auto kLostSelectCancellation = boost::asio::cancellation_type::terminal | kLostSelect;

inline bool lost_select(const boost::asio::cancellation_state& state) {
  return (state.cancelled() & kLostSelect) != boost::asio::cancellation_type::none;
}

// A select branch's incoming filter: terminal cancellation, as every task takes it, and the lost-select bit.
struct LostSelectFilter {
  boost::asio::cancellation_type operator()(boost::asio::cancellation_type type) const noexcept {
    return type & kLostSelectCancellation;
  }
};

// For a waiter that was woken but must not take anything once its task is cancelled.
inline void throw_if_cancelled(const boost::asio::cancellation_state& state) {
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

// The same for a waiter woken through `node`, which takes nothing either way: a task cancelled meanwhile
// throws operation_aborted, except a select branch that lost, for which it returns true; the caller then
// lets the task go without an exception:
//
//   if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
//     co_await boost::asio::this_coro::throw_if_cancelled(false);
//     co_await detail::let_go();
//   }
inline bool cancelled_after_wake(const boost::asio::cancellation_state& state, const WaitNode& node) {
  if (state.cancelled() == boost::asio::cancellation_type::none) return false;
  if (!node.let_go && !lost_select(state)) throw boost::system::system_error(boost::asio::error::operation_aborted);
  return true;
}

// Suspends the calling task for good and lets go of it: its coroutines are destroyed on its executor, as
// when a lost wait is let go of. Await it with throw_if_cancelled off.
inline auto let_go() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(error_code)>(
      [](auto handler) { const Resumer dropped(std::move(handler)); }, boost::asio::use_awaitable);
}

}  // namespace async::detail
