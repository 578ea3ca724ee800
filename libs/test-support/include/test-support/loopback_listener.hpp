#pragma once

// A plain TCP socket listening on 127.0.0.1 on a port the system chooses, for fakes that read and write
// raw bytes themselves (an object store's sink, a relay that times the first bytes).

#include <cstdint>

namespace test_support {

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// Listening with `backlog`; the caller closes `fd`.
LoopbackListener listen_on_loopback(int backlog = 16);

}  // namespace test_support
