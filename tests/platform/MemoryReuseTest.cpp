#include "platform/MemoryReuse.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What loading one large progressive photo does to memory: a helper thread
// allocates blocks larger than any mapping threshold, clears them (as the
// JPEG reader does) and frees them again. Returns the page faults it took.
long LoadOnePicture() {
  constexpr std::size_t kBlock = 40u << 20;
  const long before = MinorFaults();
  std::thread([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) {
      blocks.push_back(std::malloc(kBlock));
      std::memset(blocks.back(), 0, kBlock);
    }
    for (void* b : blocks) std::free(b);
  }).join();
  return MinorFaults() - before;
}

// The setting is process-wide, so it is tried in a child process of its own.
TEST(MemoryReuseTest, LargeBlocksFreedByAThreadAreReusedWithoutFaultingAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
  EXPECT_EXIT(
      {
        platform::KeepFreedMemoryForReuse();
        const long first = LoadOnePicture();
        long later = 0;
        for (int round = 0; round < 3; ++round) later += LoadOnePicture();
        // 120 MiB are 30720 pages: the first picture faults them in, the
        // later ones find them in place (a thread's stack and the like
        // stay).
        std::exit(first > 20000 && later < 3000 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
