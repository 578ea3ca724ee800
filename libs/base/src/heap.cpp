#include "base/heap.hpp"

#include <malloc.h>

namespace base {

void map_large_blocks_apart() {
  // Setting the threshold at all also turns glibc's raising of it off.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace base
