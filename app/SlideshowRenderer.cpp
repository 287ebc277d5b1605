/*
 * Turns a frame number into a painted frame. The timeline plans which pictures the frame shows and
 * how far their moves and mix have gone, a map keyed by picture index holds each picture decoded
 * once through the caller's decoder, and the painter draws the plan on the target. Render frees
 * the pictures below the leaving one before it looks any up.
 */
#include "app/SlideshowRenderer.h"

#include <stdexcept>
#include <utility>

namespace app {

TShownPicture PreparePicture(const TPictureDecoder& decoder, std::size_t index, const TFrameShape& frame,
                             const TSlideshowSettings& settings) {
  TShownPicture shown;
  // By value: the decoder may keep the rule for loading the next picture.
  shown.Picture = decoder(index, [frame, settings](QSize full) {
    // A decoder that reports no usable full size gets the frame size, since DecodeSize scales from
    // the picture's own size.
    return full.isValid() && !full.isEmpty() ? DecodeSize(full, frame, settings) : frame.Size;
  });
  if (settings.Fit == fmBlur) shown.Backdrop = MakeBackdrop(shown.Picture, frame);
  return shown;
}

TSlideshowRenderer::TSlideshowRenderer(std::size_t pictures, std::int64_t displayTime, TFrameRate rate,
                                       const TFrameShape& frame, const TSlideshowSettings& settings,
                                       TPictureDecoder decoder)
    : FTimeline(pictures, displayTime, rate, settings),
      FPainter(frame, settings),
      FFrame(frame),
      FSettings(settings),
      FDecoder(std::move(decoder)) {
  if (frame.Size.isEmpty()) throw std::invalid_argument("a slideshow needs a frame size");
}

const TShownPicture& TSlideshowRenderer::Shown(std::size_t index) {
  auto found = FShown.find(index);
  // Looks up first, so a picture shown over many frames is decoded once; std::map keeps the
  // returned reference valid while the transition's second picture is added.
  if (found == FShown.end()) found = FShown.emplace(index, PreparePicture(FDecoder, index, FFrame, FSettings)).first;
  return found->second;
}

std::int64_t TSlideshowRenderer::Render(std::int64_t frame, QImage& target) {
  const TFramePlan plan = FTimeline.Plan(frame);
  // Pictures before the one leaving are never shown again.
  FShown.erase(FShown.begin(), FShown.lower_bound(plan.From.Index));
  const TShownPicture& from = Shown(plan.From.Index);
  const TShownPicture* to = plan.Mixing ? &Shown(plan.To.Index) : nullptr;
  FPainter.PaintFrame(target, plan, from, to);
  return plan.TimeStamp;
}

}  // namespace app
