#include "app/PictureLoadAhead.h"

#include <system_error>
#include <utility>

#include "platform/ThreadStart.h"

namespace app {

TPictureLoadAhead::TPictureLoadAhead(TPictureDecoder decoder, std::size_t count)
    : FDecoder(std::move(decoder)), FCount(count) {}

TPictureLoadAhead::~TPictureLoadAhead() {
  {
    std::lock_guard guard(FLock);
    FClosing = true;
  }
  FChanged.notify_all();
  if (FHelper.joinable()) FHelper.join();
}

QImage TPictureLoadAhead::Take(std::size_t index, const TDecodeSizeRule& sizeFor) {
  if (FLast && FLast->Index == index) return FLast->Picture;
  std::optional<TLoaded> loaded = FromHelper(index);
  if (!loaded) {
    loaded.emplace();
    loaded->Index = index;
    try {
      loaded->Picture = FDecoder(index, sizeFor);
    } catch (...) {
      loaded->Failure = std::current_exception();
    }
  }
  if (loaded->Failure) std::rethrow_exception(loaded->Failure);
  FLast = std::move(loaded);
  if (index + 1 < FCount) LoadNext(index + 1, sizeFor);
  return FLast->Picture;
}

std::optional<TPictureLoadAhead::TLoaded> TPictureLoadAhead::FromHelper(std::size_t index) {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [this] { return !FBusy && !FAsked; });
  std::optional<TLoaded> done = std::exchange(FDone, std::nullopt);
  if (done && done->Index == index) return done;
  return std::nullopt;  // another picture than the one asked for ahead: dropped
}

void TPictureLoadAhead::LoadNext(std::size_t index, const TDecodeSizeRule& sizeFor) {
  if (FNoHelper) return;
  if (!FHelper.joinable()) {
    try {
      FHelper = platform::StartThread(platform::TThreadRole::PictureLoad, [this] { Serve(); });
    } catch (const std::system_error&) {
      FNoHelper = true;
      return;
    }
  }
  {
    std::lock_guard guard(FLock);
    FAsked = index;
    FAskedRule = sizeFor;
  }
  FChanged.notify_all();
}

void TPictureLoadAhead::Serve() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FClosing || FAsked; });
    if (FClosing) return;
    TLoaded loaded;
    loaded.Index = *std::exchange(FAsked, std::nullopt);
    const TDecodeSizeRule sizeFor = std::move(FAskedRule);
    FBusy = true;
    lock.unlock();
    try {
      loaded.Picture = FDecoder(loaded.Index, sizeFor);
    } catch (...) {
      loaded.Failure = std::current_exception();
    }
    lock.lock();
    FBusy = false;
    FDone = std::move(loaded);
    FChanged.notify_all();
  }
}

}  // namespace app
