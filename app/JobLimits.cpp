#include "app/JobLimits.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/SlideshowTimeline.h"

namespace app {
namespace {

constexpr std::int64_t kMicro = 1'000'000;
// The MPEG-4 encoder codes the whole seconds between two frames in at most
// an hour.
constexpr std::int64_t kMpeg4MaxGapSeconds = 3600;
// The AVI muxer fills a gap with at most this many empty frames.
constexpr std::int64_t kAviMaxSkippedFrames = 60000;
// Frame sizes: MPEG-4 codes 13 bits per side, FLV 16; every frame must also
// pass the libraries' picture size check.
constexpr std::int64_t kMpeg4MaxSide = 8191;
constexpr std::int64_t kFlvMaxSide = 65535;
constexpr std::int64_t kMaxPaddedArea = INT_MAX / 8;

std::string Seconds(std::int64_t micro) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(micro) / kMicro);
  std::string s = text;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s + " s";
}

// Display time (microseconds) of `ticks` frames at the rate, rounded down.
std::int64_t TicksToMicro(std::int64_t ticks, const TFrameRate& rate) {
  return static_cast<std::int64_t>(static_cast<__int128>(ticks) * rate.Den * kMicro / rate.Num);
}

std::string UpperExtension(const std::string& fileName) {
  const std::size_t dot = fileName.find_last_of("./");
  if (dot == std::string::npos || fileName[dot] != '.') return {};
  return QString::fromStdString(fileName.substr(dot + 1)).toUpper().toStdString();
}

void CheckDisplayTime(std::int64_t delay, const TFrameRate& rate, bool flv, bool avi, const std::string& container,
                      const std::string& rateText) {
  // Two pictures closer than one frame would share a frame time.
  const std::int64_t shortest =
      static_cast<std::int64_t>((static_cast<__int128>(rate.Den) * kMicro + rate.Num - 1) / rate.Num);
  if (static_cast<__int128>(delay) * rate.Num < static_cast<__int128>(rate.Den) * kMicro)
    throw TJobError("the display time " + Seconds(delay) + " is shorter than one frame at " + rateText +
                    ": at least " + Seconds((shortest + 99) / 100 * 100));
  // A picture's frame and the next lie at most this many frames apart once
  // rounded to the rate; shown as whole seconds, rounded down.
  std::int64_t maxTicks = INT64_MAX;
  if (!flv) maxTicks = static_cast<std::int64_t>(static_cast<__int128>(kMpeg4MaxGapSeconds) * rate.Num / rate.Den);
  if (avi) maxTicks = std::min(maxTicks, kAviMaxSkippedFrames + 1);
  if (maxTicks == INT64_MAX) return;
  const std::int64_t longest = TicksToMicro(maxTicks, rate) / kMicro * kMicro;
  if (delay > longest)
    throw TJobError("the display time " + Seconds(delay) + " is too long: at most " + Seconds(longest) +
                    " per picture in " + container + (avi ? " at " + rateText : ""));
}

// "WIDTHxHEIGHT" in digits; anything else is left to the engine.
bool ParseSize(const std::string& text, std::int64_t* width, std::int64_t* height) {
  const QString size = QString::fromStdString(text).trimmed();
  const QStringList sides = size.split(QLatin1Char('x'));
  if (sides.size() != 2) return false;
  bool okWidth = false, okHeight = false;
  *width = sides[0].toLongLong(&okWidth);
  *height = sides[1].toLongLong(&okHeight);
  return okWidth && okHeight && *width > 0 && *height > 0;
}

void CheckFrameSize(const std::string& text, bool flv, const std::string& container) {
  std::int64_t width = 0, height = 0;
  if (!ParseSize(text, &width, &height)) return;
  const std::int64_t side = flv ? kFlvMaxSide : kMpeg4MaxSide;
  const std::string tooLarge = "the frame size " + text + " is too large: ";
  if (width > side || height > side)
    throw TJobError(tooLarge + "at most " + std::to_string(side) + "x" + std::to_string(side) + " in " + container);
  if (static_cast<__int128>(width + 128) * (height + 128) >= kMaxPaddedArea)
    throw TJobError(tooLarge + "(width + 128) x (height + 128) must stay below " + std::to_string(kMaxPaddedArea));
}

}  // namespace

void CheckJobLimits(const TJobSettings& settings, std::int64_t frameDelay, const std::string& outputFileName) {
  const std::string extension = UpperExtension(outputFileName);
  const std::string container = extension.empty() ? "this container" : extension;
  // The FLV item gets a video codec of its own; every other output MPEG-4.
  const bool flv = settings.ContainerIndex == kFlvContainer;
  const bool avi = extension == "AVI";
  CheckFrameSize(settings.FrameSizeText, flv, container);
  if (frameDelay > 0)
    CheckDisplayTime(frameDelay, ParseFrameRate(settings.FrameRateText), flv, avi, container,
                     settings.FrameRateText);
}

}  // namespace app
