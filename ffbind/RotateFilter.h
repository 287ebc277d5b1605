#pragma once
// The "rotate" video filter: turns a planar YUV picture clockwise by a
// whole number of degrees into the bounding box of the turned picture,
// nearest source pixel, black (16, 128, 128) where no source pixel falls.
//
// Argument: none or empty for 45 degrees, else a decimal integer with an
// optional sign ("90", "-30", "400"); anything else is refused with a text
// naming the argument. The sample aspect ratio's terms are exchanged.
#include "ffbind/OwnFilters.h"

namespace ffbind {

extern const TOwnFilter kRotateFilter;

// Lists the filter (after each load of avfilter); a second call changes
// nothing.
void RegisterRotateFilter();

}  // namespace ffbind
