#pragma once
// Video filters of the system's own. The filter library of 5.1 cannot take
// them, so the engine runs them itself on the pictures between two of the
// library's graphs wherever a chain names one (see engine/FilterChain.h).
// The list is consulted before the library's filters of the same name.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ffbind/FFHeaders.h"

namespace ffbind {

// What a link carries: picture size, pixel format, sample aspect ratio.
struct TVideoProps {
  int Width = 0;
  int Height = 0;
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  AVRational SampleAspect{0, 1};
};

// One filter in one chain. Used by one thread at a time.
class TOwnFilterInstance {
 public:
  virtual ~TOwnFilterInstance() = default;
  // Fixes the output from the input; the input's format is one of the
  // filter's accepted formats. Called once, before any Filter.
  virtual TVideoProps Configure(const TVideoProps& input) = 0;
  // Fills every plane of out (a writable picture of the configured output
  // size and format, carrying the input's properties) from in, a picture
  // of the configured input, and adjusts out's properties.
  virtual void Filter(const AVFrame& in, AVFrame& out) = 0;
};

struct TOwnFilter {
  const char* Name;
  // The formats it takes, ending with AV_PIX_FMT_NONE; the chain converts
  // any other one to the closest of them.
  const AVPixelFormat* PixelFormats;
  // A new instance for the argument text of the chain ("" for none), or
  // nullptr with the reason in error.
  std::unique_ptr<TOwnFilterInstance> (*Create)(const std::string& args, std::string& error);
};

// Lists the filter unless one of the same name is listed. Any thread.
void RegisterFilterIfAbsent(const TOwnFilter* filter);
// The listed filter of that exact name, else nullptr.
const TOwnFilter* FindOwnFilter(std::string_view name);
std::vector<const TOwnFilter*> OwnFilters();

}  // namespace ffbind
