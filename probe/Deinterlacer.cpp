/*
 * Deinterlaces one picture at a time through a three-filter graph: a buffer source, the pp filter
 * with options "fd", and a buffersink held to the picture's own pixel format. Run rebuilds the
 * graph on first use and whenever format, width or height change. It pushes the caller's picture
 * with its reference kept and pulls the result into FPicture. Any failure resets everything, so
 * the next call builds afresh.
 */
#include "probe/Deinterlacer.h"

#include "ffbind/AVFilterStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/FFLoad.h"
#include "platform/TextFormat.h"
#include "util/FFUtils.h"

namespace probe {

// Starts from Reset, so a failure at any step leaves FFormat at -1 and the next Run rebuilds. The
// format and size are recorded only after the graph is configured. Example: a 720x576 picture
// without aspect gives video_size=720x576:pix_fmt=<format>:time_base=1/1:pixel_aspect=0/1.
int TDeinterlacer::Build(const AVFrame* picture) {
  Reset();
  FGraph.reset(ff::avfilter_graph_alloc());
  if (!FGraph) return AVERROR(ENOMEM);
  AVFilterGraph* graph = FGraph.get();
  const AVRational sar = picture->sample_aspect_ratio.num ? picture->sample_aspect_ratio : AVRational{0, 1};
  const std::string args = platform::Format("video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=%d/%d",
                                            picture->width, picture->height, picture->format, sar.num, sar.den);
  AVFilterContext* deinterlace = nullptr;
  int ret = ff::avfilter_graph_create_filter(&FSource, ff::avfilter_get_by_name("buffer"), "picture", args.c_str(),
                                             nullptr, graph);
  if (ret >= 0) {
    const AVFilter* pp = ff::avfilter_get_by_name("pp");
    // Only reached after the buffer source was made; the half-built graph stays until the next
    // Reset or Build.
    if (!pp) return AVERROR_FILTER_NOT_FOUND;
    ret = ff::avfilter_graph_create_filter(&deinterlace, pp, "deinterlace", "fd", nullptr, graph);
  }
  if (ret >= 0)
    ret = ff::avfilter_graph_create_filter(&FSink, ff::avfilter_get_by_name("buffersink"), "deinterlaced", nullptr,
                                           nullptr, graph);
  // The picture keeps its format: the filter takes the planar YUV and grey
  // formats, others are converted there and back.
  const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(picture->format)};
  if (ret >= 0)
    ret = ff::av_opt_set_bin(FSink, "pix_fmts", reinterpret_cast<const std::uint8_t*>(formats), sizeof formats,
                             AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0) ret = ff::avfilter_link(FSource, 0, deinterlace, 0);
  if (ret >= 0) ret = ff::avfilter_link(deinterlace, 0, FSink, 0);
  if (ret >= 0) ret = ff::avfilter_graph_config(graph, nullptr);
  if (ret < 0) return ret;
  FFormat = picture->format;
  FWidth = picture->width;
  FHeight = picture->height;
  return 0;
}

// Checked on every call, since the decoder's own set of libraries does not load avfilter. FPicture
// is allocated once and unreferenced before each pull, so it holds only the newest output.
const AVFrame* TDeinterlacer::Run(const AVFrame* picture, std::string& error) {
  if (!ffbind::FFLoader.Loaded(ffbind::avFilter)) {
    error = "Library avfilter not loaded.";
    return nullptr;
  }
  int ret = 0;
  if (!FGraph || picture->format != FFormat || picture->width != FWidth || picture->height != FHeight)
    ret = Build(picture);
  if (ret >= 0 && !FPicture) {
    FPicture.reset(ff::av_frame_alloc());
    if (!FPicture) ret = AVERROR(ENOMEM);
  }
  if (ret >= 0) {
    ff::av_frame_unref(FPicture.get());
    // With AV_BUFFERSRC_FLAG_KEEP_REF the source takes its own reference to the picture.
    ret = ff::av_buffersrc_add_frame_flags(FSource, const_cast<AVFrame*>(picture), AV_BUFFERSRC_FLAG_KEEP_REF);
  }
  if (ret >= 0) ret = ff::av_buffersink_get_frame_flags(FSink, FPicture.get(), 0);
  if (ret < 0) {
    error = ffutil::ErrorText("deinterlace", ret);
    // A graph in an unknown state is built anew for the next picture.
    Reset();
    return nullptr;
  }
  return FPicture.get();
}

// The filter contexts belong to the graph and go with it, so only their pointers are cleared here.
void TDeinterlacer::Reset() {
  FSource = FSink = nullptr;
  FFormat = -1;
  FWidth = FHeight = 0;
  // Objects of libraries that are gone can only be forgotten.
  if (ff::avfilter_graph_free) FGraph.reset(); else (void)FGraph.release();
  if (ff::av_frame_free) FPicture.reset(); else (void)FPicture.release();
}

}  // namespace probe
