#pragma once
// When each frame of a slideshow with moving frames is shown and what it
// shows: frames at the output rate from 0 while the pictures last (c x d),
// then one closing frame at c x d that holds the last picture, as the
// plain road's extra frame does. A transition is centred on the moment the
// plain road would cut, so every picture still dominates for d and the
// total length stays c x d. Pure arithmetic; any thread.
#include <cstddef>
#include <cstdint>

#include "app/SlideshowSettings.h"

namespace app {

// Frames per second as Num/Den, both above 0.
struct TFrameRate {
  std::int64_t Num = 30;
  std::int64_t Den = 1;
};

// "N", "N/M" or a decimal number; 30/1 for anything else.
TFrameRate ParseFrameRate(const std::string& text);

// One picture's part in a frame.
struct TPictureView {
  std::size_t Index = 0;
  double Motion = 0;  // how far its camera move has gone, 0 to 1
};

struct TFramePlan {
  std::int64_t TimeStamp = 0;  // microseconds
  TPictureView From;           // the picture shown, or the one leaving
  bool Mixing = false;         // a transition from From to To is under way
  TPictureView To;
  double Mix = 0;  // how far the transition has gone, 0 (all From) to 1 (all To)
};

class TSlideshowTimeline {
 public:
  // pictures > 0, displayTime > 0 (microseconds).
  TSlideshowTimeline(std::size_t pictures, std::int64_t displayTime, TFrameRate rate,
                     const TSlideshowSettings& settings);

  // Frames in all, the closing frame included.
  std::int64_t FrameCount() const { return FFrames + 1; }
  // Transition length after the cap (0 without a transition).
  std::int64_t TransitionTime() const { return FTransition; }
  // Frame `frame` (0 = the first). Frames past the end are the closing frame.
  TFramePlan Plan(std::int64_t frame) const;

 private:
  std::int64_t TimeOf(std::int64_t frame) const;
  double MotionOf(std::size_t picture, std::int64_t time) const;

  std::int64_t FPictures;
  std::int64_t FDisplay;
  TFrameRate FRate;
  std::int64_t FTransition;
  std::int64_t FTotal;   // c x d
  std::int64_t FFrames;  // frames before the closing one
};

}  // namespace app
