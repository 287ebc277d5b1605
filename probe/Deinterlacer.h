#pragma once
// Deinterlaces decoded pictures one at a time, each on its own: the
// library's postprocessing filter with its line-blending deinterlacer
// (every second line filtered with -1 4 2 4 -1). No picture is held back,
// so a seek needs nothing flushed. The graph is built for the first
// picture and again when the format or size changes.
//
// Needs libavfilter loaded (the encoder's set of libraries; the decoder's
// own set does not load it). Not thread-safe; the libraries must still be
// loaded when it is destroyed or reset.
#include <string>

#include "ffbind/FFHeaders.h"
#include "ffbind/Owned.h"

namespace probe {

class TDeinterlacer {
 public:
  // The deinterlaced picture, valid until the next call or Reset; nullptr
  // with the library's reason in error when it cannot be had.
  const AVFrame* Run(const AVFrame* picture, std::string& error);
  // Frees the graph and the picture; forgets them when the libraries are
  // gone.
  void Reset();

 private:
  int Build(const AVFrame* picture);

  ffbind::TFilterGraph FGraph;
  AVFilterContext* FSource = nullptr;
  AVFilterContext* FSink = nullptr;
  int FFormat = -1;
  int FWidth = 0;
  int FHeight = 0;
  ffbind::TFrame FPicture;
};

}  // namespace probe
