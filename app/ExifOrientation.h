#pragma once
// The orientation mark a camera or editor leaves in a JPEG file's EXIF
// block. Writers disagree on the mark's integer type (most write a SHORT,
// some a LONG, SLONG or BYTE); every viewer honours all of them, so every
// integer type is read here.
#include "app/JpegHeader.h"

namespace app {

// 1 (upright) to 8 as EXIF numbers them, or 0 when the file carries no
// usable mark. Reads through `read` only the heads of the segments before
// the picture data and the EXIF block.
int ExifOrientation(const TJpegRead& read);

}  // namespace app
