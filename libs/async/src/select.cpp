#include "async/select.hpp"

#include <random>

namespace async::detail {

namespace {
thread_local bool dropping = false;
}

bool dropping_cancelled_waits() { return dropping; }

DropCancelledWaits::DropCancelledWaits(bool drop) : before_(dropping) { dropping = drop; }

DropCancelledWaits::~DropCancelledWaits() { dropping = before_; }

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace async::detail
