// The readable description of the open input: file, format, size,
// metadata, duration, chapters, programs and one line per stream.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "ffbind/AVCodecStubs.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/Owned.h"
#include "probe/FFDecode.h"
#include "probe/FileSize.h"
#include "platform/TextFormat.h"
#include "probe/InfoTexts.h"
#include "util/FFUtils.h"

namespace probe {
namespace {

using platform::Format;

using ffbind::TCodecContext;

using TLines = std::vector<std::string>;

// Adds a "Metadata:" header at the given indent and one line per entry beneath it, two spaces
// further in. A null dictionary adds nothing, and so does one whose only entry is "language"; when
// other entries exist, the language entry is still skipped. A dictionary with no entries at all
// still gets the header alone.
void AddMetadata(TLines& lines, const AVDictionary* dict, const char* indent) {
  if (!dict) return;
  const bool languageOnly =
      ff::av_dict_count(dict) == 1 && ff::av_dict_get(dict, "language", nullptr, 0);
  if (languageOnly) return;
  lines.push_back(std::string(indent) + "Metadata:");
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (std::string_view(e->key) == "language") continue;
    // Values are cut to 255 characters, and carriage returns become spaces, so an entry cannot
    // split the "\r\n"-joined text into extra lines.
    std::string value = std::string(e->value ? e->value : "").substr(0, 255);
    for (char& c : value)
      if (c == '\r') c = ' ';
    lines.push_back(Format("%s  %-16s: %s", indent, e->key, value.c_str()));
  }
}

// Bit rate is in bits per second and is divided down with truncation, so 1499999 gives "1499
// kb/s"; zero or negative gives "N/A". The start is added only when the container knows it.
std::string DurationLine(const AVFormatContext* ic) {
  std::string line = "Duration: " + ffutil::DurationText(ic->duration);
  if (ic->start_time != kNoTime) line += ", start: " + StartText(ic->start_time);
  line += ", bitrate: ";
  line += ic->bit_rate > 0 ? Format("%" PRId64 " kb/s", ic->bit_rate / 1000) : std::string("N/A");
  return line;
}

std::string CodecDescription(AVCodecContext* avctx) {
  char buf[256] = "";
  // A null context, from a failed allocation or parameter copy, leaves the description empty.
  // Longer descriptions are cut to fit the 256-byte buffer.
  if (avctx) ff::avcodec_string(buf, sizeof buf, avctx, 0);
  return buf;
}

std::string StreamLine(const AVFormatContext* ic, int i) {
  const AVStream* st = ic->streams[i];
  const AVCodecParameters* par = st->codecpar;
  // The description of a stream is written from a codec context; streams
  // keep only their parameters, so one is made for the occasion.
  TCodecContext avctx(ff::avcodec_alloc_context3(nullptr));
  if (avctx && ff::avcodec_parameters_to_context(avctx.get(), par) < 0) avctx.reset();

  // Built up as e.g. "  Stream #0[0x100](eng), 1/90000: <codec>". The id appears only for formats
  // flagged AVFMT_SHOW_IDS, and the language only when the stream has one.
  std::string line = Format("  Stream #%d", i);
  if (ic->iformat && (ic->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", static_cast<unsigned>(st->id));
  if (const AVDictionaryEntry* lang = ff::av_dict_get(st->metadata, "language", nullptr, 0))
    line += Format("(%s)", lang->value);
  // The time base is shown reduced: 2/180000 has gcd 2 and prints as 1/90000. The gcd is 0 only
  // for 0/0, and 1 is used then to avoid dividing by zero.
  int g = static_cast<int>(ff::av_gcd(st->time_base.num, st->time_base.den));
  if (g == 0) g = 1;
  line += Format(", %d/%d", st->time_base.num / g, st->time_base.den / g);
  line += ": " + CodecDescription(avctx.get());

  // Shown only when the stream's sample aspect ratio is set and differs from the codec's. The
  // display ratio is width×SAR num : height×SAR den, reduced with terms of at most 1024×1024:
  // 720×576 at 16:15 gives 11520:8640, that is 4:3.
  if (st->sample_aspect_ratio.num != 0 && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    int dn = 0, dd = 0;
    ff::av_reduce(&dn, &dd, static_cast<std::int64_t>(par->width) * st->sample_aspect_ratio.num,
                  static_cast<std::int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    line += Format(", SAR %d:%d DAR %d:%d", st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, dn, dd);
  }

  // A rate is skipped when its numerator or denominator is zero. A stream time base of 1/90000
  // inverts to 90000 and prints as ", 90k tbn".
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const auto addRate = [&line](AVRational r, const char* unit) {
      if (r.num != 0 && r.den != 0) line += RateText(av_q2d(r), unit);
    };
    addRate(st->avg_frame_rate, "fps");
    addRate(st->r_frame_rate, "tbr");
    addRate(av_inv_q(st->time_base), "tbn");
    // Codec parameters carry no time base; the stream's probing codec has it.
    addRate(av_inv_q(ff::av_stream_get_codec_timebase(st)), "tbc");
  }

  static const struct {
    int Flag;
    const char* Text;
  } kDispositions[] = {
      {AV_DISPOSITION_DEFAULT, " (default)"},
      {AV_DISPOSITION_DUB, " (dub)"},
      {AV_DISPOSITION_ORIGINAL, " (original)"},
      {AV_DISPOSITION_COMMENT, " (comment)"},
      {AV_DISPOSITION_LYRICS, " (lyrics)"},
      {AV_DISPOSITION_KARAOKE, " (karaoke)"},
      {AV_DISPOSITION_FORCED, " (forced)"},
      {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
      {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
      {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
  };
  for (const auto& d : kDispositions)
    if (st->disposition & d.Flag) line += d.Text;

  if (st->start_time != kNoTime) {
    // The start is moved from stream ticks to the microseconds StartText expects: 90000 ticks at
    // 1/90000 become 1000000, printed as "1.000000".
    const std::int64_t us = ff::av_rescale_q(st->start_time, st->time_base, AVRational{1, AV_TIME_BASE});
    line += ", start: " + StartText(us);
  }
  if (st->duration != kNoTime) line += ", duration: " + ffutil::TimeText(st->time_base, st->duration);
  return line;
}

// Marking the stream shown keeps the closing loop of FileInfoText from listing it again. A stream
// named by two programs is still listed under each.
void AddStream(TLines& lines, const AVFormatContext* ic, int i, std::vector<bool>& shown) {
  lines.push_back(StreamLine(ic, i));
  AddMetadata(lines, ic->streams[i]->metadata, "  ");
  shown[i] = true;
}

}  // namespace

// Units step by 1024, and a unit is used only when the size is strictly above it: 1024 prints as
// "1024 Byte", 1536 as "1.50 KB".
std::string ByteSizeText(std::int64_t size) {
  if (size > 1073741824) return Format("%.2f GB", size / 1073741824.0);
  if (size > 1048576) return Format("%.2f MB", size / 1048576.0);
  if (size > 1024) return Format("%.2f KB", size / 1024.0);
  return Format("%" PRId64 " Byte", size);
}

// Seconds, then six digits of microseconds: 1500000 gives "1.500000". The unknown time gives an
// empty string.
std::string StartText(std::int64_t microseconds) {
  if (microseconds == kNoTime) return "";
  return Format("%" PRId64 ".%.6" PRId64, microseconds / 1000000, static_cast<std::int64_t>(std::llabs(microseconds % 1000000)));
}

// The rate is rounded to hundredths to pick a form: 29.97 keeps two decimals, 25 prints as "25",
// and a whole multiple of 1000 such as 90000 prints as "90k". Each form starts with a comma and a
// space.
std::string RateText(double rate, const char* unit) {
  const long long v = std::llrint(rate * 100);
  if (v % 100 != 0) return Format(", %3.2f %s", rate, unit);
  if (v % 100000 != 0) return Format(", %1.0f %s", rate, unit);
  return Format(", %1.0fk %s", rate / 1000, unit);
}

// Without a loaded file it warns and returns an empty string. Otherwise the lines are file name,
// format, size, file metadata and duration, then chapters, then each program with its streams,
// then the streams no program listed.
std::string TCustomDecoder::FileInfoText() {
  if (!FFileHandle) {
    Report(fflog::llWarning, "file not loaded.");
    return "";
  }
  AVFormatContext* ic = FFileHandle;
  TLines lines;
  lines.push_back(std::string("File Name: ") + (ic->url ? ic->url : ""));
  const AVInputFormat* fmt = ic->iformat;
  lines.push_back(std::string("Format Name: ") + (fmt && fmt->name ? fmt->name : ""));
  if (fmt && fmt->long_name && *fmt->long_name) lines.push_back(std::string("Format Long Name: ") + fmt->long_name);
  lines.push_back("File Size: " + ByteSizeText(ContextFileSize(ic)));
  AddMetadata(lines, ic->metadata, "");
  lines.push_back(DurationLine(ic));

  for (unsigned c = 0; c < ic->nb_chapters; ++c) {
    const AVChapter* ch = ic->chapters[c];
    const double tb = av_q2d(ch->time_base);
    // Chapter bounds are turned into seconds from their own time base.
    lines.push_back(Format("Chapter #%u: start %.6f, end %.6f", c, ch->start * tb, ch->end * tb));
    AddMetadata(lines, ch->metadata, "  ");
  }

  std::vector<bool> shown(ic->nb_streams, false);
  // Indexes at or beyond the stream count are skipped. `listed` counts index entries, not distinct
  // streams. "No Program" heads the leftover streams only when the programs hold fewer entries
  // than there are streams.
  if (ic->nb_programs > 0) {
    std::uint64_t listed = 0;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      const AVProgram* program = ic->programs[p];
      const AVDictionaryEntry* name = ff::av_dict_get(program->metadata, "name", nullptr, 0);
      lines.push_back(Format("Program %d %s", program->id, name && name->value ? name->value : ""));
      AddMetadata(lines, program->metadata, "  ");
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
        if (program->stream_index[k] < ic->nb_streams) AddStream(lines, ic, program->stream_index[k], shown);
      listed += program->nb_stream_indexes;
    }
    if (listed < ic->nb_streams) lines.push_back("No Program");
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!shown[i]) AddStream(lines, ic, i, shown);

  std::string text;
  // Every line, the last included, ends with "\r\n".
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace probe
