#pragma once
// The engine's threads: the worker that runs one conversion and the short
// one that delivers the termination notice of a task that never ran.
//
// Both are created by their engine, which owns them and joins them when it
// is destroyed; neither runs before Start. Start may be called from any
// thread, more than once; the body runs on the new thread and nothing it
// throws leaves it. When no thread may or can be started, the body's
// ending runs on the caller of Start instead, so that the task still ends
// and its notice still comes. The engine must outlive the thread: it is
// not destroyed from its own handlers.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ThreadStart.h"

namespace engine {

class TCustomFFmpeg;

// Relative to the thread that starts the worker, best effort: a priority
// the system refuses (raising it needs privileges here) leaves the worker
// where its creator is.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TEngineThread {
 public:
  ~TEngineThread();  // joins
  TEngineThread(const TEngineThread&) = delete;
  TEngineThread& operator=(const TEngineThread&) = delete;

  // Lets the thread run; later calls change nothing. Without
  // AMayCreateThread (an owner being destroyed), or when the system refuses
  // the thread, EndWithoutThread runs here instead, never throwing.
  void Start(bool AMayCreateThread = true);
  bool Started() const { return FStarted; }
  // True on the thread while it runs its body, and on the caller of Start
  // while EndWithoutThread runs there.
  bool IsCurrent() const;
  // Waits for the body to end; returns at once for a thread never started
  // and on the thread itself.
  void Join();

 protected:
  TEngineThread(platform::TThreadRole role, TThreadPriority priority, std::function<void()> body);
  // What the body would have ended with, on the caller of Start.
  // ARefusal: why the system refused the thread; empty when no thread was
  // to be created.
  virtual void EndWithoutThread(const std::string& ARefusal) = 0;

 private:
  void Run();
  void RunEndWithoutThread(const std::string& ARefusal);

  const platform::TThreadRole FRole;
  const TThreadPriority FPriority;
  const std::function<void()> FBody;
  std::mutex FLock;  // Start and Join may come from different threads
  std::atomic<bool> FStarted{false};
  std::atomic<std::thread::id> FRunningId{};
  std::thread FThread;
};

// Runs the owner's conversion; the owner's stop event is set when it ends.
class TConvertThread : public TEngineThread {
 public:
  TConvertThread(TCustomFFmpeg* owner, TThreadPriority priority);

 private:
  void Execute();
  // The task ends without running: files released, notice delivered; a
  // refusal is the task's fatal error.
  void EndWithoutThread(const std::string& ARefusal) override;
  TCustomFFmpeg* const FOwner;
};

// Delivers the owner's termination notice; the owner's termination event
// is set when it is done.
class TDoTerminateThread : public TEngineThread {
 public:
  explicit TDoTerminateThread(TCustomFFmpeg* owner);

 private:
  void Execute();
  // The notice is delivered on the caller of Start.
  void EndWithoutThread(const std::string& ARefusal) override;
  TCustomFFmpeg* const FOwner;
};

}  // namespace engine
