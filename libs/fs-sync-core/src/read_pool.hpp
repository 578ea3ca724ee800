#pragma once
// One small pool of threads shared by every scan, for reading many files at once. The caller works
// through the items too, so a call always finishes even when the pool is busy with other calls.
#include <cstddef>
#include <functional>

namespace fs_sync_core {

// Runs work(0) ... work(count - 1), each once, spread over the calling thread and the shared pool;
// returns when all have finished. `work` must not throw.
void parallel_for_each_index(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace fs_sync_core
