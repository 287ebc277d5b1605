// The lock manager driven as a library would drive it: its texts, results
// and slots, mutex ownership across threads, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffbind/LockManager.h"
#include "log/FFLog.h"

namespace {

using ffbind::LockManager;

// Every line the logger delivers (debug level included), as "level|text".
class TLines {
 public:
  TLines() {
    fflog::TFFLogger* logger = fflog::GetLogger();
    logger->TriggerEventInMainThread = false;
    logger->SetLogLevel(fflog::llDebug);
    logger->OnLog = [this](void* sender, std::uintptr_t, fflog::TLogLevel level, const std::string& msg) {
      std::lock_guard guard(FLock);
      if (sender) FSenders = true;
      FLines.push_back(std::to_string(level) + "|" + msg);
    };
  }
  ~TLines() { fflog::GetLogger()->OnLog = nullptr; }
  std::vector<std::string> Take() {
    std::lock_guard guard(FLock);
    std::vector<std::string> lines;
    lines.swap(FLines);
    return lines;
  }
  bool AnySender() {
    std::lock_guard guard(FLock);
    return FSenders;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
  bool FSenders = false;
};

const std::string kDebug = std::to_string(fflog::llDebug) + "|";
const std::string kError = std::to_string(fflog::llError) + "|";
const std::string kNotAvailable = kError + "[lock manager] error, mutex not available.";

// The handle number in "[lock manager] mutex [N] created."
std::string HandleOf(const std::string& line) {
  const auto open = line.find('[', line.find(']'));
  return line.substr(open + 1, line.find(']', open) - open - 1);
}

TEST(LockManagerTest, FreshSlotLifecycle) {
  TLines log;
  void* slot = nullptr;
  EXPECT_EQ(LockManager(&slot, ffbind::lkCreate), 0);
  EXPECT_NE(slot, nullptr);
  EXPECT_EQ(LockManager(&slot, ffbind::lkObtain), 0);
  EXPECT_EQ(LockManager(&slot, ffbind::lkRelease), 0);
  EXPECT_EQ(LockManager(&slot, ffbind::lkDestroy), 0);
  EXPECT_EQ(slot, nullptr);
  const auto lines = log.Take();
  ASSERT_EQ(lines.size(), 4u);
  const std::string h = HandleOf(lines[0]);
  EXPECT_EQ(lines[0], kDebug + "[lock manager] mutex [" + h + "] created.");
  EXPECT_EQ(lines[1], kDebug + "[lock manager] mutex [" + h + "] obtained.");
  EXPECT_EQ(lines[2], kDebug + "[lock manager] mutex [" + h + "] release.");
  EXPECT_EQ(lines[3], kDebug + "[lock manager] mutex [" + h + "] destroyed.");
  EXPECT_GT(std::stoi(h), 0);
  EXPECT_FALSE(log.AnySender());
}

TEST(LockManagerTest, MisuseIsRefusedWithItsText) {
  TLines log;
  void* slot = nullptr;
  ASSERT_EQ(LockManager(&slot, ffbind::lkCreate), 0);
  const std::string h = HandleOf(log.Take().at(0));
  EXPECT_EQ(LockManager(&slot, ffbind::lkCreate), -1);
  EXPECT_EQ(log.Take(), std::vector<std::string>{kError + "[lock manager] error, mutex [" + h + "] already exist."});
  EXPECT_EQ(LockManager(&slot, 7), -1);
  EXPECT_EQ(log.Take(), std::vector<std::string>{kError + "[lock manager] error, invalid mutex operation 7."});
  EXPECT_EQ(LockManager(&slot, ffbind::lkDestroy), 0);
  EXPECT_EQ(slot, nullptr);
  log.Take();

  // Never created: an entry is made for the slot and stays until destroy,
  // which still frees it although it has nothing to close.
  void* never = nullptr;
  EXPECT_EQ(LockManager(&never, ffbind::lkObtain), -1);
  EXPECT_NE(never, nullptr);
  EXPECT_EQ(LockManager(&never, ffbind::lkRelease), -1);
  EXPECT_EQ(LockManager(&never, -1), -1);
  EXPECT_EQ(LockManager(&never, ffbind::lkDestroy), -1);
  EXPECT_EQ(never, nullptr);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{kNotAvailable, kNotAvailable,
                                                  kError + "[lock manager] error, invalid mutex operation -1.",
                                                  kNotAvailable}));
}

TEST(LockManagerTest, OwnershipFollowsThePlatformMutex) {
  TLines log;
  void* slot = nullptr;
  ASSERT_EQ(LockManager(&slot, ffbind::lkCreate), 0);
  const std::string h = HandleOf(log.Take().at(0));

  // The owner may obtain again; each obtain needs its release.
  EXPECT_EQ(LockManager(&slot, ffbind::lkObtain), 0);
  EXPECT_EQ(LockManager(&slot, ffbind::lkObtain), 0);
  // Another thread can neither release it nor get it while it is held.
  int foreignRelease = 0;
  std::thread([&] { foreignRelease = LockManager(&slot, ffbind::lkRelease); }).join();
  EXPECT_EQ(foreignRelease, -1);
  EXPECT_EQ(LockManager(&slot, ffbind::lkRelease), 0);
  EXPECT_EQ(LockManager(&slot, ffbind::lkRelease), 0);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], kError + "[lock manager] error, could not release mutex [" + h + "]: Operation not permitted.");

  // A thread that ends holding it leaves it abandoned: the next one to
  // wait obtains it all the same.
  std::thread([&] { EXPECT_EQ(LockManager(&slot, ffbind::lkObtain), 0); }).join();
  EXPECT_EQ(LockManager(&slot, ffbind::lkObtain), 0);
  EXPECT_EQ(LockManager(&slot, ffbind::lkRelease), 0);
  // Destroying a mutex its caller still holds is allowed.
  EXPECT_EQ(LockManager(&slot, ffbind::lkObtain), 0);
  EXPECT_EQ(LockManager(&slot, ffbind::lkDestroy), 0);
  EXPECT_EQ(slot, nullptr);
}

TEST(LockManagerTest, SilentWhileFinalising) {
  TLines log;
  void* slot = nullptr;
  ffbind::SetFinalising(true);
  for (int op : {0, 1, 2, 3, 7})
    EXPECT_EQ(LockManager(&slot, op), 0) << op;
  ffbind::SetFinalising(false);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(log.Take().empty());
}

// Each thread runs whole lifecycles on slots of its own while all of them
// share one mutex that guards a plain counter.
TEST(LockManagerTest, ManyThreadsAtOnce) {
  TLines log;
  void* shared = nullptr;
  ASSERT_EQ(LockManager(&shared, ffbind::lkCreate), 0);
  constexpr int kThreads = 8, kRounds = 200;
  long counter = 0;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        void* own = nullptr;
        int sum = LockManager(&own, ffbind::lkCreate) + LockManager(&own, ffbind::lkObtain);
        sum += LockManager(&shared, ffbind::lkObtain);
        ++counter;
        sum += LockManager(&shared, ffbind::lkRelease);
        sum += LockManager(&own, ffbind::lkRelease) + LockManager(&own, ffbind::lkDestroy);
        if (sum != 0 || own != nullptr) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(LockManager(&shared, ffbind::lkDestroy), 0);
  const auto lines = log.Take();
  EXPECT_EQ(lines.size(), 2u + 6u * kThreads * kRounds);
  for (const std::string& line : lines) ASSERT_EQ(line.rfind(kDebug, 0), 0u) << line;
}

}  // namespace
