#pragma once
// make_pooled: std::make_shared with the control block and the value in the shared pool's memory
// (detail/shared_pool.hpp), for small values that one task makes and another lets go of, at a steady
// rate (the buffers of audio frames handed along a pipeline): a freed block is found again by the
// next one, whichever thread freed it.
#include <memory>
#include <utility>

#include "async/detail/recycled.hpp"

namespace async {

template <class T, class... Args>
std::shared_ptr<T> make_pooled(Args&&... args) {
  return detail::make_recycled<T>(std::forward<Args>(args)...);
}

}  // namespace async
