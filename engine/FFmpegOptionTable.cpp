// The option table and its simple handlers.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "engine/FFmpeg.h"
#include "ffbind/AVUtilStubs.h"
#include "util/DeviceFormats.h"
#include "util/FFOptions.h"
#include "util/OptionWords.h"

namespace engine {
namespace {

using C = TOptionsContext;
using E = TCustomFFmpeg;

// Builders that derive the flags from the destination's type, so that an
// entry cannot store into a field of another kind.
TOptionDef Handler(const char* name, Tfunc_arg f, bool hasArg, const char* help, const char* argname = nullptr) {
  // Only hasArg sets a flag here, and an entry without it has flags 0. Handler entries name no
  // storage kind, so the entry's work is done entirely by f, which receives the option name and
  // its argument.
  return {name, hasArg ? ofHasArg : 0u, f, help, argname};
}
TOptionDef Handler2(const char* name, Tfunc2_arg f, const char* help, const char* argname = nullptr) {
  // Handler2 entries always take an argument. ofFunc2 marks f as the handler form that also
  // receives the TOptionsContext, as opt_map, opt_typed_alias and opt_attach do.
  return {name, ofHasArg | ofFunc2, f, help, argname};
}
// EngineFlag has neither ofHasArg nor ofOffset, so it names a switch with no argument whose member
// pointer refers to the TCustomFFmpeg object itself rather than to the options context.
TOptionDef EngineFlag(const char* name, std::int32_t E::*m, const char* help) { return {name, ofBool, m, help}; }
// Engine integers take an argument and store into a TCustomFFmpeg member. The pointer type
// std::int32_t E::* is what keeps such an entry from naming a field of another kind.
TOptionDef EngineInt(const char* name, std::int32_t E::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofInt, m, help, argname};
}
// Like EngineInt, but the engine member is a float and the entry carries ofFloat.
TOptionDef EngineFloat(const char* name, float E::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofFloat, m, help, argname};
}
// The File builders add ofOffset, marking a member of TOptionsContext rather than of the engine.
// Options set this way belong to the output file currently being described.
TOptionDef FileFlag(const char* name, std::int32_t C::*m, const char* help) {
  return {name, ofBool | ofOffset, m, help};
}
TOptionDef FileInt(const char* name, std::int32_t C::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofInt | ofOffset, m, help, argname};
}
// ofInt64 stores the argument as a plain 64-bit number. The *_microsecond entries use this builder
// to give times in microseconds directly.
TOptionDef FileInt64(const char* name, std::int64_t C::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofInt64 | ofOffset, m, help, argname};
}
// ofTime names the same 64-bit field type as ofInt64, so the flag alone tells the two apart. For
// example, "t" and "t_microsecond" both store into recording_time: one with ofTime, the other as a
// raw integer.
TOptionDef FileTime(const char* name, std::int64_t C::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofTime | ofOffset, m, help, argname};
}
TOptionDef FileFloat(const char* name, float C::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofFloat | ofOffset, m, help, argname};
}
// The destination is a std::string in the options context, as with "f".
TOptionDef FileString(const char* name, std::string C::*m, const char* help, const char* argname = nullptr) {
  return {name, ofHasArg | ofString | ofOffset, m, help, argname};
}
// Per-stream entries: kind is one of ofString, ofInt, ofInt64, ofFloat,
// ofDouble, or ofBool (which takes no argument).
TOptionDef Stream(const char* name, std::uint32_t kind, TSpecArray C::*m, const char* help,
                  const char* argname = nullptr) {
  // Only the ofBool kind is entered without ofHasArg, so "copyinkf" and "force_fps" take no
  // argument and every other Stream entry takes one. ofSpec marks the field as a TSpecArray, meant
  // for names with a stream specifier such as "c:v".
  return {name, (kind == ofBool ? 0u : ofHasArg) | kind | ofSpec | ofOffset, m, help, argname};
}

}  // namespace

// The table is built in this order. Several names point at the same field or handler (c/codec,
// q/qscale, sameq/same_quant, loglevel/v), which makes them aliases of one another.
std::vector<TOptionDef> TCustomFFmpeg::BuildOptionTable() {
  std::vector<TOptionDef> t;
  // Informational options take no argument. They only log a warning and return 0, so requests such
  // as help or version are accepted but have no effect.
  auto info = [&](const char* name, const char* help) { t.push_back(Handler(name, &E::opt_informational, false, help)); };
  info("L", "show license");
  info("h", "show help");
  info("?", "show help");
  info("help", "show help");
  info("-help", "show help");
  info("version", "show version");
  info("formats", "show available formats");
  info("codecs", "show available codecs");
  info("bsfs", "show available bit stream filters");
  info("protocols", "show available protocols");
  info("filters", "show available filters");
  info("pix_fmts", "show available pixel formats");
  info("sample_fmts", "show available audio sample formats");
  // "loglevel" and "v" share opt_loglevel, which accepts a level name or a decimal number.
  t.push_back(Handler("loglevel", &E::opt_loglevel, true, "set libav* logging level", "loglevel"));
  t.push_back(Handler("v", &E::opt_loglevel, true, "set libav* logging level", "loglevel"));
  t.push_back(Handler("debug", &E::opt_debug, true, "set debug flags", "flags"));
  // Unlike the info entries, opt_unsupported refuses the option through RejectOption.
  t.push_back(Handler("report", &E::opt_unsupported, false, "generate a report"));
  t.push_back(FileString("f", &C::format, "force format", "fmt"));
  // "i" is registered with an argument so its file name is consumed, and then refused by
  // opt_unsupported.
  t.push_back(Handler("i", &E::opt_unsupported, true, "input file name", "filename"));
  t.push_back(EngineFlag("y", &E::Ffile_overwrite, "overwrite output files"));
  t.push_back(EngineFlag("n", &E::Fno_file_overwrite, "do not overwrite output files"));
  t.push_back(Stream("c", ofString, &C::codec_names, "codec name", "codec"));
  t.push_back(Stream("codec", ofString, &C::codec_names, "codec name", "codec"));
  t.push_back(Handler("pre", &E::opt_unsupported, true, "preset name", "preset"));
  // The map options need the options context, so they use the two-argument-plus-context form.
  t.push_back(Handler2("map", &E::opt_map, "set input stream mapping", "file.stream[:syncfile.syncstream]"));
  t.push_back(Handler2("map_channel", &E::opt_map_channel, "map an audio channel from one stream to another",
                       "file.stream.channel[:syncfile.syncstream]"));
  t.push_back(Handler2("map_meta_data", &E::opt_map_meta_data,
                       "DEPRECATED set meta data information of outfile from infile", "outfile[,metadata]:infile[,metadata]"));
  t.push_back(Handler2("map_metadata", &E::opt_map_metadata, "set metadata information of outfile from infile",
                       "outfile[,metadata]:infile[,metadata]"));
  // Stores a plain input file index for chapters into the per-file context.
  t.push_back(FileInt("map_chapters", &C::chapters_input_file, "set chapters mapping", "input_file_index"));
  t.push_back(FileTime("t", &C::recording_time, "record or transcode \"duration\" seconds of audio/video", "duration"));
  // Same destination as "t", but the value is taken as an integer count rather than parsed as a
  // time.
  t.push_back(FileInt64("t_microsecond", &C::recording_time,
                        "record or transcode \"duration\" seconds of audio/video", "duration"));
  t.push_back(FileInt64("fs", &C::limit_filesize, "set the limit file size in bytes", "limit_size"));
  t.push_back(FileTime("ss", &C::start_time, "set the start time offset", "time_off"));
  t.push_back(FileInt64("ss_microsecond", &C::start_time, "set the start time offset", "time_off"));
  t.push_back(FileTime("itsoffset", &C::input_ts_offset, "set the input ts offset", "time_off"));
  t.push_back(FileInt64("itsoffset_microsecond", &C::input_ts_offset, "set the input ts offset", "time_off"));
  // ts_scale is per stream and parsed as a double, so each specifier can carry its own scale.
  t.push_back(Stream("itsscale", ofDouble, &C::ts_scale, "set the input ts scale", "scale"));
  t.push_back(Handler2("timestamp", &E::opt_timestamp,
                       "set the recording timestamp (\"now\" to set the current time)", "time"));
  t.push_back(Stream("metadata", ofString, &C::metadata, "add metadata", "string=string"));
  // opt_typed_alias rewrites this to "frames:d". The same applies to vframes, aframes, aq, vtag,
  // atag, stag, absf and vbsf.
  t.push_back(Handler2("dframes", &E::opt_typed_alias, "set the number of data frames to record", "number"));
  t.push_back(Handler("benchmark", &E::opt_unsupported, false, "add timings for benchmarking"));
  t.push_back(Handler("timelimit", &E::opt_unsupported, true, "set max runtime in seconds", "limit"));
  t.push_back(EngineFlag("dump", &E::Fdo_pkt_dump, "dump each input packet"));
  t.push_back(EngineFlag("hex", &E::Fdo_hex_dump, "when dumping packets, also dump the payload"));
  t.push_back(FileFlag("re", &C::rate_emu, "read input at native frame rate"));
  t.push_back(EngineFlag("loop_input", &E::Floop_input, "deprecated, use -loop"));
  // An empty argname string is passed here, as distinct from the nullptr default that the builders
  // use.
  t.push_back(EngineInt("loop_output", &E::Floop_output, "deprecated, use -loop", ""));
  t.push_back(Handler2("target", &E::opt_target,
                       "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", "
                       "\"ntsc-svcd\", ...)",
                       "type"));
  // The sync methods are plain engine integers; no range is checked at this point.
  t.push_back(EngineInt("vsync", &E::Fvideo_sync_method, "video sync method", ""));
  t.push_back(EngineInt("async", &E::Faudio_sync_method, "audio sync method", ""));
  t.push_back(EngineFloat("adrift_threshold", &E::Faudio_drift_threshold, "audio drift threshold", "threshold"));
  t.push_back(EngineFlag("copyts", &E::Fcopy_ts, "copy timestamps"));
  t.push_back(EngineInt("copytb", &E::Fcopy_tb, "copy input stream time base when stream copying", "source"));
  t.push_back(EngineFlag("shortest", &E::Fopt_shortest, "finish encoding within shortest input"));
  t.push_back(EngineFloat("dts_delta_threshold", &E::Fdts_delta_threshold, "timestamp discontinuity delta threshold",
                          "threshold"));
  t.push_back(EngineFlag("xerror", &E::Fexit_on_error, "exit on error"));
  // A per-stream switch: ofBool takes no argument even though it is stored through a TSpecArray.
  t.push_back(Stream("copyinkf", ofBool, &C::copy_initial_nonkeyframes, "copy initial non-keyframes"));
  t.push_back(Stream("frames", ofInt64, &C::max_frames, "set the number of frames to record", "number"));
  t.push_back(Stream("tag", ofString, &C::codec_tags, "force codec tag/fourcc", "fourcc/tag"));
  t.push_back(Stream("q", ofDouble, &C::qscale, "use fixed quality scale (VBR)", "q"));
  t.push_back(Stream("qscale", ofDouble, &C::qscale, "use fixed quality scale (VBR)", "q"));
  t.push_back(Stream("filter", ofString, &C::filters, "set stream filterchain", "filter_list"));
  t.push_back(EngineFlag("stats", &E::Fprint_stats, "print progress report during encoding"));
  t.push_back(Handler2("attach", &E::opt_attach, "add an attachment to the output file", "filename"));
  t.push_back(Stream("dump_attachment", ofString, &C::dump_attachment, "extract an attachment into a file",
                     "filename"));
  t.push_back(Handler2("vframes", &E::opt_typed_alias, "set the number of video frames to record", "number"));
  t.push_back(Stream("r", ofString, &C::frame_rates, "set frame rate (Hz value, fraction or abbreviation)", "rate"));
  t.push_back(Stream("s", ofString, &C::frame_sizes, "set frame size (WxH or abbreviation)", "size"));
  t.push_back(Stream("aspect", ofString, &C::frame_aspect_ratios, "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)",
                     "aspect"));
  t.push_back(Stream("pix_fmt", ofString, &C::frame_pix_fmts, "set pixel format", "format"));
  t.push_back(EngineInt("bits_per_raw_sample", &E::Fframe_bits_per_raw_sample, "set the number of bits per raw sample",
                        "number"));
  // Four names share opt_crop_removed, which puts the name it was called with into the rejection
  // text.
  for (const char* name : {"croptop", "cropbottom", "cropleft", "cropright"})
    t.push_back(Handler(name, &E::opt_crop_removed, true, "Removed, use the crop filter instead", "size"));
  // Five names, padcolor included, share opt_pad_removed in the same way.
  for (const char* name : {"padtop", "padbottom", "padleft", "padright", "padcolor"})
    t.push_back(Handler(name, &E::opt_pad_removed, true, "Removed, use the pad filter instead", "size"));
  t.push_back(EngineFlag("intra", &E::Fintra_only, "use only intra frames"));
  t.push_back(FileFlag("vn", &C::video_disable, "disable video"));
  t.push_back(EngineInt("vdt", &E::Fvideo_discard, "discard threshold", "n"));
  t.push_back(Stream("rc_override", ofString, &C::rc_overrides, "rate control override for specific intervals",
                     "override"));
  // opt_codec_alias records the codec name in an engine field keyed by the first letter, then
  // forwards the call. For example, "vcodec" becomes "codec:v".
  t.push_back(Handler2("vcodec", &E::opt_codec_alias, "force video codec (\"copy\" to copy stream)", "codec"));
  // "sameq" and "same_quant" set the same engine flag.
  t.push_back(EngineFlag("sameq", &E::Fsame_quant, "use same quantizer as source (implies VBR)"));
  t.push_back(EngineFlag("same_quant", &E::Fsame_quant, "use same quantizer as source (implies VBR)"));
  // opt_pass accepts only 1 to 3.
  t.push_back(Handler("pass", &E::opt_pass, true, "select the pass number (1 or 2)", "n"));
  t.push_back(Handler("passlogfile", &E::opt_passlogfile, true, "select two pass log file name prefix", "prefix"));
  t.push_back(EngineFlag("deinterlace", &E::Fdo_deinterlace, "deinterlace pictures"));
  t.push_back(EngineFlag("psnr", &E::Fdo_psnr, "calculate PSNR of compressed frames"));
  t.push_back(Handler("vstats", &E::opt_vstats, false, "dump video coding statistics to file"));
  t.push_back(Handler("vstats_file", &E::opt_vstats_file, true, "dump video coding statistics to file", "file"));
  // "vf" is forwarded as "filter:v" whatever name it arrived under.
  t.push_back(Handler2("vf", &E::opt_video_filters, "video filters", "filter list"));
  t.push_back(Stream("intra_matrix", ofString, &C::intra_matrices, "specify intra matrix coeffs", "matrix"));
  t.push_back(Stream("inter_matrix", ofString, &C::inter_matrices, "specify inter matrix coeffs", "matrix"));
  t.push_back(Stream("top", ofInt, &C::top_field_first, "top=1/bottom=0/auto=-1 field first", ""));
  t.push_back(EngineInt("dc", &E::Fintra_dc_precision, "intra_dc_precision", "precision"));
  t.push_back(Handler2("vtag", &E::opt_typed_alias, "force video tag/fourcc", "fourcc/tag"));
  t.push_back(EngineFlag("qphist", &E::Fqp_hist, "show QP histogram"));
  t.push_back(Stream("force_fps", ofBool, &C::force_fps,
                     "force the selected framerate, disable the best supported framerate selection"));
  t.push_back(Handler2("streamid", &E::opt_streamid, "set the value of an outfile streamid", "streamIndex:value"));
  t.push_back(Stream("force_key_frames", ofString, &C::forced_key_frames, "force key frames at specified timestamps",
                     "timestamps"));
  // opt_bitrate turns a bare "b" into "b:v" with a warning.
  t.push_back(Handler2("b", &E::opt_bitrate, "video bitrate (please use -b:v)", "bitrate"));
  t.push_back(Handler2("aframes", &E::opt_typed_alias, "set the number of audio frames to record", "number"));
  t.push_back(Handler2("aq", &E::opt_typed_alias, "set audio quality (codec-specific)", "quality"));
  t.push_back(Stream("ar", ofInt, &C::audio_sample_rate, "set audio sampling rate (in Hz)", "rate"));
  t.push_back(Stream("ac", ofInt, &C::audio_channels, "set number of audio channels", "channels"));
  t.push_back(FileFlag("an", &C::audio_disable, "disable audio"));
  t.push_back(Handler2("acodec", &E::opt_codec_alias, "force audio codec (\"copy\" to copy stream)", "codec"));
  t.push_back(Handler2("atag", &E::opt_typed_alias, "force audio tag/fourcc", "fourcc/tag"));
  t.push_back(EngineInt("vol", &E::Faudio_volume, "change audio volume (256=normal)", "volume"));
  t.push_back(Stream("sample_fmt", ofString, &C::sample_fmts, "set sample format", "format"));
  t.push_back(Stream("rmvol", ofFloat, &C::rematrix_volume, "rematrix volume (as factor)", "volume"));
  t.push_back(FileFlag("sn", &C::subtitle_disable, "disable subtitle"));
  t.push_back(Handler2("scodec", &E::opt_codec_alias, "force subtitle codec (\"copy\" to copy stream)", "codec"));
  t.push_back(Handler2("stag", &E::opt_typed_alias, "force subtitle tag/fourcc", "fourcc/tag"));
  // opt_renamed_generic treats "vc" as "channel" and any other name it receives as "standard".
  t.push_back(Handler("vc", &E::opt_renamed_generic, true, "deprecated, use -channel", "channel"));
  t.push_back(Handler("tvstd", &E::opt_renamed_generic, true, "deprecated, use -standard", "standard"));
  t.push_back(EngineFlag("isync", &E::Finput_sync, "sync read on input"));
  t.push_back(FileFloat("muxdelay", &C::mux_max_delay, "set the maximum demux-decode delay", "seconds"));
  t.push_back(FileFloat("muxpreload", &C::mux_preload, "set the initial demux-decode delay", "seconds"));
  t.push_back(Stream("bsf", ofString, &C::bitstream_filters, "A comma-separated list of bitstream filters",
                     "bitstream_filters"));
  t.push_back(Handler2("absf", &E::opt_typed_alias, "deprecated", "audio bitstream_filters"));
  t.push_back(Handler2("vbsf", &E::opt_typed_alias, "deprecated", "video bitstream_filters"));
  // All four preset names share opt_preset; the help text and argname are the only difference
  // between them.
  t.push_back(Handler2("apre", &E::opt_preset, "set the audio options to the indicated preset", "preset"));
  t.push_back(Handler2("vpre", &E::opt_preset, "set the video options to the indicated preset", "preset"));
  t.push_back(Handler2("spre", &E::opt_preset, "set the subtitle options to the indicated preset", "preset"));
  t.push_back(Handler2("fpre", &E::opt_preset, "set options from indicated preset file", "filename"));
  t.push_back(Handler2("dcodec", &E::opt_codec_alias, "force data codec (\"copy\" to copy stream)", "codec"));
  t.push_back(FileFlag("dn", &C::data_disable, "disable data"));
  // The vhook argument is split into words and handed to AddFrameHook.
  t.push_back(Handler("vhook", &E::opt_vhook, true, "insert video processing module", "module"));
  t.push_back(Handler("VideoHookBitsPixel", &E::opt_video_hook_bits_pixel, true, "VideoHookBitsPixel", "bits"));
  // These hook switches take no argument, and opt_hook_switch returns 0 without doing anything.
  // Each switch's help text is its own name.
  for (const char* name : {"AudioHook", "VideoInputHook", "VideoOutputHook", "FrameInputHook", "FrameOutputHook", "Join"})
    t.push_back(Handler(name, &E::opt_hook_switch, false, name));
  // "default" is the catch-all entry and uses an empty argname.
  t.push_back(Handler("default", &E::opt_default_handler, true, "generic catch all option", ""));
  // A value-initialised entry ends the table.
  t.push_back(TOptionDef{});
  return t;
}

namespace {

// Pairs a loglevel word with the library's numeric level.
struct TLevelName {
  const char* name;
  int level;
};
// This order is both the order of lookup and the order in which the levels are listed in the error
// text.
constexpr TLevelName kLogLevels[] = {{"quiet", AV_LOG_QUIET}, {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
                                     {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                                     {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};

// The option name without its specifier.
std::string BaseName(const std::string& opt) { return opt.substr(0, opt.find(':')); }

}  // namespace

// The function-local static is built once, on first call, and later calls return the same vector;
// the language makes that initialisation happen only once.
const std::vector<TOptionDef>& TCustomFFmpeg::OptionTable() {
  static const std::vector<TOptionDef> table = BuildOptionTable();
  return table;
}

// Returns 0 after the warning, the success value these handlers use, so the option is simply
// skipped.
int TCustomFFmpeg::opt_informational(const std::string& opt, const std::string&) {
  Log(fflog::llWarning, "options \"" + opt + "\" not supported, ignore");
  return 0;
}

// Returns whatever RejectOption yields for the text, which names the option.
int TCustomFFmpeg::opt_unsupported(const std::string& opt, const std::string&) {
  return RejectOption("options \"" + opt + "\" not supported");
}

// Known words are tried first and numbers second. For example, "error" matches a name directly,
// while "32" fails every name and is parsed as 32.
int TCustomFFmpeg::opt_loglevel(const std::string&, const std::string& arg) {
  for (const TLevelName& l : kLogLevels)
    if (arg == l.name) {
      ff::av_log_set_level(l.level);
      return 0;
    }
  // errno is cleared first so that ERANGE can only come from this strtol call.
  char* end = nullptr;
  errno = 0;
  long level = std::strtol(arg.c_str(), &end, 10);
  // The whole argument must be digits: for "3x", end points at 'x' and the value is rejected. The
  // INT32 bounds matter where long is wider than int, because a value that fits in long could
  // still overflow the cast.
  if (*end == '\0' && errno != ERANGE && level >= INT32_MIN && level <= INT32_MAX) {
    ff::av_log_set_level(static_cast<int>(level));
    return 0;
  }
  // The message lists every level name, each quoted on its own CRLF-terminated line.
  std::string text = "Invalid loglevel \"" + arg + "\". Possible levels are numbers or:\r\n";
  for (const TLevelName& l : kLogLevels) text += "\"" + std::string(l.name) + "\"\r\n";
  return RejectOption(text);
}

// Raises the library log level to debug first, then passes the flags on as the generic option
// "debug", whatever name was used.
int TCustomFFmpeg::opt_debug(const std::string&, const std::string& arg) {
  ff::av_log_set_level(AV_LOG_DEBUG);
  return opt_default("debug", arg);
}

int TCustomFFmpeg::opt_crop_removed(const std::string& opt, const std::string&) {
  return RejectOption("Option \"" + opt + "\" has been removed, use the crop filter instead");
}

int TCustomFFmpeg::opt_pad_removed(const std::string& opt, const std::string&) {
  return RejectOption("Option \"" + opt + "\" has been removed, use the pad filter instead");
}

// vtag -> tag:v, absf -> bsf:a, vframes -> frames:v, aq -> q:a, ...
int TCustomFFmpeg::opt_typed_alias(TOptionsContext* o, const std::string& opt, const std::string& arg) {
  const std::string name = BaseName(opt);
  return ApplyOption(o, name.substr(1) + ":" + name[0], &arg, Foptions);
}

int TCustomFFmpeg::opt_codec_alias(TOptionsContext* o, const std::string& opt, const std::string& arg) {
  // Only v, a and s have an engine field. For "dcodec", the default case records nothing and only
  // the "codec:d" forwarding happens.
  switch (opt[0]) {
    case 'v': Fvideo_codec_name = arg; break;
    case 'a': Faudio_codec_name = arg; break;
    case 's': Fsubtitle_codec_name = arg; break;
    default: break;
  }
  return opt_typed_alias(o, opt, arg);
}

int TCustomFFmpeg::opt_video_filters(TOptionsContext* o, const std::string&, const std::string& arg) {
  // The option name is ignored, and the argument is always applied as the video filter chain.
  return ApplyOption(o, "filter:v", &arg, Foptions);
}

int TCustomFFmpeg::opt_bitrate(TOptionsContext* o, const std::string& opt, const std::string& arg) {
  // Only an exact "b" is rewritten to "b:v" after the warning; any other name reaching this
  // handler goes to opt_default unchanged.
  if (opt == "b") {
    Log(fflog::llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    return ApplyOption(o, "b:v", &arg, Foptions);
  }
  return opt_default(opt, arg);
}

int TCustomFFmpeg::opt_attach(TOptionsContext* o, const std::string&, const std::string& arg) {
  // Only the name is stored here. add_attachments opens and reads the file when the output is
  // opened, so a missing file surfaces then.
  o->attachments.push_back(arg);
  return 0;
}

int TCustomFFmpeg::opt_pass(const std::string& opt, const std::string& arg) {
  int pass = 0;
  try {
    // ReadIntOption reports unparsable text by throwing std::runtime_error, and its message
    // becomes the rejection text.
    pass = ffutil::ReadIntOption(opt, arg);
  } catch (const std::runtime_error& e) {
    return RejectOption(e.what());
  }
  // The range 1 to 3 is inclusive, and on rejection Fdo_pass keeps its previous value.
  if (pass < 1 || pass > 3)
    return RejectOption("The value for \"" + opt + "\" was \"" + arg + "\" which is not within 1 - 3");
  Fdo_pass = pass;
  return 0;
}

int TCustomFFmpeg::opt_passlogfile(const std::string&, const std::string& arg) {
  // The prefix is stored before the generic option is tried, so it is kept even when no encoder
  // accepts it.
  Fpass_logfilename_prefix = arg;
  // Encoders that keep their own statistics file take the prefix too; the
  // others simply do not know the option.
  opt_default("passlogfile", arg);
  // The result of opt_default is ignored, and any error text it left behind is cleared so that it
  // is not reported later.
  ffutil::ClearOptionErrorText();
  return 0;
}

int TCustomFFmpeg::opt_renamed_generic(const std::string& opt, const std::string& arg) {
  // Only "vc" is tested; "tvstd", the only other name registered here, falls through to
  // "standard".
  if (opt == "vc") {
    Log(fflog::llWarning, "This option is deprecated, use -channel.");
    return opt_default("channel", arg);
  }
  Log(fflog::llWarning, "This option is deprecated, use -standard.");
  return opt_default("standard", arg);
}

int TCustomFFmpeg::opt_vhook(const std::string&, const std::string& arg) {
  // Words at "|" when there is one, so that module arguments may hold blanks.
  const char sep = arg.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  std::size_t b = 0;
  // Using <= lets the last word, the one after the final separator, be taken: min clamps npos to
  // the size, and b then steps to size+1, which ends the loop. Because e > b is required, empty
  // pieces between doubled separators are dropped.
  while (b <= arg.size()) {
    std::size_t e = std::min(arg.find(sep, b), arg.size());
    if (e > b) words.push_back(arg.substr(b, e - b));
    b = e + 1;
  }
  constexpr std::size_t kMaxHookWords = 64;
  // No words, more than 64 words, or a negative AddFrameHook result all go to FatalError rather
  // than RejectOption.
  if (words.empty() || words.size() > kMaxHookWords || AddFrameHook(words) < 0)
    FatalError("Failed to add video hook function: " + arg);
  Fusing_vhook = true;
  return 0;
}

int TCustomFFmpeg::opt_video_hook_bits_pixel(const std::string& opt, const std::string& arg) {
  int bits;
  try {
    // Only the parsing of the number can be rejected here.
    bits = ffutil::ReadIntOption(opt, arg);
  } catch (const std::runtime_error& e) {
    return RejectOption(e.what());
  }
  // A number that is no bit depth is the caller's fault, not a bad word:
  // SetBitsPixel raises it ("Invalid BitsPixel %d") past the parser.
  SetBitsPixel(bits);
  return 0;
}

// Registered switches with no effect in this handler; returning 0 accepts them.
int TCustomFFmpeg::opt_hook_switch(const std::string&, const std::string&) { return 0; }

int TCustomFFmpeg::opt_default_handler(const std::string& opt, const std::string& arg) {
  // An option no format knows may be a device's own (-list_devices).
  if (!ffutil::IsLibraryOption(opt)) ffutil::AddDeviceFormats();
  return opt_default(opt, arg);
}

}  // namespace engine
