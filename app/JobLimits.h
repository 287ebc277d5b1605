#pragma once
// What the chosen frame rate, container and video codec can carry, checked
// before a run starts so that the user learns the limit instead of a run
// that fails halfway with "Video encoding failed".
#include <cstdint>
#include <string>

#include "app/JobBuilder.h"

namespace app {

// Throws TJobError naming the value and the limit when the display time
// per picture (microseconds, 0: none) is shorter than one frame at the
// rate or longer than the video codec or the container can space two
// frames, or when the frame size is larger than they take. The container
// is taken from the output file's extension.
void CheckJobLimits(const TJobSettings& settings, std::int64_t frameDelay, const std::string& outputFileName);

}  // namespace app
