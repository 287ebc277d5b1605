// The filter graph of one encoded video stream: buffer source with
// microsecond time stamps, scaling to the encoder's size, the -vf chain,
// and a sink that hands out the encoder's pixel format. Where the chain
// names one of the system's own filters, the graph ends in a sink before
// it and the rest of the chain is a graph of its own behind it.
#include <span>

#include "engine/EngineText.h"
#include "engine/FFmpeg.h"
#include "engine/FilterChain.h"
#include "ffbind/AVFilterStubs.h"
#include "ffbind/AVUtilStubs.h"

namespace engine {
namespace {

struct TInOutFree {
  void operator()(AVFilterInOut* p) const { ff::avfilter_inout_free(&p); }
};
using TInOut = std::unique_ptr<AVFilterInOut, TInOutFree>;

TInOut OpenPad(const char* name, AVFilterContext* ctx) {
  TInOut io(ff::avfilter_inout_alloc());
  if (io) {
    io->name = ff::av_strdup(name);
    io->filter_ctx = ctx;
    io->pad_idx = 0;
    io->next = nullptr;
  }
  return io;
}

// A new graph whose automatic conversions use the stream's scaler flags.
int NewGraph(TFilterGraph& graph, unsigned sws_flags) {
  graph.reset(ff::avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  ff::av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = ff::av_strdup(Format("flags=0x%X", sws_flags).c_str());
  return graph->scale_sws_opts ? 0 : AVERROR(ENOMEM);
}

// A buffer source taking pictures of the given kind; frame_rate {0, x}
// when unknown.
int CreateSource(AVFilterGraph* graph, const char* name, const ffbind::TVideoProps& props, AVRational time_base,
                 AVRational frame_rate, AVFilterContext** source) {
  AVRational sar = props.SampleAspect;
  if (!sar.num || !sar.den) sar = AVRational{0, 1};
  std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", props.Width,
                            props.Height, props.Format, time_base.num, time_base.den, sar.num, sar.den);
  // Filters that make pictures of their own (padding, rate changes) time
  // them by the input's rate.
  if (frame_rate.num > 0 && frame_rate.den > 0) args += Format(":frame_rate=%d/%d", frame_rate.num, frame_rate.den);
  return ff::avfilter_graph_create_filter(source, ff::avfilter_get_by_name("buffer"), name, args.c_str(), nullptr,
                                          graph);
}

int CreateSink(AVFilterGraph* graph, const char* name, std::span<const AVPixelFormat> formats, AVFilterContext** sink) {
  int ret = ff::avfilter_graph_create_filter(sink, ff::avfilter_get_by_name("buffersink"), name, nullptr, nullptr,
                                             graph);
  if (ret < 0) return ret;
  return ff::av_opt_set_bin(*sink, "pix_fmts", reinterpret_cast<const std::uint8_t*>(formats.data()),
                            static_cast<int>(formats.size_bytes()), AV_OPT_SEARCH_CHILDREN);
}

// The piece of the user's chain between last and sink; an empty piece
// links them directly.
int LinkPiece(AVFilterGraph* graph, AVFilterContext* last, const std::string& piece, AVFilterContext* sink) {
  if (piece.empty()) return ff::avfilter_link(last, 0, sink, 0);
  TInOut outputs = OpenPad("in", last);
  TInOut inputs = OpenPad("out", sink);
  if (!outputs || !inputs) return AVERROR(ENOMEM);
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* out = outputs.release();
  const int ret = ff::avfilter_graph_parse_ptr(graph, piece.c_str(), &in, &out, nullptr);
  ff::avfilter_inout_free(&in);
  ff::avfilter_inout_free(&out);
  return ret;
}

std::span<const AVPixelFormat> FormatList(const AVPixelFormat* formats) {
  std::size_t n = 0;
  while (formats[n] != AV_PIX_FMT_NONE) ++n;
  return {formats, n};
}

}  // namespace

int TCustomFFmpeg::setup_video_filters(TInputStream* ist, TOutputStream* ost) {
  AVCodecContext* codec = ost->enc_ctx.get();
  const AVCodecContext* icodec = ist->dec.get();
  const unsigned flags = static_cast<unsigned>(ost->sws_flags);

  TSplitChain chain;
  if (!SplitChain(ost->avfilter, chain, FLastErrMsg)) return AVERROR(EINVAL);
  ost->avfilter.clear();
  ost->own_filters.clear();
  for (const TOwnFilterUse& use : chain.Filters) {
    TOwnFilterStage stage;
    stage.filter = use.Filter->Create(use.Args, FLastErrMsg);
    if (!stage.filter) return AVERROR(EINVAL);
    ost->own_filters.push_back(std::move(stage));
  }

  int ret = NewGraph(ost->graph, flags);
  if (ret < 0) return ret;
  AVFilterGraph* graph = ost->graph.get();

  const AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : icodec->sample_aspect_ratio;
  ret = CreateSource(graph, "src", {icodec->width, icodec->height, icodec->pix_fmt, sar}, AV_TIME_BASE_Q,
                     icodec->framerate, &ost->input_video_filter);
  if (ret < 0) return ret;

  AVFilterContext* last = ost->input_video_filter;
  // -deinterlace: the library deinterlaces through its filter, ahead of
  // everything else.
  if (Fdo_deinterlace) {
    AVFilterContext* yadif = nullptr;
    ret = ff::avfilter_graph_create_filter(&yadif, ff::avfilter_get_by_name("yadif"), "deinterlace", nullptr, nullptr,
                                           graph);
    if (ret < 0) return ret;
    if ((ret = ff::avfilter_link(last, 0, yadif, 0)) < 0) return ret;
    last = yadif;
  }
  if (codec->width != icodec->width || codec->height != icodec->height) {
    AVFilterContext* scale = nullptr;
    const std::string args = Format("%d:%d:flags=0x%X", codec->width, codec->height, flags);
    ret = ff::avfilter_graph_create_filter(&scale, ff::avfilter_get_by_name("scale"), nullptr, args.c_str(), nullptr,
                                           graph);
    if (ret < 0) return ret;
    ret = ff::avfilter_link(last, 0, scale, 0);
    if (ret < 0) return ret;
    last = scale;
  }

  // Each own filter: the chain so far ends in a sink of the formats the
  // filter takes; once that graph is configured, the filter knows its
  // input and the next graph starts with a source of its output.
  for (std::size_t k = 0; k < ost->own_filters.size(); ++k) {
    TOwnFilterStage& stage = ost->own_filters[k];
    if ((ret = CreateSink(graph, "own_filter_in", FormatList(chain.Filters[k].Filter->PixelFormats), &stage.sink)) < 0 ||
        (ret = LinkPiece(graph, last, chain.Pieces[k], stage.sink)) < 0 ||
        (ret = ff::avfilter_graph_config(graph, nullptr)) < 0)
      return ret;
    const ffbind::TVideoProps input{ff::av_buffersink_get_w(stage.sink), ff::av_buffersink_get_h(stage.sink),
                                    static_cast<AVPixelFormat>(ff::av_buffersink_get_format(stage.sink)),
                                    ff::av_buffersink_get_sample_aspect_ratio(stage.sink)};
    stage.output = stage.filter->Configure(input);
    if ((ret = NewGraph(stage.graph, flags)) < 0) return ret;
    graph = stage.graph.get();
    ret = CreateSource(graph, "own_filter_out", stage.output, ff::av_buffersink_get_time_base(stage.sink),
                       ff::av_buffersink_get_frame_rate(stage.sink), &stage.source);
    if (ret < 0) return ret;
    last = stage.source;
  }

  const AVPixelFormat encoder_format[] = {codec->pix_fmt};
  if ((ret = CreateSink(graph, "out", encoder_format, &ost->output_video_filter)) < 0 ||
      (ret = LinkPiece(graph, last, chain.Pieces.back(), ost->output_video_filter)) < 0 ||
      (ret = ff::avfilter_graph_config(graph, nullptr)) < 0)
    return ret;

  const int width = ff::av_buffersink_get_w(ost->output_video_filter);
  const int height = ff::av_buffersink_get_h(ost->output_video_filter);
  if (ost->join_group) {
    // A joined input feeds the encoder the first input opened.
    if (width == codec->width && height == codec->height) return 0;
    FLastErrMsg = Format("Joined input #%d gives pictures of %dx%d to an output of %dx%d", ist->file_index, width,
                         height, codec->width, codec->height);
    return AVERROR(EINVAL);
  }
  codec->width = width;
  codec->height = height;
  if (ost->frame_aspect_ratio != 0) {
    codec->sample_aspect_ratio =
        ff::av_d2q(static_cast<double>(ost->frame_aspect_ratio) * codec->height / codec->width, 255);
  } else {
    codec->sample_aspect_ratio = ff::av_buffersink_get_sample_aspect_ratio(ost->output_video_filter);
  }
  ost->st->sample_aspect_ratio = codec->sample_aspect_ratio;
  return 0;
}

void TCustomFFmpeg::run_own_filters(TOutputStream* ost) {
  for (TOwnFilterStage& stage : ost->own_filters) {
    if (!stage.picture) stage.picture = NewFrame();
    if (!stage.filtered) stage.filtered = NewFrame();
    AVFrame* picture = stage.picture.get();
    AVFrame* filtered = stage.filtered.get();
    for (;;) {
      ff::av_frame_unref(picture);
      const int ret = ff::av_buffersink_get_frame_flags(stage.sink, picture, 0);
      if (ret == AVERROR(EAGAIN)) break;
      if (ret == AVERROR_EOF) {
        if (!stage.ended && ff::av_buffersrc_add_frame_flags(stage.source, nullptr, 0) < 0)
          FatalError("Failed to inject frame into filter network");
        stage.ended = true;
        break;
      }
      if (ret < 0) {
        Log(fflog::llWarning, "AV Filter told us it has a frame available but failed to output one");
        break;
      }
      ff::av_frame_unref(filtered);
      filtered->width = stage.output.Width;
      filtered->height = stage.output.Height;
      filtered->format = stage.output.Format;
      if (ff::av_frame_get_buffer(filtered, 0) < 0 || ff::av_frame_copy_props(filtered, picture) < 0)
        FatalError("Out of memory in the video filters");
      stage.filter->Filter(*picture, *filtered);
      // The source takes the picture's buffers, whatever the result.
      if (ff::av_buffersrc_add_frame_flags(stage.source, filtered, 0) < 0)
        FatalError("Failed to inject frame into filter network");
    }
    ff::av_frame_unref(picture);
  }
}

}  // namespace engine
