/*
 * Maps a frame number to a time stamp and to a plan of the pictures that frame shows. The
 * constructor fixes the total c x d, the capped transition length and the frame count. Plan
 * combines TimeOf (frame to microseconds) and MotionOf (a picture's camera progress) with a
 * transition window centred on each cut. Time is counted in integer microseconds, with 128-bit
 * products wherever time is multiplied by the rate.
 */
#include "app/SlideshowTimeline.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {
namespace {

bool PositiveInteger(const QString& text, std::int64_t* value) {
  bool ok = false;
  *value = text.toLongLong(&ok);
  return ok && *value > 0;
}

}  // namespace

TFrameRate ParseFrameRate(const std::string& text) {
  const QString rate = QString::fromStdString(text).trimmed();
  TFrameRate r;
  if (const qsizetype slash = rate.indexOf('/'); slash >= 0) {
    // Both sides must be positive integers: "30000/1001" passes, while "30/0" or "x/2" gives the
    // default 30/1.
    if (PositiveInteger(rate.left(slash), &r.Num) && PositiveInteger(rate.mid(slash + 1), &r.Den)) return r;
    return {};
  }
  bool ok = false;
  const double fps = rate.toDouble(&ok);
  if (!ok || !(fps > 0) || fps > 1e6) return {};
  // Decimals are kept to thousandths: 29.97 becomes 29970/1000.
  return {std::llround(fps * 1000), 1000};
}

TSlideshowTimeline::TSlideshowTimeline(std::size_t pictures, std::int64_t displayTime, TFrameRate rate,
                                       const TSlideshowSettings& settings)
    : FPictures(static_cast<std::int64_t>(pictures)), FDisplay(displayTime), FRate(rate) {
  if (pictures == 0 || displayTime <= 0 || rate.Num <= 0 || rate.Den <= 0)
    throw std::invalid_argument("a slideshow needs pictures, a display time and a frame rate");
  if (__builtin_mul_overflow(FDisplay, FPictures, &FTotal))
    throw std::runtime_error("The display time per picture is too long");
  // The cap of d/2 leaves each picture shown alone for at least d minus the transition time, at
  // least half of d.
  FTransition = settings.Transition == trNone || pictures < 2 ? 0 : std::min(settings.TransitionTime, FDisplay / 2);
  // Frames whose time lies before c x d: ceil(total x rate).
  const __int128 scaled = static_cast<__int128>(FTotal) * FRate.Num;
  const __int128 unit = static_cast<__int128>(1000000) * FRate.Den;
  // Three pictures of 2 s at 30/1 give ceil(6000000 x 30 / 1000000) = 180 frames before the
  // closing one.
  FFrames = static_cast<std::int64_t>((scaled + unit - 1) / unit);
}

std::int64_t TSlideshowTimeline::TimeOf(std::int64_t frame) const {
  if (frame >= FFrames) return FTotal;
  // Rounded down, so every frame before the closing one stays below c x d.
  return static_cast<std::int64_t>(static_cast<__int128>(frame) * 1000000 * FRate.Den / FRate.Num);
}

double TSlideshowTimeline::MotionOf(std::size_t picture, std::int64_t time) const {
  // A picture moves for as long as any of it is on screen.
  const std::int64_t p = static_cast<std::int64_t>(picture);
  const std::int64_t half = FTransition / 2;
  // The first picture starts at 0 and the last ends at c x d; every other picture's span is its
  // slot widened by the transition's share on each side.
  const std::int64_t start = p == 0 ? 0 : p * FDisplay - half;
  const std::int64_t end = p == FPictures - 1 ? FTotal : (p + 1) * FDisplay + (FTransition - half);
  return std::clamp(static_cast<double>(time - start) / static_cast<double>(end - start), 0.0, 1.0);
}

TFramePlan TSlideshowTimeline::Plan(std::int64_t frame) const {
  TFramePlan plan;
  plan.TimeStamp = TimeOf(std::max<std::int64_t>(frame, 0));
  const std::int64_t t = plan.TimeStamp;
  // The min keeps the closing frame, at time c x d, on the last picture instead of on a slot past
  // the end.
  const std::int64_t slot = std::min(t / FDisplay, FPictures - 1);
  const std::int64_t half = FTransition / 2;
  std::int64_t from = slot;
  if (FTransition > 0) {
    // Into the next picture near the slot's end, or still out of the
    // previous one near its start.
    std::int64_t cut = -1;
    if (slot + 1 < FPictures && t >= (slot + 1) * FDisplay - half) cut = slot + 1;
    else if (slot > 0 && t < slot * FDisplay + (FTransition - half)) cut = slot, from = slot - 1;
    if (cut >= 0) {
      plan.Mixing = true;
      plan.Mix = std::clamp(static_cast<double>(t - (cut * FDisplay - half)) / static_cast<double>(FTransition), 0.0,
                            1.0);
      plan.To.Index = static_cast<std::size_t>(cut);
      plan.To.Motion = MotionOf(plan.To.Index, t);
    }
  }
  plan.From.Index = static_cast<std::size_t>(from);
  plan.From.Motion = MotionOf(plan.From.Index, t);
  return plan;
}

}  // namespace app
