// The start of a picture stream in an ASF file. One widespread ASF reader
// (GStreamer's) takes a stream whose first stamp is 0 and whose next comes
// more than a second later for a damaged start: it drops the 0 and moves
// the whole file back by the second stamp, so a slideshow's pictures would
// show one display time early there. Another stamp within the second,
// the first picture once more a tick after it, keeps that reader on the
// real times; every reader shows the same picture meanwhile and the
// video's length stays as it was.
#include <cstring>

#include "engine/FFmpeg.h"
#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "util/FFUtils.h"

namespace engine {
namespace {

bool AsfVideo(const AVFormatContext* s, const TOutputStream* ost) {
  return ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && std::strncmp(s->oformat->name, "asf", 3) == 0;
}

bool AfterOneSecond(std::int64_t ts, AVRational tb) {
  return ts != AV_NOPTS_VALUE && ff::av_compare_ts(ts, tb, 1, AVRational{1, 1}) > 0;
}

}  // namespace

void TCustomFFmpeg::repeat_lone_start(AVFormatContext* s, const AVPacket* pkt, TOutputStream* ost) {
  if (ost->start_checked) return;
  if (!ost->start_packet) {
    // Only a key frame at or before 0 can be shown twice and would be
    // misread.
    const std::int64_t first = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (!AsfVideo(s, ost) || first == AV_NOPTS_VALUE || first > 0 || !(pkt->flags & AV_PKT_FLAG_KEY)) {
      ost->start_checked = true;
      return;
    }
    ost->start_packet.reset(ff::av_packet_alloc());
    if (!ost->start_packet || ff::av_packet_ref(ost->start_packet.get(), pkt) < 0) FatalError("Out of memory");
    return;
  }
  ost->start_checked = true;
  TPacket again = std::move(ost->start_packet);
  const AVRational tb = ost->st->time_base;
  if (!AfterOneSecond(pkt->pts, tb) || !AfterOneSecond(pkt->dts, tb)) return;
  again->pts = again->dts = 1;
  const int ret = ff::av_interleaved_write_frame(s, again.get());
  if (ret < 0) FatalError(ffutil::ErrorText("av_interleaved_write_frame()", ret));
}

}  // namespace engine
