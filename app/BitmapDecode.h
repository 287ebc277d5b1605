#pragma once
// BMP files through the libraries' BMP decoder, which takes every header
// generation (12 to 124 bytes), every depth from 1 to 32 bits, run-length
// and bit-field layouts and top-down rows; the toolkit's own reader refuses
// several of them. The decoded picture is scaled to the size it is needed
// at in the same pass that converts its pixels.
//
// Needs avcodec, avutil and swscale loaded. Safe to call from several
// threads at once: every call has its own decoder and scaler.
#include <QImage>
#include <cstdint>
#include <span>

#include "app/SlideshowRenderer.h"

namespace app {

// The picture of a whole BMP file at sizeFor(its size). Throws
// std::runtime_error with the reason (not a BMP picture, or damaged)
// when it cannot be decoded.
QImage DecodeBitmap(std::span<const std::uint8_t> file, const TDecodeSizeRule& sizeFor);

}  // namespace app
