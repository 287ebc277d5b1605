/*
 * Measures a sound track through the media probe and shares its length out over the pictures for
 * fit to music, reporting every failure as TJobError.
 */
#include "app/AudioDuration.h"

#include "app/JobBuilder.h"
#include "probe/FFDecode.h"

namespace app {

std::int64_t AudioDuration(const std::string& path) {
  probe::TFFDecoder decoder;
  decoder.TriggerEventInMainThread = false;
  if (!decoder.LoadFile(path))
    throw TJobError("cannot open the sound track \"" + path + "\": " + decoder.LastErrMsg());
  std::int64_t duration = decoder.FileStreamInfo().Duration;
  if (duration <= 0 && decoder.AudioStreamCount() > 0) duration = decoder.FirstAudioStreamInfo().DurationScaled;
  if (decoder.AudioStreamCount() <= 0 || duration <= 0)
    throw TJobError("cannot tell how long the sound track \"" + path + "\" lasts");
  return duration;
}

std::int64_t DisplayTimeForAudio(std::int64_t duration, std::size_t pictures) {
  if (pictures == 0) throw TJobError("no pictures to fit to the sound track");
  if (duration <= 0) throw TJobError("the sound track has no length");
  // Both checks come first, so the division below never sees a zero count.
  const auto count = static_cast<std::int64_t>(pictures);
  // Ceiling division: 10,000,001 microseconds over 3 pictures gives 3,333,334 each.
  return (duration + count - 1) / count;
}

}  // namespace app
