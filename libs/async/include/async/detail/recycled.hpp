#pragma once
// Small per-wait state (a waiter, a timer) in memory the allocating thread recycles: a runtime thread
// keeps a few freed blocks for reuse (Asio's per-thread cache, the one its handlers use); any other
// thread takes the block from the heap and gives it back there.
#include <memory>
#include <utility>

#include <boost/asio/recycling_allocator.hpp>

namespace async::detail {

template <class Node, class... Args>
std::shared_ptr<Node> make_recycled(Args&&... args) {
  return std::allocate_shared<Node>(boost::asio::recycling_allocator<Node>(), std::forward<Args>(args)...);
}

}  // namespace async::detail
