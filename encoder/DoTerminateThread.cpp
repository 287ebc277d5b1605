/*
 * Runs one OnTerminate delivery on a thread of its own. The constructor starts Execute, and the
 * destructor joins it.
 */
#include "encoder/DoTerminateThread.h"

#include <chrono>
#include <exception>

#include "log/FFLog.h"
#include "platform/MainThread.h"
#include "platform/ThreadStart.h"

namespace encoder {
// The try is needed because this function is noexcept, so an exception thrown by the logger would
// otherwise end the program.
void LogTerminateHandlerFailure(void* ASender, const char* AWhat) noexcept {
  try {
    fflog::GetLogger()->Log(ASender, fflog::llError, "OnTerminate handler failed: %s", AWhat);
  } catch (...) {
    // Called where nothing may escape.
  }
}

TDoTerminateThread::TDoTerminateThread(TTerminateEvent AHandler, void* ASender, const TTerminateInfo& AInfo,
                                       std::atomic<int>* APendingDeliveries, bool ACheckThreadTerminated,
                                       bool ATriggerEventInMainThread)
    : FHandler(std::move(AHandler)),
      FSender(ASender),
      FInfo(AInfo),
      FPendingDeliveries(APendingDeliveries),
      FCheckThreadTerminated(ACheckThreadTerminated),
      FTriggerEventInMainThread(ATriggerEventInMainThread),
      FThread(platform::StartThread(platform::TThreadRole::Delivery, [this] { Execute(); })) {}

TDoTerminateThread::~TDoTerminateThread() {
  if (FThread.joinable()) FThread.join();
}

void TDoTerminateThread::Execute() {
  if (FCheckThreadTerminated)
    while (FPendingDeliveries->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  try {
    if (FHandler) {
      if (FTriggerEventInMainThread)
        platform::CallInMainThread([this] { FHandler(FSender, FInfo); });
      else
        FHandler(FSender, FInfo);
    }
  } catch (const std::exception& e) {
    LogTerminateHandlerFailure(FSender, e.what());
  } catch (...) {
    LogTerminateHandlerFailure(FSender, "unknown exception");
  }
  // Only a task delivery was counted by the caller. Decrementing after the handler keeps the final
  // event waiting until this delivery has really finished.
  if (!FCheckThreadTerminated) --*FPendingDeliveries;
  // This is set last, so when Done() is true the counter is already updated and Execute is
  // returning.
  FDone = true;
}

}  // namespace encoder
