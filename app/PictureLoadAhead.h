#pragma once
// Loads the next pictures of the list on helper threads while the caller
// paints the current one and the engine encodes it, so that decoding no
// longer waits for encoding or the other way round, and two pictures decode
// at once on two cores (decoding is most of the work). Only loading moves:
// pictures are still handed out, and painted by the caller, in the order
// asked for. A picture whose load failed fails when it is asked for, with
// its own text, exactly as it would have without loading ahead. The
// picture handed out last is kept, so asking for it again (the closing
// frame) decodes nothing.
//
// Pictures are loaded at most kAhead beyond the one asked for, each at the
// size it is painted at. Decoding some photos holds the whole photo in
// memory (a progressive JPEG: 96 MiB for a 4096x4096 4:4:4 photo); a
// picture like that starts beside another only while both together stay
// within kWholePhotoBudget, so that two of them do not add up to a peak
// the machine feels. Such photos take many times longer to decode than
// others, so they are asked for kWholePhotoAhead further still: each long
// decode then starts as soon as the one before it ends, without waiting
// for the short ones between them to be asked for.
//
// When the system refuses the helper threads, pictures are loaded on the
// calling thread, one by one, as before.
//
// Threads: Take is called by one thread at a time (the frame source's, the
// main thread); the decoder must be callable from several threads at once.
#include <QImage>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/SlideshowRenderer.h"

namespace app {

// The memory decoding picture `index` holds for the whole photo at once;
// 0 when it goes row by row.
using TWholePhotoBytes = std::function<std::size_t(std::size_t index)>;

class TPictureLoadAhead {
 public:
  // Pictures decoding at once, each on a helper of its own.
  static constexpr std::size_t kDecoders = 2;
  // Pictures asked for beyond the one handed out, at most.
  static constexpr std::size_t kAhead = 2;
  // Further pictures asked for when their decoding holds the whole photo.
  static constexpr std::size_t kWholePhotoAhead = 2;
  // Whole-photo memory of pictures decoding beside each other, at most.
  static constexpr std::size_t kWholePhotoBudget = std::size_t(96) << 20;

  // `count` pictures, indices 0 to count - 1, decoded by `decoder`;
  // `wholePhoto` tells what each holds while it decodes (nothing when
  // empty).
  TPictureLoadAhead(TPictureDecoder decoder, std::size_t count, TWholePhotoBytes wholePhoto = {});
  // Waits for the loads under way (they cannot be interrupted) and ends
  // the helper threads.
  ~TPictureLoadAhead();
  TPictureLoadAhead(const TPictureLoadAhead&) = delete;
  TPictureLoadAhead& operator=(const TPictureLoadAhead&) = delete;

  // Picture `index` at sizeFor(its size), then the next ones start loading
  // with the same rule. `sizeFor` must hold no references to the caller's
  // locals: the helpers use their copies later. Throws what the decoder
  // throws for this picture.
  QImage Take(std::size_t index, const TDecodeSizeRule& sizeFor);

 private:
  struct TLoaded {
    std::size_t Index = 0;
    QImage Picture;
    std::exception_ptr Failure;
  };
  // A picture asked for ahead; Serial tells a job from a later one for the
  // same picture after the first was dropped.
  struct TJob {
    std::uint64_t Serial = 0;
    TDecodeSizeRule Rule;
    std::size_t WholePhoto = 0;  // bytes
    bool Started = false;
    bool Done = false;
    TLoaded Result;
  };

  // Asks the helpers for pictures `from` to `to` - 1 not asked for yet;
  // false when there are no helpers.
  bool AskHelpers(std::size_t from, std::size_t to, const TDecodeSizeRule& sizeFor);
  bool StartHelpers();
  // FWholePhoto(index), asked once per picture.
  std::size_t WholePhotoOf(std::size_t index);
  // The wanted picture from the helpers when it was asked for; empty when
  // it was not. Jobs for earlier pictures are dropped.
  std::optional<TLoaded> FromHelpers(std::size_t index);
  // The job for picture `index`; FJobs.end() when it was not asked for.
  // Under FLock.
  std::list<TJob>::iterator JobFor(std::size_t index);
  // The first job a helper may start now; FJobs.end() when none.
  std::list<TJob>::iterator NextToStart();
  void Serve();

  TPictureDecoder FDecoder;
  std::size_t FCount;
  TWholePhotoBytes FWholePhoto;
  std::map<std::size_t, std::size_t> FWholePhotoKnown;  // caller's thread only
  std::optional<TLoaded> FLast;  // the picture handed out last (caller's thread only)

  std::mutex FLock;
  std::condition_variable FChanged;
  std::list<TJob> FJobs;  // in the order asked for
  std::uint64_t FNextSerial = 0;
  std::size_t FWholePhotoDecoding = 0;  // bytes; dropped jobs still decoding included
  bool FClosing = false;

  bool FNoHelper = false;  // the system refused a thread: no more are tried
  std::vector<std::thread> FHelpers;
};

}  // namespace app
