#include "app/PictureLoadAhead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/ThreadStart.h"

namespace app {

TPictureLoadAhead::TPictureLoadAhead(TPictureDecoder decoder, std::size_t count, TWholePhotoBytes wholePhoto)
    : FDecoder(std::move(decoder)), FCount(count), FWholePhoto(std::move(wholePhoto)) {}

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
  // The wanted picture is asked for with the next ones, so that at the
  // start (or after a jump) two helpers decode instead of this thread alone.
  std::optional<TLoaded> loaded;
  if (AskHelpers(index, std::min(FCount, index + 1 + kAhead), sizeFor)) loaded = FromHelpers(index);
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
  return FLast->Picture;
}

bool TPictureLoadAhead::AskHelpers(std::size_t from, std::size_t to, const TDecodeSizeRule& sizeFor) {
  if (FNoHelper) return false;
  std::vector<std::size_t> missing;
  {
    std::lock_guard guard(FLock);
    // Pictures before the wanted one are not needed any more; one under way
    // finishes unseen.
    FJobs.remove_if([from](const TJob& job) { return job.Result.Index < from; });
    for (std::size_t index = from; index < std::min(FCount, to + kWholePhotoAhead); ++index)
      if (JobFor(index) == FJobs.end()) missing.push_back(index);
  }
  // Past the usual limit only photos decoded whole are asked for: their
  // long decodes then follow one another without waiting for the short
  // ones between them.
  std::erase_if(missing, [&](std::size_t index) { return index >= to && WholePhotoOf(index) == 0; });
  if (missing.empty()) return true;
  // Told outside the lock: it may read the file. Only this thread adds jobs.
  std::vector<TJob> added(missing.size());
  for (std::size_t i = 0; i < missing.size(); ++i) {
    added[i].Rule = sizeFor;
    added[i].Result.Index = missing[i];
    added[i].WholePhoto = WholePhotoOf(missing[i]);
  }
  {
    std::lock_guard guard(FLock);
    for (TJob& job : added) {
      job.Serial = FNextSerial++;
      FJobs.push_back(std::move(job));
    }
  }
  if (!StartHelpers()) return false;
  FChanged.notify_all();
  return true;
}

std::size_t TPictureLoadAhead::WholePhotoOf(std::size_t index) {
  if (!FWholePhoto) return 0;
  const auto known = FWholePhotoKnown.find(index);
  if (known != FWholePhotoKnown.end()) return known->second;
  return FWholePhotoKnown[index] = FWholePhoto(index);
}

bool TPictureLoadAhead::StartHelpers() {
  std::size_t wanted = 0;
  {
    std::lock_guard guard(FLock);
    wanted = std::min(kDecoders, FJobs.size());
  }
  while (FHelpers.size() < wanted) {
    try {
      FHelpers.push_back(platform::StartThread(platform::TThreadRole::PictureLoad, [this] { Serve(); }));
    } catch (const std::system_error&) {
      if (!FHelpers.empty()) break;
      // None at all: the caller loads every picture itself.
      FNoHelper = true;
      std::lock_guard guard(FLock);
      FJobs.clear();
      return false;
    }
  }
  return true;
}

std::optional<TPictureLoadAhead::TLoaded> TPictureLoadAhead::FromHelpers(std::size_t index) {
  std::unique_lock lock(FLock);
  const auto job = JobFor(index);
  if (job == FJobs.end()) return std::nullopt;
  // Only this thread removes jobs: the element stays where it is.
  FChanged.wait(lock, [&] { return job->Done; });
  TLoaded done = std::move(job->Result);
  FJobs.erase(job);
  return done;
}

std::list<TPictureLoadAhead::TJob>::iterator TPictureLoadAhead::JobFor(std::size_t index) {
  return std::find_if(FJobs.begin(), FJobs.end(), [index](const TJob& job) { return job.Result.Index == index; });
}

std::list<TPictureLoadAhead::TJob>::iterator TPictureLoadAhead::NextToStart() {
  return std::find_if(FJobs.begin(), FJobs.end(), [this](const TJob& job) {
    const bool fits = job.WholePhoto == 0 || FWholePhotoDecoding == 0 ||
                      FWholePhotoDecoding + job.WholePhoto <= kWholePhotoBudget;
    return !job.Started && fits;
  });
}

void TPictureLoadAhead::Serve() {
  std::unique_lock lock(FLock);
  for (;;) {
    auto job = FJobs.end();
    FChanged.wait(lock, [&] {
      job = NextToStart();
      return FClosing || job != FJobs.end();
    });
    if (FClosing) return;
    job->Started = true;
    const std::uint64_t serial = job->Serial;
    const std::size_t wholePhoto = job->WholePhoto;
    FWholePhotoDecoding += wholePhoto;
    TLoaded loaded;
    loaded.Index = job->Result.Index;
    const TDecodeSizeRule sizeFor = job->Rule;
    lock.unlock();
    try {
      loaded.Picture = FDecoder(loaded.Index, sizeFor);
    } catch (...) {
      loaded.Failure = std::current_exception();
    }
    lock.lock();
    FWholePhotoDecoding -= wholePhoto;
    // The job may have been dropped meanwhile.
    job = std::find_if(FJobs.begin(), FJobs.end(), [serial](const TJob& j) { return j.Serial == serial; });
    if (job != FJobs.end()) {
      job->Result = std::move(loaded);
      job->Done = true;
    }
    // Also when dropped: a picture held back for this one may start now.
    FChanged.notify_all();
  }
}

}  // namespace app
