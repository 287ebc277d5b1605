#include "platform/MemoryReuse.h"

#include <malloc.h>

namespace platform {

void KeepFreedMemoryForReuse() {
  // Blocks below 32 MiB (the largest threshold allowed) come from the heap,
  // where a freed one is reused, instead of a mapping of their own that is
  // returned to the system at every free. Setting the threshold also stops
  // the library from adjusting it as it goes.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // Free memory at the top of a heap goes back to the system only past
  // 64 MiB, so a picture's buffers are still there for the next one.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace platform
