#include "ffbind/RotateFilter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ffbind/AVUtilStubs.h"

namespace ffbind {
namespace {

constexpr AVPixelFormat kFormats[] = {AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV411P,
                                      AV_PIX_FMT_YUV410P,  AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P,
                                      AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV440P,  AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_NONE};
constexpr int kDefaultAngle = 45;
constexpr std::uint8_t kFill[3] = {16, 128, 128};  // black

// The turn is worked out in extended precision from constants kept as
// float, so that every angle maps each pixel the same way on every run.
using TReal = long double;
constexpr TReal kPi = 3.141592653589793238462643383279502884L;

TReal Pos(TReal x) { return x >= 0 ? x : 0; }
long long Floor(TReal x) {
  const auto t = static_cast<long long>(x);
  return x < static_cast<TReal>(t) ? t - 1 : t;
}
long long CutTowardZero(TReal x) { return static_cast<long long>(x); }

// The terms of a sample aspect ratio exchanged, as the turned picture's
// pixels lie the other way.
AVRational TurnedAspect(AVRational sar) { return sar.num ? AVRational{sar.den, sar.num} : sar; }

// An optional sign and decimal digits, within the range of int.
bool ParseAngle(const std::string& text, int& angle) {
  const bool hasSign = text[0] == '+' || text[0] == '-';
  if (text.size() == (hasSign ? 1u : 0u) || text.find_first_not_of("0123456789", hasSign ? 1 : 0) != std::string::npos)
    return false;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  return std::from_chars(first, text.data() + text.size(), angle).ec == std::errc();
}

class TRotate final : public TOwnFilterInstance {
 public:
  explicit TRotate(int angle) : FAngle(angle) {}

  TVideoProps Configure(const TVideoProps& in) override {
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(in.Format);
    FHSub = desc ? desc->log2_chroma_w : 0;
    FVSub = desc ? desc->log2_chroma_h : 0;
    FInW = in.Width;
    FInH = in.Height;
    const TReal radians = static_cast<TReal>(FAngle) * kPi / 180;
    FSinA = static_cast<float>(std::sin(radians));
    FCosA = static_cast<float>(std::cos(radians));
    const TReal w = FInW, h = FInH, s = FSinA, c = FCosA;
    FOriginX = static_cast<float>(Pos(h * s) + Pos(-w * c));
    FOriginY = static_cast<float>(Pos(-h * c) + Pos(-w * s));
    FOutW = static_cast<int>(Floor(Pos(w * c) + Pos(-s * h) + FOriginX));
    FOutH = static_cast<int>(Floor(Pos(h * c) + Pos(w * s) + FOriginY));
    return TVideoProps{FOutW, FOutH, in.Format, TurnedAspect(in.SampleAspect)};
  }

  void Filter(const AVFrame& in, AVFrame& out) override {
    TurnPlane(in, out, 0, 0, 0, &Floor);
    // Chroma rounds toward zero where luma floors; the planes cover the
    // whole picture, also the last column or row of an odd size.
    for (int p = 1; p <= 2; ++p) TurnPlane(in, out, p, FHSub, FVSub, &CutTowardZero);
    out.sample_aspect_ratio = TurnedAspect(in.sample_aspect_ratio);
  }

 private:
  // Every output sample of plane p takes the source sample under the point
  // the inverse turn gives for it (the top-left luma position of a
  // subsampled sample), or the plane's fill outside the source picture.
  void TurnPlane(const AVFrame& in, AVFrame& out, int p, int hsub, int vsub, long long (*round)(TReal)) {
    const int outRows = AV_CEIL_RSHIFT(FOutH, vsub), outCols = AV_CEIL_RSHIFT(FOutW, hsub);
    const long long srcRows = AV_CEIL_RSHIFT(FInH, vsub), srcCols = AV_CEIL_RSHIFT(FInW, hsub);
    const TReal s = FSinA, c = FCosA;
    // The column terms are the same for every row.
    FColCos.resize(outCols);
    FColSin.resize(outCols);
    for (int j = 0; j < outCols; ++j) {
      const TReal x = static_cast<TReal>((j + hsub / 2) << hsub) - FOriginX;
      FColCos[j] = x * c;
      FColSin[j] = x * s;
    }
    for (int i = 0; i < outRows; ++i) {
      const TReal y = static_cast<TReal>((i + vsub / 2) << vsub) - FOriginY;
      const TReal rowSin = y * s, rowCos = y * c;
      std::uint8_t* dst = out.data[p] + static_cast<std::ptrdiff_t>(i) * out.linesize[p];
      for (int j = 0; j < outCols; ++j) {
        const long long sx = round(rowSin + FColCos[j] + 0.5L);
        const long long sy = round(rowCos - FColSin[j] + 0.5L);
        if (sx < 0 || sx >= FInW || sy < 0 || sy >= FInH) {
          dst[j] = kFill[p];
          continue;
        }
        // With a quarter-size chroma the rounding can name the sample just
        // past the plane's last one.
        const long long row = std::min((sy + vsub / 2) >> vsub, srcRows - 1);
        const long long col = std::min((sx + hsub / 2) >> hsub, srcCols - 1);
        dst[j] = in.data[p][row * in.linesize[p] + col];
      }
    }
  }

  int FAngle;
  int FHSub = 0, FVSub = 0;
  int FInW = 0, FInH = 0, FOutW = 0, FOutH = 0;
  float FSinA = 0, FCosA = 1, FOriginX = 0, FOriginY = 0;
  std::vector<TReal> FColCos, FColSin;
};

std::unique_ptr<TOwnFilterInstance> CreateRotate(const std::string& args, std::string& error) {
  int angle = kDefaultAngle;
  if (!args.empty() && !ParseAngle(args, angle)) {
    error = "Invalid argument '" + args + "' for the rotate filter: a whole number of degrees is expected";
    return nullptr;
  }
  return std::make_unique<TRotate>(angle);
}

}  // namespace

const TOwnFilter kRotateFilter{"rotate", kFormats, &CreateRotate};

void RegisterRotateFilter() { RegisterFilterIfAbsent(&kRotateFilter); }

}  // namespace ffbind
