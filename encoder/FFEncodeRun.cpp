// Running the encoder's tasks and turning their engine events into the
// encoder's events.
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "encoder/FFEncode.h"
#include "log/FFLog.h"
#include "platform/MainThread.h"

namespace encoder {

// ---- Start, next task, end of the run ---------------------------------------

void TCustomEncoder::Start(std::int32_t AThreadCount) {
  // CheckWorking throws when a run is already going (the text reads "Cannot StartTask while
  // working."), so a second Start never resets the counters of a live run.
  CheckWorking("StartTask");
  {
    // The counters are reset under the terminate lock, so a DoTerminate on another thread never
    // sees them half reset; dropping the last hold also delivers any records held back meanwhile.
    TTerminateHold hold(*this);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = TasksCount();
    FTerminated = false;
    FThreadMode = AThreadCount > 0;
    FWorking = true;
    FPaused = false;
    FFinalPending = false;
    FStartThread = std::this_thread::get_id();
    // No task would ever report: the run ends here, or it would stay
    // "working" for good.
    if (TasksCount() == 0) AllTasksDone();
  }
  // In thread mode this starts at most AThreadCount tasks, and each ending task starts the next
  // from DoTerminate. For example, 5 tasks and AThreadCount 2 start tasks 0 and 1 here, then 2, 3
  // and 4 as others end. Without threads, each StartNextTask converts one task to its end, so the
  // loop runs every task in turn.
  while (FPendingTasks > 0) {
    StartNextTask();
    if (FThreadMode && --AThreadCount == 0) break;
  }
  // In thread mode Start returns at once; AllTasksDone then sends the final event through a
  // delivery thread.
  if (FThreadMode) return;
  // Task events of tasks stopped from elsewhere come through delivery
  // threads; they all come before the final event, and before Start
  // returns.
  WaitForDeliveries();
  // The flag is read and cleared under the lock, so the final record goes out at most once, and it
  // is delivered after the lock is released.
  bool deliverFinal;
  {
    std::lock_guard guard(FTerminateLock);
    deliverFinal = FFinalPending;
    FFinalPending = false;
  }
  if (deliverFinal && OnTerminate) {
    // Task index -1 marks the final event of the whole run: finished, with no fatal exception and
    // no message.
    const TTerminateInfo info{-1, true, false, std::string()};
    Deliver([this, &info] { OnTerminate(this, info); });
  }
}

void TCustomEncoder::StartNextTask() {
  TFFmpeg* task;
  {
    // Taking the next index and lowering FPendingTasks happen as one step under the hold. This way
    // two workers ending at once never take the same task, and a Stop that set FPendingTasks to 0
    // is seen here.
    TTerminateHold hold(*this);
    if (FPendingTasks <= 0) return;
    --FPendingTasks;
    task = FFFmpegList.Get(FCurrentTask++);
    // FProgressInterval is in milliseconds and the task wants microseconds, so 500 becomes 500000.
    // The 64-bit cast keeps the product from overflowing 32 bits.
    task->SetReportIntervalMicroseconds(std::int64_t(FProgressInterval) * 1000);
    if (FThreadMode) {
      if (engine::TConvertThread* thread = task->StartConvert(true, FThreadPriority)) thread->Start();
      return;
    }
  }
  // The whole conversion happens inside this call; Stop from another thread
  // must not find the lock taken meanwhile.
  task->StartConvert(false, FThreadPriority);
}

// This is reached through the task's OnTerminate, as wired by ConnectRunEvents. The hold covers
// the event, the counting and the start of the next task, and StartNextTask's own hold nests
// inside it.
void TCustomEncoder::DoTerminate(TFFmpeg* ATask) {
  TTerminateHold hold(*this);
  // The engine has freed the inputs the probes were describing.
  ATask->DetachDecoders();
  if (OnTerminate) {
    // Every task writes its record into the shared member before delivery. The index comes from
    // the task's place in the list.
    FTerminateInfo = {FFFmpegList.IndexOf(ATask), ATask->Finished(), ATask->FatalException(), ATask->FatalMessage()};
    // A task's event is delivered on the spot only on the Start thread without threads, and only
    // when no earlier event is still waiting in a delivery thread; this keeps the events in order.
    if (CanDeliverTerminateHere()) {
      try {
        Deliver([this] { OnTerminate(this, FTerminateInfo); });
      } catch (const std::exception& e) {
        // The run's bookkeeping below must still happen.
        LogTerminateHandlerFailure(this, e.what());
      } catch (...) {
        LogTerminateHandlerFailure(this, "unknown exception");
      }
    } else {
      // This is a task record, so it counts in FPendingDeliveries and the final record waits for
      // it.
      DeliverTerminateInThread(FTerminateInfo, false);
    }
  }
  // For example, with 3 tasks and 2 threads: task 0 ends with 1 pending and starts task 2; task 1
  // ends with nothing pending and only 2 of 3 complete; task 2 ends with 3 complete and calls
  // AllTasksDone.
  ++FCompleteTasks;
  if (FPendingTasks < 1) {
    if (FCompleteTasks >= TasksCount()) AllTasksDone();
  } else if (FThreadMode) {
    StartNextTask();
  }
}

void TCustomEncoder::AllTasksDone() {
  // FTerminated is set even when there is no handler, so that ClearTasks is allowed once the run
  // is over.
  FTerminated = true;
  if (!OnTerminate) return;
  // On the Start thread without threads, the final event is only flagged, and Start sends it after
  // WaitForDeliveries. Elsewhere it goes to a delivery thread that waits for the task events
  // first.
  if (!FThreadMode && FWorking && std::this_thread::get_id() == FStartThread)
    FFinalPending = true;
  else
    DeliverTerminateInThread({-1, true, false, std::string()}, true);
}

bool TCustomEncoder::CanDeliverTerminateHere() const {
  return !FThreadMode && FWorking && std::this_thread::get_id() == FStartThread && FPendingDeliveries == 0;
}

void TCustomEncoder::DeliverTerminateInThread(const TTerminateInfo& AInfo, bool AWaitForTaskEvents) {
  // Finished delivery threads are dropped first, so the list only holds threads still running.
  PruneDeliveryThreads();
  // The task record is counted before any thread exists. Held-back task records count too, and
  // DeliverHeldBack lowers the count after sending them.
  if (!AWaitForTaskEvents) ++FPendingDeliveries;
  if (!FDestroying) {
    try {
      FDeliveryThreads.push_back(std::make_unique<TDoTerminateThread>(
          OnTerminate, this, AInfo, &FPendingDeliveries, AWaitForTaskEvents, FTriggerEventInMainThread));
      return;
    } catch (const std::system_error& e) {
      try {
        // The log call has its own try block, so a failing logger still lets the record fall
        // through to FHeldBack below.
        fflog::GetLogger()->Log(this, fflog::llWarning, "Cannot create a termination delivery thread: %s",
                                e.code().message().c_str());
      } catch (...) {
        // The record is delivered all the same.
      }
    }
  }
  // Records that found no thread wait here until the last TTerminateHold is released.
  FHeldBack.push_back({AInfo, AWaitForTaskEvents});
}

TCustomEncoder::TTerminateHold::TTerminateHold(TCustomEncoder& AEncoder) : FEncoder(AEncoder) {
  FEncoder.FTerminateLock.lock();
  ++FEncoder.FTerminateHolds;
}

TCustomEncoder::TTerminateHold::~TTerminateHold() {
  // The count is lowered while the lock is still held. Held-back records are then sent only after
  // unlocking, so their handlers run without the lock.
  const bool last = --FEncoder.FTerminateHolds == 0;
  FEncoder.FTerminateLock.unlock();
  if (last) FEncoder.DeliverHeldBack();
}

void TCustomEncoder::DeliverHeldBack() noexcept {
  {
    std::lock_guard guard(FTerminateLock);
    // The thread already delivering (maybe this one, from a handler) takes
    // what was added meanwhile.
    if (FHeldBack.empty() || FDeliveringHeldBack) return;
    // Only one thread empties the queue at a time; the flag stops the others from sending records
    // out of order.
    FDeliveringHeldBack = true;
  }
  for (;;) {
    THeldBack record;
    {
      std::lock_guard guard(FTerminateLock);
      if (FHeldBack.empty()) {
        FDeliveringHeldBack = false;
        return;
      }
      // Records are taken one at a time under the lock and sent without it, so a handler may add
      // more while this runs.
      record = std::move(FHeldBack.front());
      FHeldBack.pop_front();
    }
    if (record.Final) {
      // The final record waits until every task record has been delivered. On the main thread it
      // keeps serving the main-thread queue meanwhile, so task events posted there through Deliver
      // can still run and lower the count.
      const auto taskEventsDone = [this] { return FPendingDeliveries.load() == 0; };
      if (platform::IsMainThread())
        platform::ServeMainThreadUntil(taskEventsDone);
      else
        while (!taskEventsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A handler that throws is only logged, so the loop goes on with the remaining records; the
    // method must not throw.
    try {
      if (OnTerminate) Deliver([this, &record] { OnTerminate(this, record.Info); });
    } catch (const std::exception& e) {
      LogTerminateHandlerFailure(this, e.what());
    } catch (...) {
      LogTerminateHandlerFailure(this, "unknown exception");
    }
    if (!record.Final) --FPendingDeliveries;
  }
}

void TCustomEncoder::PruneDeliveryThreads() {
  // The unique_ptr frees each thread object that erase_if removes.
  std::erase_if(FDeliveryThreads, [](const std::unique_ptr<TDoTerminateThread>& t) { return t->Done(); });
}

void TCustomEncoder::WaitForDeliveries() {
  // Delivery counts as done only with no live thread, nothing held back and no thread sending
  // held-back records.
  auto allDone = [this] {
    std::lock_guard guard(FTerminateLock);
    PruneDeliveryThreads();
    return FDeliveryThreads.empty() && FHeldBack.empty() && !FDeliveringHeldBack;
  };
  // The main thread serves its queue while it waits, so delivery threads that post their events
  // there can finish. Any other thread polls every 10 ms.
  if (platform::IsMainThread()) {
    platform::ServeMainThreadUntil(allDone);
  } else {
    while (!allDone()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- Pause, resume, stop ----------------------------------------------------------

void TCustomEncoder::Pause() {
  // Nothing happens when idle or already paused, so FPaused always matches the last call that took
  // effect.
  if (!FWorking || FPaused) return;
  FFFmpegList.PauseAll();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  if (!FWorking || !FPaused) return;
  FFFmpegList.ResumeAll();
  FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  {
    // A worker starting the next task either has done so (and that task is
    // stopped below) or sees nothing pending.
    TTerminateHold hold(*this);
    FPendingTasks = 0;
  }
  // AWaitForStop is passed on to every task; the tasks still report through DoTerminate.
  if (FWorking) FFFmpegList.StopAll(AWaitForStop);
}

// ---- Dispatchers ---------------------------------------------------------------------

void TCustomEncoder::Deliver(const std::function<void()>& fn) const {
  // FTriggerEventInMainThread decides whether the handler runs on the main thread or on the
  // calling thread.
  if (FTriggerEventInMainThread)
    platform::CallInMainThread(fn);
  else
    fn();
}

void TCustomEncoder::ConnectRunEvents(TFFmpeg* ATask) {
  // Capturing ATask lets each event name its task by its index in the list. AddTask calls this
  // only after the input has opened.
  ATask->OnProgress = [this, ATask](engine::TCustomFFmpeg*, std::int32_t fileIndex, std::int32_t frameNumber,
                                    std::int32_t fps, float quality, float bitRate, std::int64_t currentSize,
                                    std::int64_t currentDuration, std::int64_t totalDuration) {
    DoProgress(ATask, fileIndex, frameNumber, fps, quality, bitRate, currentSize, currentDuration, totalDuration);
  };
  ATask->OnTerminate = [this, ATask](engine::TCustomFFmpeg*) { DoTerminate(ATask); };
}

void TCustomEncoder::DoProgress(TFFmpeg* ATask, std::int32_t AFileIndex, std::int32_t AFrameNumber,
                                std::int32_t AFPS, float AQuality, float ABitRate, std::int64_t ACurrentSize,
                                std::int64_t ACurrentDuration, std::int64_t ATotalDuration) {
  if (!OnProgress) return;
  // The lock lets one task at a time use the shared FProgressInfo, and it is held across Deliver,
  // because the handler gets a pointer to that member.
  std::lock_guard guard(FProgressLock);
  FProgressInfo = {FFFmpegList.IndexOf(ATask), AFileIndex,   AFrameNumber,     AFPS,         AQuality,
                   ABitRate,                   ACurrentSize, ACurrentDuration, ATotalDuration};
  Deliver([this] { OnProgress(this, &FProgressInfo); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TFFmpeg* ATask, AVFormatContext* AFormatContext) {
  if (!OnBeforeFindStreamInfo) return;
  // One task at a time reaches the handler, and it is given the format context before the stream
  // info is read.
  std::lock_guard guard(FFindStreamLock);
  Deliver([this, ATask, AFormatContext] { OnBeforeFindStreamInfo(ATask, AFormatContext); });
}

void TCustomEncoder::DoAudioHook(TFFmpeg* ATask, std::int64_t APTS, std::uint8_t* ASample, int ASize,
                                 int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
  if (!OnAudioHook) return;
  std::lock_guard guard(FAudioHookLock);
  // The audio hook is called straight on the task's thread and never goes through Deliver.
  OnAudioHook(this, FFFmpegList.IndexOf(ATask), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* ATask, platform::TBitmap& ABitmap, int AFrameNumber,
                                     std::int64_t APTS) {
  if (!OnPreviewBitmap) return;
  std::lock_guard guard(FPreviewLock);
  // The record points at the task's bitmap, and it is valid only while the handler runs.
  FPreviewInfo = {FFFmpegList.IndexOf(ATask), &ABitmap, AFrameNumber, APTS};
  Deliver([this] { OnPreviewBitmap(this, FPreviewInfo); });
}

void TCustomEncoder::DispatchVideoHook(const TVideoHookEvent& AEvent, TFFmpeg* ATask, platform::TBitmap& ABitmap,
                                       int AFrameNumber, std::int64_t APTS, bool& AUpdate, bool& AStopHook) {
  // This serves both the input and the output video hooks. The record starts from the caller's
  // AUpdate and AStopHook values.
  if (!AEvent) return;
  std::lock_guard guard(FVideoHookLock);
  FVideoHookInfo = {FFFmpegList.IndexOf(ATask), &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  // The bitmap stays locked while the handler runs. On an exception it is unlocked before the
  // exception goes on.
  ABitmap.Lock();
  try {
    AEvent(this, &FVideoHookInfo);
  } catch (...) {
    ABitmap.Unlock();
    throw;
  }
  ABitmap.Unlock();
  // Whatever the handler set in the record is copied back to the task's flags.
  AUpdate = FVideoHookInfo.Update;
  AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoVideoInputHook(TFFmpeg* ATask, platform::TBitmap& ABitmap, int AFrameNumber,
                                      std::int64_t APTS, bool& AUpdate, bool& AStopHook) {
  DispatchVideoHook(OnVideoInputHook, ATask, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoVideoOutputHook(TFFmpeg* ATask, platform::TBitmap& ABitmap, int AFrameNumber,
                                       std::int64_t APTS, bool& AUpdate, bool& AStopHook) {
  DispatchVideoHook(OnVideoOutputHook, ATask, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DispatchFrameHook(const TFrameHookEvent& AEvent, TFFmpeg* ATask, AVFrame* APicture,
                                       AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight,
                                       std::int64_t APTS) {
  // Frame hooks are called straight on the task's thread, one task at a time under FFrameHookLock.
  if (!AEvent) return;
  std::lock_guard guard(FFrameHookLock);
  FFrameHookInfo = {FFFmpegList.IndexOf(ATask), AFrameNumber, APicture, APixFmt, AWidth, AHeight, APTS};
  AEvent(this, &FFrameHookInfo);
}

void TCustomEncoder::DoFrameInputHook(TFFmpeg* ATask, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                      int AWidth, int AHeight, std::int64_t APTS) {
  DispatchFrameHook(OnFrameInputHook, ATask, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoFrameOutputHook(TFFmpeg* ATask, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                       int AWidth, int AHeight, std::int64_t APTS) {
  DispatchFrameHook(OnFrameOutputHook, ATask, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

}  // namespace encoder
