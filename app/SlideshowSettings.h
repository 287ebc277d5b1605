#pragma once
// The slideshow settings of a job: how a picture fits the frame, how one
// picture gives way to the next and how the camera moves over each. All
// defaults together are the plain road: pictures stretched over the frame,
// one frame per picture.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {

enum TFitMode { fmStretch, fmFit, fmFill, fmBlur };
enum TTransition { trNone, trCrossfade, trFadeThroughBlack, trWipe, trSlide };
enum TMotion { moNone, moZoomIn, moZoomOut, moPan, moAuto };

inline constexpr std::int64_t kDefaultTransitionTime = 500000;  // microseconds
inline constexpr double kDefaultMotionStrength = 0.10;          // zoom over the display time

struct TSlideshowSettings {
  TFitMode Fit = fmStretch;
  std::uint32_t BarColour = 0xFF000000;  // 0xAARRGGBB, alpha ignored; the fit mode's bars
  TTransition Transition = trNone;
  std::int64_t TransitionTime = kDefaultTransitionTime;  // microseconds, capped at half the display time
  TMotion Motion = moNone;
  double MotionStrength = kDefaultMotionStrength;  // 0.10: 10 % zoom (or pan room) over a picture's time
  // With a sound track: the display time is the track's length shared out
  // over the pictures.
  bool FitToAudio = false;

  // Transitions and camera moves need frames at the output rate between
  // pictures; without them one frame per picture is enough.
  bool MovingFrames() const { return Transition != trNone || Motion != moNone; }
  bool operator==(const TSlideshowSettings&) const = default;
};

// A setting's text that names nothing known; what() is the user's text.
class TSlideshowSettingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Names as the companion and the settings store spell them, index = enum value.
const std::vector<std::string>& FitModeNames();
const std::vector<std::string>& TransitionNames();
const std::vector<std::string>& MotionNames();
// "a, b, c".
std::string JoinNames(const std::vector<std::string>& names);

// "NAME" or, for fit, "fit:COLOUR" (#rrggbb or a colour name).
void ParseFitSetting(const std::string& text, TSlideshowSettings* settings);
// "NAME" or "NAME:SECONDS" (SECONDS above 0).
void ParseTransitionSetting(const std::string& text, TSlideshowSettings* settings);
// "NAME" or "NAME:PERCENT" (PERCENT above 0, at most 100).
void ParseMotionSetting(const std::string& text, TSlideshowSettings* settings);

// "#rrggbb" of the bar colour.
std::string BarColourName(std::uint32_t colour);

}  // namespace app
