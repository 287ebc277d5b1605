// Opening an output: the muxer, the choice of input streams (maps or
// automatic), attachments, the file itself; a failure leaves nothing
// behind.
#include <sys/stat.h>

#include "engine/EngineText.h"
#include "engine/FFmpeg.h"
#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/OwnProtocols.h"
#include "util/DeviceFormats.h"
#include "util/FFUtils.h"

namespace engine {
namespace {

// A file name of this many bytes or more is refused with ENAMETOOLONG before any context is
// allocated.
constexpr std::size_t kMaxFileNameBytes = 2048;

// True when -vn, -an, -sn or -dn switched off this stream type. Attachments and other types are
// never disabled here.
bool TypeDisabled(const TOptionsContext* o, AVMediaType type) {
  return (type == AVMEDIA_TYPE_VIDEO && o->video_disable) || (type == AVMEDIA_TYPE_AUDIO && o->audio_disable) ||
         (type == AVMEDIA_TYPE_SUBTITLE && o->subtitle_disable) || (type == AVMEDIA_TYPE_DATA && o->data_disable);
}

}  // namespace

// Returns nullptr for any index outside Foutput_files; the context stays owned by the entry in
// Foutput_files.
AVFormatContext* TCustomFFmpeg::OutputFileContext(int n) const {
  return n >= 0 && n < static_cast<int>(Foutput_files.size()) ? Foutput_files[n].ctx.get() : nullptr;
}

// Returns the new file's index, or -1 with FLastErrMsg set. Once a join has happened, FJoinMode
// refuses every later output. A join with several inputs is also refused when an output already
// exists.
int TCustomFFmpeg::OpenOutput(const std::string& fileName, bool join) {
  TOptionsContext* o = &optctx;
  if (FJoinMode || (join && Finput_files.size() > 1 && !Foutput_files.empty())) {
    FLastErrMsg = "Cannot join more than one output file.";
    Log(fflog::llError, FLastErrMsg);
    ResetOptionsContext(o, false);
    return -1;
  }
  // A join of a single input is an ordinary conversion.
  const bool joining = join && Finput_files.size() > 1;
  if (fileName.size() >= kMaxFileNameBytes) {
    FLastErrMsg = ffutil::ErrorText(fileName, AVERROR(ENAMETOOLONG));
    Log(fflog::llError, FLastErrMsg);
    return -1;
  }

  // A muxer name the libraries do not know may be a device's.
  if (!o->format.empty() && !ff::av_guess_format(o->format.c_str(), nullptr, nullptr)) ffutil::AddDeviceFormats();
  AVFormatContext* oc = nullptr;
  int err = ff::avformat_alloc_output_context2(&oc, nullptr, o->format.empty() ? nullptr : o->format.c_str(),
                                               fileName.c_str());
  if (!oc) {
    // A missing context with a non-negative err is still reported, as EINVAL.
    FLastErrMsg = ffutil::ErrorText(fileName, err < 0 ? err : AVERROR(EINVAL));
    Log(fflog::llError, FLastErrMsg);
    return -1;
  }
  // From here the TOutputContext owns oc, so each early return frees it.
  TOutputContext output(oc);
  oc->interrupt_callback = FWriteCallback;

  // Until the file is complete, every way out (a failure or a fatal
  // option) removes its streams and the context and clears the options.
  const std::size_t firstStream = Foutput_streams.size();
  struct TUndo {
    TCustomFFmpeg* self;
    std::size_t firstStream;
    bool done = false;
    // The destructor runs on every return from OpenOutput; it is skipped only once done is set
    // after all steps succeeded.
    ~TUndo() {
      if (done) return;
      self->Foutput_streams.resize(firstStream);
      self->ResetOptionsContext(&self->optctx, false);
    }
  } undo{this, firstStream};
  auto fail = [&](const std::string& text) {
    FLastErrMsg = text;
    Log(fflog::llError, text);
    return -1;
  };

  // FOutputDuration keeps the longest recording time of all outputs; kNoTimeLimit never raises it.
  if (o->recording_time != kNoTimeLimit && o->recording_time > FOutputDuration) FOutputDuration = o->recording_time;

  if (!select_output_streams(o, oc, joining)) return -1;
  if (!add_attachments(o, oc)) return -1;

  TOutputFile of;
  of.ctx = std::move(output);
  // The index of this file's first stream in Foutput_streams. For example, with 3 streams before
  // and 2 added, the size is 5 and nb_streams is 2, giving 3.
  of.ost_index = static_cast<std::int32_t>(Foutput_streams.size() - oc->nb_streams);
  of.recording_time = o->recording_time;
  of.start_time = o->start_time;
  of.limit_filesize = o->limit_filesize;
  {
    // The braces end the dictionary reference before of is moved into Foutput_files.
    TDictionaryRef opts(of.opts);
    ff::av_dict_copy(&opts, FOptions.format_opts, 0);
  }
  Foutput_files.push_back(std::move(of));
  const int fileIndex = static_cast<int>(Foutput_files.size()) - 1;
  auto undoFile = [&](const std::string& text) {
    Foutput_files.pop_back();  // closes the sink, deletes an empty file, frees the context
    return fail(text);
  };

  // Muxers with AVFMT_NEEDNUMBER require a name that av_filename_number_test accepts as a numbered
  // pattern; any other name fails with EINVAL.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(oc->url))
    return undoFile(ffutil::ErrorText(fileName, AVERROR(EINVAL)));

  // Formats with AVFMT_NOFILE open nothing, and oc->pb is left as it is.
  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    FLastWrite = ff::av_gettime();
    TDictionaryRef opts(Foutput_files.back().opts);
    // A name claimed by one of the program's own protocols is opened through OpenOwnIO; every
    // other name goes to avio_open2 with the file's option dictionary.
    if (const ffbind::TOwnProtocol* own = ffbind::FindProtocol(fileName)) {
      // The context's closer frees our byte sink along with the file.
      ffbind::TOwnIO io;
      err = ffbind::OpenOwnIO(own, fileName, AVIO_FLAG_WRITE, io);
      oc->pb = io.release();
    } else {
      err = ff::avio_open2(&oc->pb, fileName.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &opts);
    }
    if (err < 0) return undoFile(ffutil::ErrorText(fileName, err));
  }

  if (o->mux_preload != 0) {
    TDictionaryRef opts(Foutput_files.back().opts);
    // Seconds become whole microseconds: 0.5 gives "500000". The value is set only when it is
    // non-zero.
    ff::av_dict_set(&opts, "preload", Format("%d", static_cast<int>(o->mux_preload * 1000000)).c_str(), 0);
  }
  // mux_max_delay is converted in the same way, for example 0.7 becomes 700000.
  oc->max_delay = static_cast<int>(o->mux_max_delay * 1000000);
  // Only a non-negative count is passed on, as the "loop" option.
  if (Floop_output >= 0) {
    // The repeat count is a private option of the muxers that loop.
    Log(fflog::llWarning, "-loop_output is deprecated, use -loop");
    TDictionaryRef opts(Foutput_files.back().opts);
    ff::av_dict_set(&opts, "loop", Format("%d", Floop_output).c_str(), 0);
  }

  if (!apply_output_metadata(o, fileIndex)) {
    // The text is already in LastErrMsg and in the log.
    Foutput_files.pop_back();
    return -1;
  }

  // From here the streams and file stay in place. When joining, the options are kept, so the
  // following inputs are read with the same stream choices.
  undo.done = true;
  // The joined inputs still choose their streams by these options.
  if (joining) FJoinMode = true;
  else ResetOptionsContext(o, false);
  return fileIndex;
}

bool TCustomFFmpeg::select_output_streams(TOptionsContext* o, AVFormatContext* oc, bool joining) {
  std::vector<TStreamPick> picks;
  // When joining, only streams of input file 0 are considered; otherwise every input is.
  if (!pick_output_streams(o, oc->oformat, joining ? 0 : -1, picks)) return false;
  for (const TStreamPick& pick : picks) {
    TOutputStream* ost = nullptr;
    switch (pick.type) {
      case AVMEDIA_TYPE_VIDEO: ost = new_video_stream(o, oc, pick.source); break;
      case AVMEDIA_TYPE_AUDIO: ost = new_audio_stream(o, oc, pick.source); break;
      case AVMEDIA_TYPE_DATA:
        ost = new_output_stream(o, oc, pick.type, pick.source);
        // A data stream must be a stream copy; anything else ends in FatalError.
        if (!ost->stream_copy) FatalError("Data stream encoding not supported yet (only streamcopy)");
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
        ost = new_output_stream(o, oc, pick.type, pick.source);
        // Attachment streams taken from an input are always copied.
        ost->stream_copy = 1;
        break;
      default: ost = new_output_stream(o, oc, pick.type, pick.source); break;
    }
    take_source(ost, pick);
  }
  return true;
}

void TCustomFFmpeg::take_source(TOutputStream* ost, const TStreamPick& pick) {
  ost->source_index = pick.source;
  ost->sync_ist = pick.sync;
  // A discard value of 0 marks the input stream as used by an output.
  Finput_streams[pick.source]->discard = 0;
}

bool TCustomFFmpeg::pick_output_streams(TOptionsContext* o, const AVOutputFormat* fmt, int onlyFile,
                                        std::vector<TStreamPick>& picks) {
  // Explicit maps replace automatic selection completely. Maps marked disabled, streams of other
  // files while joining, and disabled types are skipped.
  if (!o->stream_maps.empty()) {
    for (const TStreamMap& map : o->stream_maps) {
      if (map.disabled) continue;
      // Global stream index = the file's first stream index plus the stream number. For example,
      // ist_index 2 and stream 1 give 4.
      const int source = Finput_files[map.file_index].ist_index + map.stream_index;
      TInputStream* ist = Finput_streams[source].get();
      if (onlyFile >= 0 && ist->file_index != onlyFile) continue;
      const AVMediaType type = ist->st->codecpar->codec_type;
      if (TypeDisabled(o, type)) continue;
      if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_DATA &&
          type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT) {
        FLastErrMsg = Format("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index);
        Log(fflog::llError, FLastErrMsg);
        return false;
      }
      // The sync stream is found the same way, from its own file and stream numbers.
      const int sync = Finput_files[map.sync_file_index].ist_index + map.sync_stream_index;
      picks.push_back({source, Finput_streams[sync].get(), type});
    }
    return true;
  }

  // Automatic selection: one video (the largest area), one audio (the most channels) and the first
  // subtitle, each only if the muxer has a default codec for that type.
  const int count = static_cast<int>(Finput_streams.size());
  auto considered = [&](int i) { return onlyFile < 0 || Finput_streams[i]->file_index == onlyFile; };
  auto pick = [&](int i) { picks.push_back({i, Finput_streams[i].get(), Finput_streams[i]->st->codecpar->codec_type}); };
  if (!o->video_disable && fmt->video_codec != AV_CODEC_ID_NONE) {
    int best = -1;
    std::int64_t area = 0;
    for (int i = 0; i < count; ++i) {
      const AVStream* st = Finput_streams[i]->st;
      const AVCodecParameters* par = st->codecpar;
      const std::int64_t a = static_cast<std::int64_t>(par->width) * par->height;
      // The cover picture of a song is not a video, however large it is.
      if (!considered(i) || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      // The comparison is strict, so the first of two equal sizes wins. For example, 1920x1080
      // beats 1280x720, and a stream with area 0 is never picked.
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && a > area) {
        area = a;
        best = i;
      }
    }
    if (best >= 0) pick(best);
  }
  if (!o->audio_disable && fmt->audio_codec != AV_CODEC_ID_NONE) {
    int best = -1, channels = 0;
    for (int i = 0; i < count; ++i) {
      const AVCodecParameters* par = Finput_streams[i]->st->codecpar;
      // A stream with 0 channels is never picked, and on a tie the earliest stream is kept.
      if (considered(i) && par->codec_type == AVMEDIA_TYPE_AUDIO && par->ch_layout.nb_channels > channels) {
        channels = par->ch_layout.nb_channels;
        best = i;
      }
    }
    if (best >= 0) pick(best);
  }
  // A forced subtitle codec (-scodec) allows subtitles even when the muxer has no default subtitle
  // codec.
  if (!o->subtitle_disable && (fmt->subtitle_codec != AV_CODEC_ID_NONE || !Fsubtitle_codec_name.empty())) {
    for (int i = 0; i < count; ++i)
      if (considered(i) && Finput_streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        pick(i);
        break;
      }
  }
  return true;
}

// Each attachment is read whole into a zero-padded buffer, which becomes the extradata of a new
// attachment stream tagged with the file's base name.
bool TCustomFFmpeg::add_attachments(TOptionsContext* o, AVFormatContext* oc) {
  for (const std::string& name : o->attachments) {
    auto fail = [&](const char* fmt) {
      FLastErrMsg = Format(fmt, name.c_str());
      Log(fflog::llError, FLastErrMsg);
      return false;
    };
    FLastRead = ff::av_gettime();
    AVIOContext* pb = nullptr;
    if (ff::avio_open2(&pb, name.c_str(), AVIO_FLAG_READ, &FReadCallback, nullptr) < 0)
      return fail("Could not open attachment file %s.");
    // TCloser closes pb on every exit from this iteration, failures included.
    struct TCloser {
      AVIOContext*& pb;
      ~TCloser() { ff::avio_closep(&pb); }
    } closer{pb};
    const std::int64_t size = ff::avio_size(pb);
    if (size <= 0) return fail("Could not get size of the attachment %s.");
    // The limit keeps size plus padding within int, which is the type of extradata_size.
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return fail("Attachment %s too large to fit into memory.");
    // av_mallocz zeroes the buffer, so the padding after the data is all zero bytes.
    auto* data = static_cast<std::uint8_t*>(ff::av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) return fail("Attachment %s too large to fit into memory.");
    FLastRead = ff::av_gettime();
    ff::avio_read(pb, data, static_cast<int>(size));

    TOutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_ATTACHMENT, -1);
    // Not copied from any input: the bytes come from the file that was just read.
    ost->stream_copy = 0;
    ost->source_index = -1;
    ost->attachment_filename = name;
    AVCodecParameters* par = ost->st->codecpar;
    par->extradata = data;
    par->extradata_size = static_cast<int>(size);
    // The last '/' is used; only when there is none is the last '\\' used. For example,
    // "fonts/a.ttf" gives "a.ttf".
    std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) slash = name.find_last_of('\\');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // AV_DICT_DONT_OVERWRITE keeps any filename entry the stream already has.
    ff::av_dict_set(&ost->st->metadata, "filename", base.c_str(), AV_DICT_DONT_OVERWRITE);
  }
  return true;
}

}  // namespace engine
