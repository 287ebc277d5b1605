#include "platform/MemoryReuse.h"

#include <malloc.h>

namespace platform {

void KeepFreedMemoryForReuse() {
  // One arena for every thread: a block freed by the thread that loads the
  // next picture is then reused by whichever thread allocates next, and no
  // per-thread heap is given back to the system whole when it empties.
  mallopt(M_ARENA_MAX, 1);
  // No block gets a mapping of its own. Blocks above the largest mapping
  // threshold the library allows (32 MiB; the coefficients of a large
  // progressive JPEG take more) would otherwise be unmapped at every free
  // and faulted in page by page for the next picture.
  mallopt(M_MMAP_MAX, 0);
  // Free memory at the top of the heap goes back to the system only past
  // 512 MiB, more than a picture's buffers, so they are still there for
  // the next one.
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

}  // namespace platform
