#include "app/PictureLoadAhead.h"

#include <algorithm>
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
  for (std::thread& helper : FHelpers) helper.join();
}

QImage TPictureLoadAhead::Take(std::size_t index, const TDecodeSizeRule& sizeFor) {
  if (FLast && FLast->Index == index) return FLast->Picture;
  std::optional<TLoaded> loaded = FromHelpers(index);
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
  LoadAhead(index + 1, sizeFor);
  return FLast->Picture;
}

std::optional<TPictureLoadAhead::TLoaded> TPictureLoadAhead::FromHelpers(std::size_t index) {
  std::unique_lock lock(FLock);
  // Jobs before the wanted picture are not needed any more; one under way
  // finishes unseen.
  FJobs.remove_if([index](const TJob& job) { return job.Result.Index < index; });
  const auto wanted = [index](const TJob& job) { return job.Result.Index == index; };
  const auto job = std::find_if(FJobs.begin(), FJobs.end(), wanted);
  if (job == FJobs.end()) return std::nullopt;
  // Only this thread removes jobs: the element stays where it is.
  FChanged.wait(lock, [&] { return job->Done; });
  TLoaded done = std::move(job->Result);
  FJobs.erase(job);
  return done;
}

void TPictureLoadAhead::LoadAhead(std::size_t from, const TDecodeSizeRule& sizeFor) {
  if (FNoHelper) return;
  const std::size_t to = std::min(FCount, from + kAhead);
  {
    std::lock_guard guard(FLock);
    for (std::size_t index = from; index < to; ++index) {
      const bool asked = std::any_of(FJobs.begin(), FJobs.end(), [index](const TJob& j) { return j.Result.Index == index; });
      if (asked) continue;
      TJob& job = FJobs.emplace_back();
      job.Serial = FNextSerial++;
      job.Rule = sizeFor;
      job.Result.Index = index;
    }
  }
  while (FHelpers.size() < std::min(kAhead, to - std::min(to, from)) && !FNoHelper) {
    try {
      FHelpers.push_back(platform::StartThread(platform::TThreadRole::PictureLoad, [this] { Serve(); }));
    } catch (const std::system_error&) {
      if (FHelpers.empty()) {
        // None at all: the caller loads every picture itself.
        FNoHelper = true;
        std::lock_guard guard(FLock);
        FJobs.clear();
      }
      break;
    }
  }
  FChanged.notify_all();
}

void TPictureLoadAhead::Serve() {
  std::unique_lock lock(FLock);
  for (;;) {
    auto job = FJobs.end();
    FChanged.wait(lock, [&] {
      job = std::find_if(FJobs.begin(), FJobs.end(), [](const TJob& j) { return !j.Started; });
      return FClosing || job != FJobs.end();
    });
    if (FClosing) return;
    job->Started = true;
    const std::uint64_t serial = job->Serial;
    const std::size_t index = job->Result.Index;
    const TDecodeSizeRule sizeFor = job->Rule;
    lock.unlock();
    TLoaded loaded;
    loaded.Index = index;
    try {
      loaded.Picture = FDecoder(index, sizeFor);
    } catch (...) {
      loaded.Failure = std::current_exception();
    }
    lock.lock();
    // The job may have been dropped meanwhile.
    job = std::find_if(FJobs.begin(), FJobs.end(), [serial](const TJob& j) { return j.Serial == serial; });
    if (job == FJobs.end()) continue;
    job->Result = std::move(loaded);
    job->Done = true;
    FChanged.notify_all();
  }
}

}  // namespace app
