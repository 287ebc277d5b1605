/*
 * Turns the window's settings into an encoder job: the output name, the input and output option
 * strings, the display time in microseconds and the pixel aspect. Index settings go through Pick,
 * which gives null for an index outside its table, so each caller chooses its own fallback.
 * BuildJob works out the display time first because the output options and the limit check both
 * use it. The remaining functions find the default output folder and make time-stamped names.
 */
#include "app/JobBuilder.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

#include "app/JobLimits.h"

namespace app {
namespace {

// In ContainerIndex order; index 0, FLV, is kFlvContainer.
const char* const kExtensions[] = {".FLV", ".MP4", ".MOV", ".MKV", ".WMV", ".AVI"};
const char* const kAspectRatios[] = {"4:3", "16:9", "16:10", "21:10", "3:4", "9:16", "10:16", "10:21"};
const char* const kTranspositions[] = {"", "  -vf transpose=1 ", "  -vf transpose=2 ", "  -vf transpose=3 ",
                                       "  -vf transpose=0 "};

template <std::size_t N>
const char* Pick(const char* const (&items)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? items[index] : nullptr;
}

bool ToDouble(const QLocale& base, const QString& text, double* value) {
  // Works on a copy, so the option does not change the caller's locale.
  QLocale locale(base);
  // "2.000" must not read as two thousand where "." groups digits.
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  *value = locale.toDouble(text, &ok);
  return ok;
}

// Splits at the separator: "320x240" with 'x' gives 1.333. A missing separator, a non-number or a
// side not above zero gives 0.
double Ratio(const std::string& text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return 0;
  bool wide = false, high = false;
  const double w = QString::fromStdString(text.substr(0, at)).toDouble(&wide);
  const double h = QString::fromStdString(text.substr(at + 1)).toDouble(&high);
  return wide && high && w > 0 && h > 0 ? w / h : 0;
}

// The output is shown at the screen shape whatever the frame size, so a
// pixel is as much wider than high as the shape is wider than the size.
// A quarter turn after painting swaps what is across and what is down.
double PixelAspect(const TJobSettings& s) {
  const char* ratio = Pick(kAspectRatios, s.ScreenShapeIndex);
  const double shape = ratio ? Ratio(ratio, ':') : 0;
  const double size = Ratio(s.FrameSizeText, 'x');
  // Worked example: 16:9 over 320x240 is 1.778 / 1.333 = 1.333; with a quarter turn it is 1 /
  // (1.778 x 1.333) = 0.422.
  if (shape <= 0 || size <= 0) return 1;
  const bool turned = s.RotationIndex >= 1 && s.RotationIndex <= 4;
  return turned ? 1 / (shape * size) : shape / size;
}

std::string OutputOptions(const TJobSettings& s, std::int64_t frameDelay) {
  const std::string& size = s.FrameSizeText;
  std::string out = "-c:v mpeg4 -c:a mp2 -r " + s.FrameRateText + " -s " + size;
  if (s.QualityIndex == 0) out += " -c:v mpeg4 -qscale:v 10 -qcomp 7 -s " + size + " -b:v 800k";
  if (s.QualityIndex == 1) out += " -c:v mpeg4 -qscale:v 1 -qcomp 0.7 -s " + size + " -b:v 8328k";
  if (const char* ratio = Pick(kAspectRatios, s.ScreenShapeIndex))
    out += std::string(" -c:v mpeg4  -aspect ") + ratio + " -s " + size + " -b:v 8328k";
  if (const char* vf = Pick(kTranspositions, s.RotationIndex)) out += vf;
  // With a display time, -vsync 0 passes frame timestamps through unchanged; otherwise -1 lets the
  // muxer decide.
  out += frameDelay > 0 ? " -vsync 0" : " -vsync -1";
  // The FLV muxer refuses mpeg4 video and mp2 audio: use codecs it takes.
  if (s.ContainerIndex == kFlvContainer) out += " -c:v flv -c:a libmp3lame -ar 44100";
  return out;
}

}  // namespace

std::int64_t ParseFrameDelay(const std::string& text) {
  const QString trimmed = QString::fromUtf8(text).trimmed();
  double seconds = 0;
  // The window's own default, "2.0", must work whatever the locale.
  if (!ToDouble(QLocale(), trimmed, &seconds) && !ToDouble(QLocale::c(), trimmed, &seconds))
    throw TJobError("\"" + text + "\" is not a valid display time in seconds");
  const double micro = std::nearbyint(seconds * 1e6);
  // 9.2e18 stays below the int64 maximum of about 9.22e18, so the cast below is defined; negative
  // times pass this check.
  if (!std::isfinite(micro) || std::fabs(micro) >= 9.2e18)
    throw TJobError("\"" + text + "\" is out of range for a display time in seconds");
  return static_cast<std::int64_t>(micro);
}

TJob BuildJob(const TJobSettings& s) {
  TJob job;
  // An override above zero wins over the text. With the box unchecked and no override, the delay
  // is 0.
  job.FrameDelay = s.DisplayTimeOverride > 0 ? s.DisplayTimeOverride
                  : s.FrameDelayChecked         ? ParseFrameDelay(s.FrameDelayText)
                                                : 0;
  const char* extension = Pick(kExtensions, s.ContainerIndex);
  // A container index outside the table keeps the path already shown.
  job.OutputFileName = extension ? s.OutputBaseName + extension : s.CurrentOutput;
  job.InputOptions = std::string("-f frameinput") + (s.RealTimePacing ? " -re" : "") +
                     " -input_type canvas -pix_fmt bgr24 -r " + s.FrameRateText + " -s " + s.FrameSizeText;
  job.OutputOptions = OutputOptions(s, job.FrameDelay);
  CheckJobLimits(s, job.FrameDelay, job.OutputFileName);
  job.PixelAspect = PixelAspect(s);
  return job;
}

std::string OutputStamp(std::time_t time) {
  std::tm local{};
  // localtime_r writes into the caller's struct rather than a shared one.
  localtime_r(&time, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return stamp;
}

std::string DefaultOutputFolder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the password entry; with neither, the folder is
  // "/qv_pictvideo".
  if (!home || !*home) {
    const passwd* user = getpwuid(getuid());
    home = user && user->pw_dir ? user->pw_dir : "";
  }
  return std::string(home) + "/qv_pictvideo";
}

bool CreateOutputFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Errors go into ec and are dropped; the answer rests on is_directory, so a folder that already
  // exists gives true.
  return std::filesystem::is_directory(folder, ec);
}

TOutputNames StampOutputNames(const std::string& folder, std::time_t time) {
  TOutputNames names;
  names.OutputBaseName = folder + "/" + OutputStamp(time);
  // Always .mp4 here; BuildJob builds its own name from OutputBaseName when the container index is
  // in its table.
  names.Output = names.OutputBaseName + ".mp4";
  return names;
}

}  // namespace app
