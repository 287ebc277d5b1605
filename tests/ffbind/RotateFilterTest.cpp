// The "rotate" filter's routine on small pictures with a known pattern:
// output sizes, the sample each output sample takes, the fill, the
// argument and the sample aspect ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ffbind/FFLoad.h"
#include "ffbind/RotateFilter.h"

namespace {

using ffbind::kRotateFilter;
using ffbind::TOwnFilterInstance;
using ffbind::TVideoProps;

// Pairs a pixel format with the right shifts that give its chroma plane sizes, so 0 means full
// size, 1 half and 2 a quarter. Planes 1 and 2 use them, and plane 0 always keeps the picture's
// size.
struct TFormat {
  AVPixelFormat Format;
  int HSub, VSub;
};
// These formats cover every shift pair the tests need. YUV411 quarters only the width, J440 halves
// only the height, and 410 quarters both.
constexpr TFormat kYuv444{AV_PIX_FMT_YUV444P, 0, 0}, kYuv420{AV_PIX_FMT_YUV420P, 1, 1},
    kYuv410{AV_PIX_FMT_YUV410P, 2, 2}, kYuv411{AV_PIX_FMT_YUV411P, 2, 0}, kYuvJ440{AV_PIX_FMT_YUVJ440P, 0, 1};

// A picture whose planes have exactly their size, so that the sanitizer
// build sees any sample read or written outside them.
struct TPicture {
  // Each plane starts as 0xEE, which is neither a pattern value nor the fill 16 or 128. Its line
  // size is exactly its width, so the frame holds no padding. Frame points into Planes, which is
  // why copying is deleted and pictures are handled through unique_ptr.
  TPicture(int w, int h, const TFormat& f) : Width(w), Height(h), Format(f) {
    for (int p = 0; p < 3; ++p) {
      Planes[p].assign(static_cast<std::size_t>(PlaneWidth(p)) * PlaneHeight(p), 0xEE);
      Frame.data[p] = Planes[p].data();
      Frame.linesize[p] = PlaneWidth(p);
    }
    Frame.width = w;
    Frame.height = h;
    Frame.format = f.Format;
  }
  TPicture(const TPicture&) = delete;

  // Shifting the negated size and negating again rounds up. For example, width 7 with shift 1
  // gives -7 >> 1 = -4, so the chroma width is 4.
  int PlaneWidth(int p) const { return p ? -(-Width >> Format.HSub) : Width; }
  int PlaneHeight(int p) const { return p ? -(-Height >> Format.VSub) : Height; }
  // Samples are stored row by row with the plane width as the stride, the same as the line size
  // set in the constructor.
  std::uint8_t& At(int p, int row, int col) { return Planes[p][static_cast<std::size_t>(row) * PlaneWidth(p) + col]; }
  std::uint8_t At(int p, int row, int col) const {
    return Planes[p][static_cast<std::size_t>(row) * PlaneWidth(p) + col];
  }
  // Every sample different from its neighbours, planes told apart.
  void Pattern() {
    // Each sample is 20 + 70p + 9r + c. For example, plane 1, row 2, column 3 holds 20 + 70 + 18 +
    // 3 = 111.
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < PlaneHeight(p); ++r)
        for (int c = 0; c < PlaneWidth(p); ++c) At(p, r, c) = static_cast<std::uint8_t>(20 + 70 * p + 9 * r + c);
  }
  // The sample aspect ratio is read from Frame, so a test that sets it there before filtering also
  // passes it to Configure.
  TVideoProps Props() const { return {Width, Height, Format.Format, Frame.sample_aspect_ratio}; }

  int Width, Height;
  TFormat Format;
  std::vector<std::uint8_t> Planes[3];
  AVFrame Frame{};
};

// If Create fails, the error text is recorded as a test failure and the null pointer is still
// returned.
std::unique_ptr<TOwnFilterInstance> Rotate(const std::string& args) {
  std::string error;
  auto filter = kRotateFilter.Create(args, error);
  EXPECT_NE(filter, nullptr) << error;
  return filter;
}

// The turned picture, and the instance's output properties.
std::unique_ptr<TPicture> Turned(const TPicture& in, const std::string& args, TVideoProps* props = nullptr) {
  // Configure must come first because its output sizes decide how large the destination picture is
  // before Filter writes into it.
  auto filter = Rotate(args);
  const TVideoProps out = filter->Configure(in.Props());
  if (props) *props = out;
  EXPECT_EQ(out.Format, in.Format.Format);
  auto picture = std::make_unique<TPicture>(out.Width, out.Height, in.Format);
  filter->Filter(in.Frame, picture->Frame);
  return picture;
}

// The turn written out sample by sample from its formulas, in the same
// extended precision over float constants.
using TReal = long double;
std::unique_ptr<TPicture> Expected(const TPicture& in, int angle) {
  // sin and cos are computed in long double and then narrowed to float. The offsets and sizes
  // below are then computed in long double from those float values.
  const TReal radians = static_cast<TReal>(angle) * 3.141592653589793238462643383279502884L / 180;
  const float s = static_cast<float>(std::sin(radians)), c = static_cast<float>(std::cos(radians));
  auto pos = [](TReal x) { return x >= 0 ? x : TReal(0); };
  const TReal w = in.Width, h = in.Height;
  // ox and oy shift the turned corners so the smallest coordinate becomes zero. Only negative
  // projections add to them.
  const float ox = static_cast<float>(pos(h * s) + pos(-w * c));
  const float oy = static_cast<float>(pos(-h * c) + pos(-w * s));
  // Sizes are the bounding box rounded down. For 320x240 at 30 degrees, s = 0.5, c ≈ 0.866 and ox
  // = 120, so outW = floor(277.1 + 120) = 397 and outH = floor(207.8 + 160) = 367.
  const int outW = static_cast<int>(std::floor(pos(w * c) + pos(-s * h) + ox));
  const int outH = static_cast<int>(std::floor(pos(h * c) + pos(w * s) + oy));
  auto out = std::make_unique<TPicture>(outW, outH, in.Format);
  for (int p = 0; p < 3; ++p) {
    const int hs = p ? in.Format.HSub : 0, vs = p ? in.Format.VSub : 0;
    for (int i = 0; i < out->PlaneHeight(p); ++i)
      for (int j = 0; j < out->PlaneWidth(p); ++j) {
        // A chroma sample is placed on the luma grid by shifting its index, with a half step added
        // only when the shift is 2. With vs = 2, row i = 1 maps to (1 + 1) << 2 = 8. With vs = 1,
        // row 1 maps to 2.
        const TReal y = (i + vs / 2) << vs, x = (j + hs / 2) << hs;
        // This is the inverse turn, taking the output point back into the source. The 0.5 added to
        // each coordinate rounds it to the nearest sample once it is cut to an integer.
        TReal fx = (y - oy) * s + (x - ox) * c + 0.5L;
        TReal fy = (y - oy) * c - (x - ox) * s + 0.5L;
        // Luma floors, chroma cuts toward zero.
        fx = p ? std::trunc(fx) : std::floor(fx);
        fy = p ? std::trunc(fy) : std::floor(fy);
        // The inside test uses luma units against the full width and height, even for chroma
        // planes.
        const bool inside = fx >= 0 && fx < w && fy >= 0 && fy < h;
        const int sx = static_cast<int>(fx), sy = static_cast<int>(fy);
        // Outside samples take 16 in luma and 128 in chroma. A chroma index is clamped to the last
        // row or column. For example, in 8x8 YUV410, sy = 7 gives (7 + 1) >> 2 = 2, which is
        // clamped to 1.
        out->At(p, i, j) = !inside ? (p ? 128 : 16)
                                   : in.At(p, std::min((sy + vs / 2) >> vs, in.PlaneHeight(p) - 1),
                                           std::min((sx + hs / 2) >> hs, in.PlaneWidth(p) - 1));
      }
  }
  return out;
}

class RotateFilterTest : public ::testing::Test {
 protected:
  // The library is loaded once for the whole suite, before any filter instance is created.
  static void SetUpTestSuite() { ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::avUtil)) << ffbind::FFLoader.LastErrMsg(); }
};

TEST_F(RotateFilterTest, OutputIsTheTurnedBoundingBoxRoundedDown) {
  struct TCase {
    int w, h;
    const char* args;
    int outW, outH;
  } cases[] = {
      {4, 2, "90", 2, 4},       {100, 100, "", 141, 141},  {320, 240, "90", 240, 320}, {320, 240, "0", 320, 240},
      {320, 240, "180", 320, 240}, {320, 240, "-90", 240, 320}, {320, 240, "30", 397, 367}, {6, 4, "-30", 7, 6},
      {6, 4, "400", 7, 6},      {1, 1, "45", 1, 1},
  };
  // An angle of 400 behaves as 40 degrees. For 6x4, floor(4.60 + 2.57) = 7 and floor(3.06 + 3.86)
  // = 6, the same sizes -30 gives. A 1x1 picture at 45 degrees keeps floor(1.41) = 1.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " rotate=" + c.args);
    // The sample aspect ratio has no effect on these sizes.
    const TVideoProps out = Rotate(c.args)->Configure({c.w, c.h, AV_PIX_FMT_YUV420P, {1, 1}});
    EXPECT_EQ(out.Width, c.outW);
    EXPECT_EQ(out.Height, c.outH);
  }
}

// The right angles by hand: a clockwise turn about the picture's corner,
// so one edge row or column of the output falls outside the source and is
// black.
TEST_F(RotateFilterTest, RightAnglesTurnClockwise) {
  // With YUV444 all three planes are 6x4, so one mapping from output to source holds for every
  // plane.
  TPicture in(6, 4, kYuv444);
  in.Pattern();
  // source is a plain function pointer, so the lambdas in the table must capture nothing.
  struct TCase {
    const char* args;
    int outW, outH;
    // The source (row, column) of output (i, j); outside the picture: fill.
    std::pair<int, int> (*source)(int i, int j);
  } cases[] = {
      {"0", 6, 4, [](int i, int j) { return std::pair{i, j}; }},
      {"90", 4, 6, [](int i, int j) { return std::pair{4 - j, i}; }},
      {"180", 6, 4, [](int i, int j) { return std::pair{4 - i, 6 - j}; }},
      {"270", 4, 6, [](int i, int j) { return std::pair{j, 6 - i}; }},
      {"-90", 4, 6, [](int i, int j) { return std::pair{j, 6 - i}; }},
  };
  // For "90", output (i, 0) takes source row 4, which is outside, so the whole left column is fill
  // and source row 0 never appears. For "180", both the top row and the left column are fill.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("rotate=") + c.args);
    const auto out = Turned(in, c.args);
    ASSERT_EQ(out->Width, c.outW);
    ASSERT_EQ(out->Height, c.outH);
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < c.outH; ++i)
        for (int j = 0; j < c.outW; ++j) {
          const auto [row, col] = c.source(i, j);
          // The source bounds are 4 rows by 6 columns. Any source position outside them expects 16
          // in plane 0 and 128 in the chroma planes.
          const bool inside = row >= 0 && row < 4 && col >= 0 && col < 6;
          EXPECT_EQ(out->At(p, i, j), inside ? in.At(p, row, col) : (p ? 128 : 16))
              << "plane " << p << " at " << i << "," << j;
        }
  }
}

// Odd sizes force rounded-up chroma planes and the clamped edge samples. Angles of 400 and 721
// check that whole turns are removed, and -30 checks negative angles.
TEST_F(RotateFilterTest, EverySampleComesFromTheInverseTurn) {
  struct TCase {
    int w, h;
    TFormat format;
  } pictures[] = {{7, 5, kYuv420}, {8, 8, kYuv410}, {9, 6, kYuv411}, {6, 5, kYuvJ440}, {5, 4, kYuv444}};
  for (const TCase& c : pictures) {
    TPicture in(c.w, c.h, c.format);
    in.Pattern();
    for (int angle : {0, 90, 180, 270, 45, -30, 400, 721}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format.Format) +
                   " rotate=" + std::to_string(angle));
      const auto out = Turned(in, std::to_string(angle));
      const auto expected = Expected(in, angle);
      ASSERT_EQ(out->Width, expected->Width);
      ASSERT_EQ(out->Height, expected->Height);
      // Comparing whole vectors checks every byte, including any sample the filter might have left
      // at 0xEE.
      for (int p = 0; p < 3; ++p) EXPECT_EQ(out->Planes[p], expected->Planes[p]) << "plane " << p;
    }
  }
}

// A 100x100 picture turns into 141x141. Its four corners lie outside the turned square, while the
// centre lies inside.
TEST_F(RotateFilterTest, DefaultAngleLeavesBlackCorners) {
  TPicture in(100, 100, kYuv420);
  in.Pattern();
  const auto out = Turned(in, "");
  ASSERT_EQ(out->Width, 141);
  for (const auto& [row, col] : {std::pair{0, 0}, {0, 140}, {140, 0}, {140, 140}}) {
    EXPECT_EQ(out->At(0, row, col), 16);
    // In YUV420 the chroma sample covering luma (row, col) sits at (row / 2, col / 2).
    EXPECT_EQ(out->At(1, row / 2, col / 2), 128);
    EXPECT_EQ(out->At(2, row / 2, col / 2), 128);
  }
  EXPECT_NE(out->At(0, 70, 70), 16);
}

// A 4x2 picture becomes 2 wide for any quarter turn. The empty argument and "0045" both give
// floor(2.83 + 1.41) = 4.
TEST_F(RotateFilterTest, ArgumentIsAWholeNumberOfDegrees) {
  TPicture in(4, 2, kYuv444);
  // Turning 4x2 by a quarter gives 2x4; 45 degrees gives 4x4.
  for (const auto& [args, width] : {std::pair<const char*, int>{"90", 2}, {"+90", 2}, {"-270", 2}, {"450", 2},
                                    {"", 4}, {"0045", 4}}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Rotate(args)->Configure(in.Props()).Width, width);
  }
  // These rejections show that leading spaces, hexadecimal, fractions, trailing text, a lone or
  // doubled sign, and a value that cannot fit are all refused.
  for (const char* args : {"abc", "1.5", "90deg", " 90", "0x10", "-", "+", "+-5", "--5", "99999999999", "PI/2"}) {
    SCOPED_TRACE(args);
    std::string error;
    EXPECT_EQ(kRotateFilter.Create(args, error), nullptr);
    // The message quotes the argument exactly as it was given.
    EXPECT_EQ(error,
              std::string("Invalid argument '") + args + "' for the rotate filter: a whole number of degrees is expected");
  }
}

// Even at 30 degrees, the ratio's two terms are exchanged, and a zero ratio stays zero.
TEST_F(RotateFilterTest, SampleAspectRatioTermsAreExchanged) {
  TPicture in(4, 2, kYuv420);
  for (const auto& [sar, turned] : {std::pair{AVRational{4, 3}, AVRational{3, 4}}, {{1, 1}, {1, 1}}, {{0, 1}, {0, 1}}}) {
    in.Frame.sample_aspect_ratio = sar;
    TVideoProps props;
    const auto out = Turned(in, "30", &props);
    // The cross-multiplied test accepts any equal fraction. The frame checks that follow then
    // require the exact terms.
    EXPECT_EQ(props.SampleAspect.num * turned.den, props.SampleAspect.den * turned.num);
    EXPECT_EQ(out->Frame.sample_aspect_ratio.num, turned.num);
    EXPECT_EQ(out->Frame.sample_aspect_ratio.den, turned.den);
  }
}

}  // namespace
