#include "app/JpegHeader.h"

#include <algorithm>

namespace app {

void VisitJpegHeader(const TJpegRead& read, const TJpegSegmentVisitor& visit) {
  const std::span<const std::uint8_t> start = read(0, 2);
  if (start.size() < 2 || start[0] != 0xFF || start[1] != 0xD8) return;
  std::size_t at = 2;
  for (;;) {
    const std::span<const std::uint8_t> head = read(at, 4);
    if (head.size() < 4 || head[0] != 0xFF) return;
    const std::uint8_t marker = head[1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    // The picture data begins at start-of-scan.
    if (marker == 0xDA || marker == 0xD9) return;
    const std::size_t length = std::size_t(head[2]) << 8 | head[3];
    if (length < 2) return;
    if (visit(marker, at + 4, length - 2)) return;
    at += 2 + length;
  }
}

namespace {

// Blocks of all components at their sampling, from a frame header's payload.
std::size_t BlockCount(std::span<const std::uint8_t> frame) {
  if (frame.size() < 6) return 0;
  const std::size_t height = std::size_t(frame[1]) << 8 | frame[2];
  const std::size_t width = std::size_t(frame[3]) << 8 | frame[4];
  const std::size_t components = frame[5];
  if (frame.size() < 6 + 3 * components) return 0;
  int maxH = 1, maxV = 1;
  for (std::size_t c = 0; c < components; ++c) {
    maxH = std::max(maxH, frame[7 + 3 * c] >> 4);
    maxV = std::max(maxV, frame[7 + 3 * c] & 0x0F);
  }
  const auto blocks = [](std::size_t pixels, int factor, int maxFactor) {
    const std::size_t samples = (pixels * factor + maxFactor - 1) / maxFactor;
    return (samples + 7) / 8;
  };
  std::size_t count = 0;
  for (std::size_t c = 0; c < components; ++c) {
    const int h = frame[7 + 3 * c] >> 4, v = frame[7 + 3 * c] & 0x0F;
    count += blocks(width, h, maxH) * blocks(height, v, maxV);
  }
  return count;
}

}  // namespace

std::size_t ProgressiveCoefficientBytes(const TJpegRead& read) {
  std::size_t bytes = 0;
  VisitJpegHeader(read, [&](std::uint8_t marker, std::size_t at, std::size_t size) {
    // Frame markers: 0xC0 to 0xCF but for the table markers 0xC4, 0xC8 and
    // 0xCC; the progressive ones are 0xC2, 0xC6, 0xCA and 0xCE.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) return false;
    if ((marker & 0x03) == 0x02) bytes = BlockCount(read(at, size)) * 64 * 2;
    return true;
  });
  return bytes;
}

}  // namespace app
