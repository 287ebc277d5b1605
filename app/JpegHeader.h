#pragma once
// The segments of a JPEG file before its picture data (markers with their
// payloads), found without decoding anything and without reading the
// payloads they skip: some files carry megabytes of metadata before the
// frame header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace app {

// The `count` bytes at `offset`, or fewer (none) past the end of the data.
using TJpegRead = std::function<std::span<const std::uint8_t>(std::size_t offset, std::size_t count)>;
// Called for each header segment with its marker and where its payload
// lies; true ends the walk.
using TJpegSegmentVisitor = std::function<bool(std::uint8_t marker, std::size_t payloadAt, std::size_t payloadSize)>;

// Walks the segments from the start of the data to its first scan,
// stopping early when `visit` says so, at a malformed segment, or at the
// end of the data. Reads only the four bytes heading each segment.
void VisitJpegHeader(const TJpegRead& read, const TJpegSegmentVisitor& visit);

// The bytes a decoder holds for all the coefficients of a progressive JPEG
// (64 two-byte values per 8x8 block of each component) until its last
// scan, from the frame header; 0 for a sequential JPEG, which is decoded
// row by row, and for anything that is no JPEG.
std::size_t ProgressiveCoefficientBytes(const TJpegRead& read);

}  // namespace app
