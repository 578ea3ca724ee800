#pragma once
// Asio opens and accepts sockets without close-on-exec; a restart (exec of the same program) would
// carry them into the new image while a close posted to the executor has not run yet.
#include <fcntl.h>

namespace host::detail {

inline void set_close_on_exec(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace host::detail
