// Join mode: several inputs written one after another into one output.
// Every further input gets a group of output streams like the first one's,
// sharing its library streams and encoders; the loop reads one input at a
// time and switches to the next at its end.
#include <algorithm>
#include <cmath>

#include "engine/EngineText.h"
#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "util/FFUtils.h"

namespace engine {

int TCustomFFmpeg::PrepareJoin() {
  if (!FJoinMode) return 0;
  Fnb_output_streams_join = static_cast<std::int32_t>(Foutput_files[0].ctx->nb_streams);
  for (std::size_t a = 1; a < Finput_files.size(); ++a)
    if (!add_joined_group(static_cast<int>(a))) {
      ResetOptionsContext(&optctx, false);
      return -1;
    }
  std::int64_t total = 0;
  for (const TInputFile& f : Finput_files)
    if (f.ctx->duration != AV_NOPTS_VALUE && f.ctx->duration > 0) total += f.ctx->duration;
  FOutputDuration = total ? total : -1;
  ResetOptionsContext(&optctx, false);
  return 0;
}

std::unique_ptr<TOutputStream> TCustomFFmpeg::joined_copy(const TOutputStream& s, int group) {
  auto c = std::make_unique<TOutputStream>();
  c->file_index = s.file_index;
  c->index = s.index;
  c->st = s.st;
  c->enc = s.enc;
  c->enc_ctx = s.enc_ctx;
  c->max_frames = s.max_frames;
  c->frame_rate = s.frame_rate;
  c->force_fps = s.force_fps;
  c->top_field_first = s.top_field_first;
  c->frame_aspect_ratio = s.frame_aspect_ratio;
  c->forced_kf_pts = s.forced_kf_pts;
  c->audio_channels_map = s.audio_channels_map;
  c->audio_channels_mapped = s.audio_channels_mapped;
  c->rematrix_volume = s.rematrix_volume;
  c->avfilter = s.avfilter;
  c->sws_flags = s.sws_flags;
  c->stream_copy = s.stream_copy;
  c->attachment_filename = s.attachment_filename;
  c->copy_initial_nonkeyframes = s.copy_initial_nonkeyframes;
  c->join_group = group;
  // Each group filters its own packets.
  for (const TBSFContext& b : s.bitstream_filters) {
    AVBSFContext* bsf = nullptr;
    if (ff::av_bsf_alloc(b->filter, &bsf) < 0) FatalError("Unknown bitstream filter \"%s\"", b->filter->name);
    c->bitstream_filters.emplace_back(bsf);
  }
  return c;
}

// Input a's streams go, by the options of the output, to the first stream
// of the group with their media type that has no source yet; a stream of
// a type the output lacks stays out, and a group stream no input stream
// fits gets nothing while input a is read.
bool TCustomFFmpeg::add_joined_group(int a) {
  const std::size_t first = Foutput_streams.size();
  for (std::int32_t k = 0; k < Fnb_output_streams_join; ++k)
    Foutput_streams.push_back(joined_copy(*Foutput_streams[k], a));
  std::vector<TStreamPick> picks;
  if (!pick_output_streams(&optctx, Foutput_files[0].ctx->oformat, a, picks)) {
    Foutput_streams.resize(first);
    return false;
  }
  for (const TStreamPick& pick : picks)
    for (std::size_t i = first; i < Foutput_streams.size(); ++i) {
      TOutputStream* ost = Foutput_streams[i].get();
      if (ost->source_index < 0 && ost->attachment_filename.empty() && ost->st->codecpar->codec_type == pick.type) {
        take_source(ost, pick);
        break;
      }
    }
  return true;
}

// A joined stream turns its input into what the first group's encoder
// already takes; that encoder keeps the settings the first input gave it.
int TCustomFFmpeg::setup_joined_stream(TOutputStream* ost, TInputStream* ist) {
  const TOutputStream* first = Foutput_streams[ost->index].get();
  if (ost->stream_copy) {
    if (const char* conflict = stream_copy_conflict(ist->st->codecpar->codec_type)) {
      FLastErrMsg = conflict;
      Log(fflog::llError, FLastErrMsg);
      return AVERROR(EINVAL);
    }
    return init_bitstream_filters(ost);
  }
  ost->frame_rate = first->frame_rate;
  return setup_encoder(ost, ist);
}

std::pair<std::size_t, std::size_t> TCustomFFmpeg::join_group_range(int group) const {
  const std::size_t size = static_cast<std::size_t>(Fnb_output_streams_join);
  return {group * size, std::min(Foutput_streams.size(), (group + 1) * size)};
}

void TCustomFFmpeg::join_switch() {
  const int j = Fjoin_index;
  for (auto& ist : Finput_streams)
    if (ist->file_index == j && ist->decoding_needed && !ist->decoder_flushed) {
      decode_packet(ist.get(), nullptr);
      ff::avcodec_flush_buffers(ist->dec.get());
    }
  const auto [first, last] = join_group_range(j);
  finish_output_streams(first, last);
  reopen_join_encoders();

  // The next group goes on where this one ended.
  double position = 0;
  for (std::size_t i = first; i < last; ++i) {
    TOutputStream* prev = Foutput_streams[i].get();
    TOutputStream* next = Foutput_streams[i + Fnb_output_streams_join].get();
    next->sync_opts = prev->sync_opts;
    next->frame_number = prev->frame_number;
    next->last_dts = prev->last_dts;
    next->cur_pts = prev->cur_pts;
    if (next->sync_ist && prev->sync_ist) next->sync_ist->pts = prev->sync_ist->pts;
    position = std::max(position, static_cast<double>(prev->cur_pts) * av_q2d(prev->st->time_base));
    prev->not_show_fps = 1;
  }
  Finput_files[j + 1].ts_offset += std::llround(position * AV_TIME_BASE);
  Fjoin_index = j + 1;
}

// The encoders start afresh for the next input: the same codec, the same
// options.
void TCustomFFmpeg::reopen_join_encoders() {
  for (std::int32_t k = 0; k < Fnb_output_streams_join; ++k) {
    TOutputStream* ost = Foutput_streams[k].get();
    if (!ost->encoding_needed) continue;
    AVCodecContext* enc = ost->enc_ctx.get();
    // Closing frees the settings kept as option values: the channel layout.
    AVChannelLayout layout{};
    if (ff::av_channel_layout_copy(&layout, &enc->ch_layout) < 0) FatalError("Out of memory");
    ff::avcodec_close(enc);
    FEncoderList.Remove(ost);
    ff::av_channel_layout_uninit(&enc->ch_layout);
    enc->ch_layout = layout;
    enc->codec_id = ost->codec_id_join;
    {
      TDictionaryRef join(ost->opts_join);
      ff::av_dict_copy(&join, ost->opts.get(), 0);
    }
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVRational sar = ost->st->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0)
        ff::av_reduce(&enc->sample_aspect_ratio.num, &enc->sample_aspect_ratio.den, sar.num, sar.den, 255);
    }
    {
      TDictionaryRef opts(ost->opts);
      if (ff::avcodec_open2(enc, ost->enc, &opts) < 0)
        FatalError(
            "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as "
            "bit_rate, rate, width or height. Please check error log message(reported by FFLogger) to find out more "
            "detail information.",
            ost->file_index, ost->index, ffutil::MediaTypeName(enc->codec_type).c_str());
    }
    FEncoderList.Add(ost);
    ost->opts = std::move(ost->opts_join);
  }
}

}  // namespace engine
