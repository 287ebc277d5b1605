#pragma once
// How long a sound track lasts, for "fit to music": the display time is the
// track's length shared out over the pictures.
#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

// The track's length in microseconds, as the media probe reads it (the
// container's duration, else its first audio stream's). The libraries must
// be loaded. Throws TJobError when the file cannot be opened or tells no
// length.
std::int64_t AudioDuration(const std::string& path);

// Microseconds per picture so that `pictures` pictures last at least
// `duration` (rounded up, so the song is never cut; at most `pictures`
// microseconds longer). Throws TJobError for no pictures or no length.
std::int64_t DisplayTimeForAudio(std::int64_t duration, std::size_t pictures);

}  // namespace app
