#pragma once
// Loads one picture of the list, upright and at the size it is needed, for
// the window and the companion alike. A name ending in ".bmp" (any case)
// is read as a BMP file, every other name as a JPEG file; content of
// another format fails instead of being guessed.
//
// Threads: any thread; calls share no state; nothing is handed to the
// toolkit's thread pool. Needs avcodec, avutil and swscale loaded (JPEG
// files need the latter two when the decoder's own reduction does not hit
// the size exactly).
#include <QImage>
#include <cstddef>
#include <string>

#include "app/SlideshowRenderer.h"

namespace app {

// The reason given for a picture that cannot be decoded for lack of memory.
inline constexpr char kNoMemoryText[] = "there is not enough memory to decode it";

// The picture, turned by its camera's orientation mark and decoded at
// sizeFor(its upright size). Throws std::runtime_error
// "Cannot load picture \"<path>\": <reason>", one line that says which
// format was expected, what is damaged, or kNoMemoryText.
QImage LoadPicture(const std::string& path, const TDecodeSizeRule& sizeFor);

// The memory decoding the picture holds for the whole photo at once (a
// progressive JPEG keeps all its coefficients until its last scan), told
// from the file's header without decoding; 0 when decoding goes row by row
// or the file cannot be read.
std::size_t WholePhotoBytes(const std::string& path);

// Text from the last dot of the file name on ("" when it has none).
std::string ExtractFileExt(const std::string& path);

}  // namespace app
