// Threads the system refuses (a process-count limit, no memory for a
// stack): every task still ends once with a clear text, the final event
// comes exactly once, nothing hangs and no partial video stays behind.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/ThreadStart.h"
#include "tests/encoder/EncoderFixture.h"

namespace encodertest {
namespace {

using platform::TThreadRole;

// Ends the test program when a case has not ended in time: a hang must
// fail the run, not stall it.
class TWatchdog {
 public:
  explicit TWatchdog(const char* what) : FWhat(what), FThread([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard guard(FLock);
      FDone = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

 private:
  void Watch() {
    std::unique_lock guard(FLock);
    if (FChanged.wait_for(guard, std::chrono::minutes(2), [this] { return FDone; })) return;
    std::fprintf(stderr, "watchdog: \"%s\" hangs\n", FWhat);
    std::_Exit(3);
  }

  const char* FWhat;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
  std::thread FThread;
};

// Refuses the given kinds of thread while alive; counts every attempt.
class TRefusedThreads {
 public:
  explicit TRefusedThreads(std::set<TThreadRole> refused) : FRefused(std::move(refused)) {
    platform::SetThreadStartFault([this](TThreadRole role) {
      ++FAttempts;
      return FRefused.count(role) > 0;
    });
  }
  ~TRefusedThreads() { platform::SetThreadStartFault({}); }
  int Attempts() const { return FAttempts; }

 private:
  const std::set<TThreadRole> FRefused;
  std::atomic<int> FAttempts{0};
};

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class ThreadRefusalTest : public EncoderTest {
 protected:
  // Runs the tasks on one worker at a time, then frees them; the encoder's
  // clean-up waits for every delivery, so the events are all in.
  void RunAndClear() {
    Encoder.Start(1);
    ASSERT_TRUE(WaitForFinalEvent());
    Encoder.ClearTasks();
  }
  int FinalEvents() const {
    int n = 0;
    for (const TEvent& e : Events) n += e.Info.TaskIndex == -1;
    return n;
  }
};

TEST_F(ThreadRefusalTest, EachRefusedThreadEndsItsTaskCleanly) {
  const std::string kNoWorker = "Cannot create the conversion thread: Resource temporarily unavailable";
  struct TTaskEnd {
    bool Exception;
    std::string Text;
  };
  const struct {
    const char* name;
    std::set<TThreadRole> refused;
    bool stopDuringFirst;  // the second task then ends without running
    std::vector<TTaskEnd> ends;
    std::set<std::string> files;
  } cases[] = {
      {"worker", {TThreadRole::Worker}, false, {{true, kNoWorker}, {true, kNoWorker}}, {}},
      {"delivery", {TThreadRole::Delivery}, false, {{false, ""}, {false, ""}}, {"a.avi", "b.avi"}},
      {"notice", {TThreadRole::Notice}, true, {{false, ""}, {false, ""}}, {"a.avi"}},
      {"all three",
       {TThreadRole::Worker, TThreadRole::Delivery, TThreadRole::Notice},
       false,
       {{true, kNoWorker}, {true, kNoWorker}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWatchdog watchdog(c.name);
    Events.clear();
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    ASSERT_EQ(AddPictureTask(c.stopDuringFirst ? 1000 : 3, "a",
                             [&](int frame) {
                               if (c.stopDuringFirst && frame == 3) Encoder.Stop(false);
                             }),
              0);
    ASSERT_EQ(AddPictureTask(3, "b"), 1);
    {
      TRefusedThreads refusal(c.refused);
      RunAndClear();
    }

    ASSERT_EQ(Events.size(), 3u);
    EXPECT_EQ(FinalEvents(), 1);
    EXPECT_EQ(Events.back().Info.TaskIndex, -1);
    for (const TEvent& e : Events) EXPECT_TRUE(e.OnMainThread);
    // A task that never ran may report before the running one.
    for (std::size_t i = 0; i < 2; ++i) {
      const encoder::TTerminateInfo& end = Events[i].Info;
      SCOPED_TRACE(end.TaskIndex);
      ASSERT_TRUE(end.TaskIndex == 0 || end.TaskIndex == 1);
      EXPECT_NE(end.TaskIndex, Events[1 - i].Info.TaskIndex);
      EXPECT_EQ(end.Exception, c.ends[end.TaskIndex].Exception);
      EXPECT_EQ(end.ExceptionMsg, c.ends[end.TaskIndex].Text);
    }
    EXPECT_EQ(FilesIn(Dir), c.files);
  }
}

TEST_F(ThreadRefusalTest, DestroyingAnEncoderStartsNoThread) {
  TWatchdog watchdog("destruction");
  TPictureSource first, second;
  first.Count = 1000;
  bool running = false;
  first.OnFrame = [&running](int frame) { running = frame >= 3; };
  int finals = 0;
  {
    std::optional<encoder::TFFEncoder> encoder(std::in_place);
    encoder::TFFEncoder& local = *encoder;
    local.OnTerminate = [&finals](void*, const encoder::TTerminateInfo& info) { finals += info.TaskIndex == -1; };
    ASSERT_EQ(local.AddTask(first.Adapter.FileName(), kInputOptions), 0) << local.LastErrMsg();
    ASSERT_EQ(local.SetOutput(0, OutputName("first"), kOutputOptions), 0) << local.LastErrMsg();
    ASSERT_EQ(local.AddTask(second.Adapter.FileName(), kInputOptions), 1) << local.LastErrMsg();
    ASSERT_EQ(local.SetOutput(1, OutputName("second"), kOutputOptions), 0) << local.LastErrMsg();
    local.Start(1);
    ASSERT_TRUE(platform::ServeMainThreadUntil([&] { return running; }, 60000));
    // From here every start is refused and counted: the destructor ends
    // the running task and the waiting one without any.
    TRefusedThreads refusal({TThreadRole::Worker, TThreadRole::Delivery, TThreadRole::Notice});
    encoder.reset();
    EXPECT_EQ(refusal.Attempts(), 0);
  }
  EXPECT_EQ(finals, 1);
  EXPECT_LT(first.LastFrame, 1000);
  EXPECT_EQ(second.LastFrame, 0);
}

}  // namespace
}  // namespace encodertest
