/*
 * Turns the companion's arguments into TCliOptions in one pass over the list: bare words become
 * pictures, and each option fills a window setting or a slideshow setting, checked as it is read.
 * Combo-box settings are matched against small name tables whose positions are the indices stored,
 * and the same tables supply the names shown in errors and in CliUsage, so help and parsing agree.
 * After the loop, the combined settings go through BuildJob, so a combination the video cannot
 * carry is refused before any file is written.
 */
#include "app/cli/CliOptions.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace app::cli {
namespace {

// One item of a window combo box: the command-line name first, then the
// window's own caption; the item's index is accepted as well.
struct TChoice {
  // The first name is the one printed in errors and help; the rest are only accepted on input.
  std::initializer_list<const char*> Names;
};

// A choice's position in its table is the index written into the settings, so the tables must not
// be reordered; containers have no caption, so "mp4" matches "MP4" case-insensitively.
const TChoice kContainers[] = {{{"FLV"}}, {{"MP4"}}, {{"MOV"}}, {{"MKV"}}, {{"WMV"}}, {{"AVI"}}};
const TChoice kQualities[] = {{{"standard", "普清"}}, {{"high", "高清"}}};
const TChoice kShapes[] = {{{"4:3", "普屏 4:3"}},       {{"16:9", "宽屏 16:9"}},      {{"16:10", "宽屏 16:10"}},
                           {{"21:9", "超宽屏 21:9"}},   {{"3:4", "手机播放 3:4"}},    {{"9:16", "手机播放 9:16"}},
                           {{"10:16", "手机播放 10:16"}}, {{"9:21", "手机播放 9:21"}}};
const TChoice kRotations[] = {{{"none", "保持原状"}},
                              {{"cw90", "顺时针旋转90°"}},
                              {{"ccw90", "逆时针旋转90°"}},
                              {{"cw90-hflip", "顺时针旋转90°然后水平翻转"}},
                              {{"ccw90-vflip", "逆时针旋转90°然后垂直翻转"}}};

// Both sides go through QString so that case folding and the UTF-8 captions compare as text rather
// than as bytes.
bool SameText(const std::string& a, const char* b) {
  return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// Empty text fails; the cast to unsigned char keeps isdigit defined for the bytes of UTF-8 text
// above 127.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool PositiveNumber(const std::string& text) {
  // Refuses all-zero text such as "000" but keeps "0640"; at most 9 digits, so the number stays
  // below 1,000,000,000 and fits an int.
  return AllDigits(text) && text.find_first_not_of('0') != std::string::npos && text.size() <= 9;
}

template <std::size_t N>
std::string ChoiceNames(const TChoice (&choices)[N]) {
  std::string names;
  // Joins only the first names, e.g. "FLV, MP4, MOV, MKV, WMV, AVI".
  for (const TChoice& choice : choices) names += (names.empty() ? "" : ", ") + std::string(*choice.Names.begin());
  return names;
}

template <std::size_t N>
int PickChoice(const std::string& option, const std::string& value, const TChoice (&choices)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    // The index is tried before the names of each item: "1" for --container gives MP4, while "01"
    // or "6" match nothing and reach the throw.
    if (value == std::to_string(i)) return static_cast<int>(i);
    for (const char* name : choices[i].Names)
      if (SameText(value, name)) return static_cast<int>(i);
  }
  throw TCliError("unknown " + option + " \"" + value + "\" (one of: " + ChoiceNames(choices) + ")");
}

// "WIDTHxHEIGHT"; checked here because the text is pasted into the option
// strings, where a blank would smuggle in options of its own.
std::string FrameSize(const std::string& value) {
  // Splits at the first lowercase 'x': "640x480x2" leaves "480x2" as the height and is refused,
  // and "640X480" has no split point.
  const std::size_t x = value.find('x');
  if (x == std::string::npos || !PositiveNumber(value.substr(0, x)) || !PositiveNumber(value.substr(x + 1)))
    throw TCliError("invalid --size \"" + value + "\" (expected WIDTHxHEIGHT, e.g. 640x480)");
  return value;
}

// "N", "N/M" or a decimal number, above 0.
std::string FrameRate(const std::string& value) {
  const std::size_t slash = value.find('/');
  const std::size_t dot = value.find('.');
  bool ok;
  // With a slash both parts must be positive whole numbers, so "30/1.5" is refused; with only a
  // dot, "29.97" passes but ".5", "5." and "0.0" do not, the last because it holds nothing but
  // zeros and dots.
  if (slash != std::string::npos)
    ok = PositiveNumber(value.substr(0, slash)) && PositiveNumber(value.substr(slash + 1));
  else if (dot != std::string::npos)
    ok = AllDigits(value.substr(0, dot)) && AllDigits(value.substr(dot + 1)) &&
         value.find_first_not_of("0.") != std::string::npos;
  else
    ok = PositiveNumber(value);
  if (!ok) throw TCliError("invalid --rate \"" + value + "\" (expected frames per second, e.g. 30/1 or 25)");
  return value;
}

std::string DisplayTime(const std::string& value) {
  std::int64_t microseconds = 0;
  try {
    // ParseFrameDelay's own error text is kept and prefixed with the option name; the text itself,
    // not the microseconds, is returned, because the settings store the text and BuildJob parses
    // it again.
    microseconds = ParseFrameDelay(value);
  } catch (const TJobError& e) {
    throw TCliError(std::string("invalid --delay: ") + e.what());
  }
  // Zero passes: it means one frame for each picture.
  if (microseconds < 0) throw TCliError("invalid --delay \"" + value + "\": the display time cannot be negative");
  return value;
}

// One slideshow setting; its own error text, named by the option.
void SlideshowSetting(const std::string& option, const std::string& value,
                      void (*parse)(const std::string&, TSlideshowSettings*), TSlideshowSettings* settings) {
  try {
    // The parse functions write into the shared slideshow settings; their error is reworded to
    // start with the option name.
    parse(value, settings);
  } catch (const TSlideshowSettingError& e) {
    throw TCliError("invalid " + option + ": " + e.what());
  }
}

}  // namespace

TCliOptions ParseCliOptions(const std::vector<std::string>& args) {
  TCliOptions options;
  // Set before the loop so that --output-dir, read later, replaces it.
  options.OutputFolder = DefaultOutputFolder();
  bool picturesOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // After "--", and for empty arguments, words without a leading dash or a lone "-", the
    // argument is a picture name; pictures may be given before, between or after options.
    if (picturesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      options.Pictures.push_back(arg);
      continue;
    }
    if (arg == "--") {
      picturesOnly = true;
      continue;
    }
    // Returns at once, so later arguments, missing pictures and bad combinations go unchecked.
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
      return options;
    }
    // The flags are matched before the '=' split below, so "--realtime=yes" is cut to "--realtime"
    // and then fails as an unknown option.
    if (arg == "--realtime") {
      options.Settings.RealTimePacing = true;
      continue;
    }
    if (arg == "--fit-to-audio") {
      options.Slideshow.FitToAudio = true;
      continue;
    }

    // --name VALUE or --name=VALUE.
    std::string value;
    bool hasValue = false;
    // Only a "--" option is split, so "-h=x" stays whole; "--audio=" gives an empty value, which
    // the checks below refuse.
    if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    // Takes the next argument even when it starts with a dash ("--audio -x" gives the file "-x")
    // and advances i so the loop skips it; an option given twice keeps the last value.
    const auto takeValue = [&]() -> const std::string& {
      if (!hasValue) {
        if (i + 1 >= args.size()) throw TCliError("option " + arg + " needs a value");
        value = args[++i];
      }
      return value;
    };

    TJobSettings& s = options.Settings;
    if (arg == "--container") {
      s.ContainerIndex = PickChoice("container", takeValue(), kContainers);
    } else if (arg == "--size") {
      s.FrameSizeText = FrameSize(takeValue());
    } else if (arg == "--rate") {
      s.FrameRateText = FrameRate(takeValue());
    } else if (arg == "--quality") {
      s.QualityIndex = PickChoice("quality", takeValue(), kQualities);
    } else if (arg == "--shape") {
      s.ScreenShapeIndex = PickChoice("screen shape", takeValue(), kShapes);
    } else if (arg == "--rotation") {
      s.RotationIndex = PickChoice("rotation", takeValue(), kRotations);
    } else if (arg == "--delay") {
      s.FrameDelayText = DisplayTime(takeValue());
    } else if (arg == "--fit") {
      SlideshowSetting(arg, takeValue(), ParseFitSetting, &options.Slideshow);
    } else if (arg == "--transition") {
      SlideshowSetting(arg, takeValue(), ParseTransitionSetting, &options.Slideshow);
    } else if (arg == "--motion") {
      SlideshowSetting(arg, takeValue(), ParseMotionSetting, &options.Slideshow);
    } else if (arg == "--audio") {
      options.AudioFile = takeValue();
      if (options.AudioFile.empty()) throw TCliError("option --audio needs a file name");
    } else if (arg == "--output-dir") {
      options.OutputFolder = takeValue();
      if (options.OutputFolder.empty()) throw TCliError("option --output-dir needs a folder");
    } else {
      // Also reached by a single-dash word other than "-h" or "-", e.g. "-x".
      throw TCliError("unknown option " + arg + " (see --help)");
    }
  }
  // Checked only after the loop, because pictures may come last.
  if (options.Pictures.empty()) throw TCliError("no pictures given (see --help)");
  // The display time is taken from the sound track's length at run time, so the sound track must
  // be named.
  if (options.Slideshow.FitToAudio && options.AudioFile.empty())
    throw TCliError("option --fit-to-audio needs a sound track (--audio FILE)");
  // Display time, rate, container and size together: refused here, before
  // anything is written, when the video cannot carry them.
  try {
    // The built job is thrown away; the call only lets BuildJob refuse the settings, and turning
    // its TJobError into TCliError makes main report it as a usage error with exit status 2.
    BuildJob(options.Settings);
  } catch (const TJobError& e) {
    throw TCliError(e.what());
  }
  return options;
}

std::string CliUsage() {
  // The names are taken from the same tables PickChoice reads, so the help lists exactly what the
  // parser accepts.
  return "Usage: fotoreel-cli [options] PICTURE...\n"
         "\n"
         "Turns BMP and JPEG pictures, in the order given, into one video file in the\n"
         "output folder, named by the local time (yyyymmddhhmmss) and the container.\n"
         "Prints the path of the video on success.\n"
         "\n"
         "Options (defaults as in the window):\n"
         "  --container NAME   " + ChoiceNames(kContainers) + " (default WMV)\n"
         "  --size WxH         frame size (default 320x240)\n"
         "  --rate RATE        frames per second, N or N/M (default 30/1)\n"
         "  --quality NAME     " + ChoiceNames(kQualities) + " (default standard)\n"
         "  --shape RATIO      " + ChoiceNames(kShapes) + " (default 16:9)\n"
         "  --rotation NAME    " + ChoiceNames(kRotations) + " (default none)\n"
         "  --delay SECONDS    display time of each picture; 0: one frame each (default 2.0)\n"
         "  --audio FILE       sound track\n"
         "  --output-dir DIR   output folder, created when missing (default ~/qv_pictvideo)\n"
         "  --realtime         pace the conversion in real time, as the window does\n"
         "  --fit NAME[:COLOUR]\n"
         "                     how a picture fills the frame: " + JoinNames(FitModeNames()) + "\n"
         "                     (default stretch); fit keeps the whole picture between bars\n"
         "                     of COLOUR (#rrggbb or a name, default black)\n"
         "  --transition NAME[:SECONDS]\n"
         "                     " + JoinNames(TransitionNames()) + "\n"
         "                     (default none); SECONDS default 0.5, at most half the delay\n"
         "  --motion NAME[:PERCENT]\n"
         "                     slow zoom or pan: " + JoinNames(MotionNames()) + "\n"
         "                     (default none); PERCENT of zoom over a picture, default 10\n"
         "  --fit-to-audio     share the sound track's length out over the pictures\n"
         "                     instead of using --delay (needs --audio)\n"
         "  -h, --help         this text\n"
         "\n"
         "The window's item captions and item numbers (0, 1, ...) are accepted too.\n"
         "Exit status: 0 done, 1 the conversion failed, 2 bad arguments, 130 interrupted.\n";
}

}  // namespace app::cli
