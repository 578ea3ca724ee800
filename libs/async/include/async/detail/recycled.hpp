#pragma once
// Small per-wait state (a waiter, a timer) in recycled memory: the shared pool (detail/shared_pool.hpp),
// since the thread that lets go of such a node is often not the one that made it (a capture thread
// wakes a waiter and drops the queue's reference; the clock's driver fires a timer), so Asio's
// per-thread cache, which keeps a block where it is freed, missed on every wait.
#include <memory>
#include <utility>

#include "async/detail/shared_pool.hpp"

namespace async::detail {

template <class Node, class... Args>
std::shared_ptr<Node> make_recycled(Args&&... args) {
  return std::allocate_shared<Node>(SharedPoolAllocator<Node>(), std::forward<Args>(args)...);
}

}  // namespace async::detail
