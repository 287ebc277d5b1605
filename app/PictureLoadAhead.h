#pragma once
// Loads the next pictures of the list on helper threads while the caller
// paints the current one and the engine encodes it, so that decoding no
// longer waits for encoding or the other way round, and two pictures decode
// at once on two cores (decoding is most of the work). Only loading moves:
// pictures are still handed out, and painted by the caller, in the order
// asked for; kAhead are loaded ahead at most. A picture whose load failed
// fails when it is asked for, with its own text, exactly as it would have
// without loading ahead. The picture handed out last is kept, so asking
// for it again (the closing frame) decodes nothing.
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
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/SlideshowRenderer.h"

namespace app {

class TPictureLoadAhead {
 public:
  // Pictures loading ahead at most, each on a helper of its own.
  static constexpr std::size_t kAhead = 2;

  // `count` pictures, indices 0 to count - 1, decoded by `decoder`.
  TPictureLoadAhead(TPictureDecoder decoder, std::size_t count);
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
    bool Started = false;
    bool Done = false;
    TLoaded Result;
  };

  // The wanted picture from the helpers when it was asked for ahead;
  // empty when it was not. Jobs for earlier pictures are dropped.
  std::optional<TLoaded> FromHelpers(std::size_t index);
  void LoadAhead(std::size_t from, const TDecodeSizeRule& sizeFor);
  void Serve();

  TPictureDecoder FDecoder;
  std::size_t FCount;
  std::optional<TLoaded> FLast;  // the picture handed out last (caller's thread only)

  std::mutex FLock;
  std::condition_variable FChanged;
  std::list<TJob> FJobs;  // in the order asked for
  std::uint64_t FNextSerial = 0;
  bool FClosing = false;

  bool FNoHelper = false;  // the system refused a thread: no more are tried
  std::vector<std::thread> FHelpers;
};

}  // namespace app
