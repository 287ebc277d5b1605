#pragma once
// Loads the next picture of the list on a helper thread while the caller
// paints the current one and the engine encodes it, so that decoding no
// longer waits for encoding or the other way round. Only loading moves:
// pictures are still handed out, and painted by the caller, in the order
// asked for; one is loaded ahead at most. A picture whose load failed fails
// when it is asked for, with its own text, exactly as it would have
// without loading ahead. The picture handed out last is kept, so asking
// for it again (the closing frame) decodes nothing.
//
// When the system refuses the helper thread, pictures are loaded on the
// calling thread, one by one, as before.
//
// Threads: Take is called by one thread at a time (the frame source's, the
// main thread); the decoder must be callable from any thread.
#include <QImage>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "app/SlideshowRenderer.h"

namespace app {

class TPictureLoadAhead {
 public:
  // `count` pictures, indices 0 to count - 1, decoded by `decoder`.
  TPictureLoadAhead(TPictureDecoder decoder, std::size_t count);
  // Waits for a load under way (it cannot be interrupted) and ends the
  // helper thread.
  ~TPictureLoadAhead();
  TPictureLoadAhead(const TPictureLoadAhead&) = delete;
  TPictureLoadAhead& operator=(const TPictureLoadAhead&) = delete;

  // Picture `index` at sizeFor(its size), then the next one starts
  // loading with the same rule. `sizeFor` must hold no references to the
  // caller's locals: the helper uses its copy later. Throws what the
  // decoder throws for this picture.
  QImage Take(std::size_t index, const TDecodeSizeRule& sizeFor);

 private:
  struct TLoaded {
    std::size_t Index = 0;
    QImage Picture;
    std::exception_ptr Failure;
  };

  // The wanted picture from the helper when it is loading that one; empty
  // when it is not (the helper is then idle).
  std::optional<TLoaded> FromHelper(std::size_t index);
  void LoadNext(std::size_t index, const TDecodeSizeRule& sizeFor);
  void Serve();

  TPictureDecoder FDecoder;
  std::size_t FCount;
  std::optional<TLoaded> FLast;  // the picture handed out last (caller's thread only)

  std::mutex FLock;
  std::condition_variable FChanged;
  std::optional<std::size_t> FAsked;  // the helper's next job
  TDecodeSizeRule FAskedRule;
  std::optional<TLoaded> FDone;  // the helper's result, until taken
  bool FBusy = false;
  bool FClosing = false;

  bool FNoHelper = false;  // the system refused the thread: load on the caller
  std::thread FHelper;
};

}  // namespace app
