#pragma once
// The yardstick of the conversion benchmark: a minimal picture-to-video
// pipeline written directly on the libraries. Each picture file is read and
// decoded at full size with libavcodec, scaled to the output size with
// swscale and encoded as one mpeg4 frame at the companion's fixed quantiser
// for the standard quality, then muxed; like the companion's video, the last
// picture comes once more at the end to hold it for its display time.
#include <string>
#include <vector>

namespace bench {

// Loads the libraries it needs, converts `count` pictures (the files taken
// in turn) of `displaySeconds` each to `output` (MP4) at width x height and
// 30 frames per second. Throws std::runtime_error on any failure.
void RunDirectPipeline(const std::vector<std::string>& files, int count, int width, int height,
                       double displaySeconds, const std::string& output);

}  // namespace bench
