// Only for the fuzz build: storage's asynchronous file writer refers to the runtime, which clang 14
// cannot compile. The fuzz entry never runs anything on a runtime, so these only stop the program.
#include <async/runtime.hpp>

#include <cstddef>
#include <cstdlib>

namespace async {
namespace detail {
Runtime& current_runtime() { std::abort(); }
void* frame_pool_allocate(std::size_t) { std::abort(); }
void frame_pool_deallocate(void*, std::size_t) noexcept { std::abort(); }
}  // namespace detail
void Runtime::post_blocking(std::move_only_function<void()>) { std::abort(); }
}  // namespace async
