#pragma once
// Waiting for a file descriptor (a pipe, a socket, a child's pidfd) to become readable without holding a
// thread: the runtime's reactor watches it and resumes the task.
#include "async/core.hpp"

namespace async {

// Returns once `fd` is readable: data, end of file, a hang-up or an error (the next read tells which).
// The descriptor stays the caller's and must stay open while the wait runs. Cancellable: a cancelled
// wait ends with the cancellation, the descriptor untouched. A descriptor the reactor cannot watch (a
// regular file) throws std::system_error.
Task<void> readable(int fd);

}  // namespace async
