// The picture loader over files whose bytes are written here: every BMP
// layout, orientation marks of every integer type, and the one-line
// errors of files that are not what their names say.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QString>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/PictureLoader.h"
#include "ffbind/FFLoad.h"

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

// Appends the low `size` bytes of `value`, least significant first: 0x0102 with size 2 gives 02
// 01. A negative int passed here, such as the top-down height -2, arrives as 0xFFFFFFFE and is
// written FE FF FF FF, the file's signed height.
void PutLE(TBytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The test picture, 3 x 2, as indices into a palette (top row first); the
// odd width makes every row need padding.
constexpr int kWidth = 3, kHeight = 2;
// Rows are listed top first; PixelRows reverses them for bottom-up files.
constexpr int kIndex[kHeight][kWidth] = {{0, 1, 2}, {3, 0, 1}};
const QColor kPalette[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};

// The values written into the header's compression field.
enum TCompression : std::uint32_t { cmRGB = 0, cmRLE8 = 1, cmRLE4 = 2, cmBitFields = 3 };

// One way of storing the test picture in a BMP file.
struct TBmpLayout {
  const char* Name;
  // 12 selects the short core header in BmpFile; 40, 52, 56, 108 and 124 select the longer forms,
  // each adding fields to the one before.
  std::uint32_t Header;  // size of the information header
  int Bits;
  TCompression Compression;
  // A zero mask means that channel is not stored; alpha is zero except in the alpha layouts.
  std::array<std::uint32_t, 4> Masks;  // red, green, blue, alpha: how 16- and 32-bit pixels are packed
  bool TopDown;
};

// 1-bit pictures use the first two colours only.
int IndexAt(const TBmpLayout& layout, int x, int y) { return kIndex[y][x] % (layout.Bits == 1 ? 2 : 4); }

// Scales each 0–255 channel to its mask's width and shifts it into place; alpha is always full.
// For 565 green, 0x07E0 has 5 trailing zeros, so top is 63 and 255 becomes (255*63+127)/255 = 63,
// shifted to 0x7E0.
std::uint32_t Pack(QColor colour, const std::array<std::uint32_t, 4>& masks) {
  const int channels[4] = {colour.red(), colour.green(), colour.blue(), 255};
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // A zero mask is skipped: it has no bits to fill, and countr_zero of zero would be 32, too far
    // to shift.
    if (!masks[i]) continue;
    const std::uint32_t top = masks[i] >> std::countr_zero(masks[i]);
    value |= (channels[i] * top + 127) / 255 << std::countr_zero(masks[i]);
  }
  return value;
}

// Builds the pixel data in file order: rows run bottom to top unless the layout is top-down, and
// uncompressed rows are padded to four bytes.
TBytes PixelRows(const TBmpLayout& layout) {
  TBytes rows;
  for (int row = 0; row < kHeight; ++row) {
    const int y = layout.TopDown ? row : kHeight - 1 - row;
    TBytes line;
    // Run-length rows are not padded: each pixel is a run of count 1, and the line ends with 0,0,
    // or with 0,1 (end of picture) after the last row.
    if (layout.Compression == cmRLE8 || layout.Compression == cmRLE4) {
      // Encoded runs of one pixel each, then the end of the line.
      for (int x = 0; x < kWidth; ++x) {
        const int index = IndexAt(layout, x, y);
        // In 4-bit runs the colour goes in the high nibble, the one a count of 1 uses.
        rows.insert(rows.end(), {1, static_cast<std::uint8_t>(layout.Compression == cmRLE8 ? index : index << 4)});
      }
      rows.insert(rows.end(), {0, row + 1 < kHeight ? std::uint8_t(0) : std::uint8_t(1)});
      continue;
    }
    // Packs indices most significant first. For 1 bit the row 0,1,0 collects 0b010 in three bits,
    // and the leftover is shifted up by 5, giving the byte 0x40.
    if (layout.Bits <= 8) {
      std::uint32_t acc = 0;
      int used = 0;
      for (int x = 0; x < kWidth; ++x) {
        acc = acc << layout.Bits | IndexAt(layout, x, y);
        used += layout.Bits;
        if (used == 8) line.push_back(static_cast<std::uint8_t>(acc)), acc = 0, used = 0;
      }
      if (used) line.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
    } else {
      for (int x = 0; x < kWidth; ++x) {
        const QColor colour = kPalette[IndexAt(layout, x, y)];
        // 24-bit pixels are stored blue, green, red; 16- and 32-bit ones go through Pack with the
        // layout's masks.
        if (layout.Bits == 24) line.insert(line.end(), {std::uint8_t(colour.blue()), std::uint8_t(colour.green()),
                                                        std::uint8_t(colour.red())});
        else PutLE(line, Pack(colour, layout.Masks), layout.Bits / 8);
      }
    }
    while (line.size() % 4) line.push_back(0);
    // After padding a 24-bit row is 12 bytes: 9 of pixels and 3 of zeros.
    rows.insert(rows.end(), line.begin(), line.end());
  }
  return rows;
}

// Assembles a whole file: the 14-byte file header, the information header, the palette, then the
// pixels. The file header is built last because it holds offsets that depend on the other parts'
// sizes.
TBytes BmpFile(const TBmpLayout& layout) {
  const TBytes pixels = PixelRows(layout);
  TBytes info;
  PutLE(info, layout.Header, 4);
  if (layout.Header == 12) {
    // The core header has 16-bit fields and no compression field: size, width, height, one plane,
    // bits, 12 bytes in all.
    PutLE(info, kWidth, 2), PutLE(info, kHeight, 2), PutLE(info, 1, 2), PutLE(info, layout.Bits, 2);
  } else {
    PutLE(info, kWidth, 4), PutLE(info, layout.TopDown ? -kHeight : kHeight, 4);
    PutLE(info, 1, 2), PutLE(info, layout.Bits, 2), PutLE(info, layout.Compression, 4);
    // Then image size, 2835 pixels per metre on both axes, and zero for the used and important
    // colour counts, completing 40 bytes.
    PutLE(info, static_cast<std::uint32_t>(pixels.size()), 4);
    PutLE(info, 2835, 4), PutLE(info, 2835, 4), PutLE(info, 0, 4), PutLE(info, 0, 4);
    // Masks in the header from 52 bytes on (alpha from 56), after a
    // 40-byte one only for bit fields.
    const std::size_t masks = layout.Header >= 56 ? 4 : layout.Header >= 52 || layout.Compression == cmBitFields ? 3 : 0;
    // A 108-byte header always carries four masks, even for an 8-bit picture, because its fields
    // follow them at fixed places.
    for (std::size_t i = 0; i < masks; ++i) PutLE(info, layout.Masks[i], 4);
    if (layout.Header >= 108) {
      PutLE(info, 0x73524742, 4);  // sRGB
      // 36 bytes of endpoints and 12 of gamma, left zero: 56 + 4 + 48 = 108.
      info.resize(info.size() + 36 + 12);
    }
    // Rendering intent, then 12 zero bytes for the profile fields: 108 + 4 + 12 = 124.
    if (layout.Header == 124) PutLE(info, 4, 4), info.resize(info.size() + 12);
  }
  TBytes palette;
  // A full palette of 2^Bits entries; those past the four test colours are black.
  if (layout.Bits <= 8)
    for (int i = 0; i < 1 << layout.Bits; ++i) {
      const QColor colour = i < 4 ? kPalette[i] : QColor(Qt::black);
      palette.insert(palette.end(), {std::uint8_t(colour.blue()), std::uint8_t(colour.green()),
                                     std::uint8_t(colour.red())});
      // Core palettes use 3-byte entries; the others add a reserved byte.
      if (layout.Header != 12) palette.push_back(0);
    }
  // Where the pixels begin, counted from the start of the file.
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
  TBytes file{'B', 'M'};
  // Total file size, four reserved zero bytes, then the pixel offset.
  PutLE(file, offset + static_cast<std::uint32_t>(pixels.size()), 4), PutLE(file, 0, 4), PutLE(file, offset, 4);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), palette.begin(), palette.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

constexpr std::array<std::uint32_t, 4> kNoMasks{};
constexpr std::array<std::uint32_t, 4> k555{0x7C00, 0x03E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> k565{0xF800, 0x07E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> kBGRX{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
constexpr std::array<std::uint32_t, 4> kBGRA{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
// Red in the lowest byte, unlike kBGRA.
constexpr std::array<std::uint32_t, 4> kRGBA{0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};

class PictureLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loaded once for the suite, before any test reads a picture.
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  }
  void SetUp() override {
    // The process id keeps concurrent runs from sharing a folder.
    folder = fs::temp_directory_path() / ("fr-loader-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Cases reuse one name, so each write replaces the file before.
  std::string WriteBytes(const std::string& name, const TBytes& bytes) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  fs::path folder;
};

// Compares colour channels only, ignoring alpha; the tolerance absorbs 5-bit channels and JPEG
// loss.
bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage LoadWhole(const std::string& path) {
  // The size rule returns the full size, so nothing is scaled.
  return app::LoadPicture(path, [](QSize full) { return full; });
}

TEST_F(PictureLoaderTest, EveryBitmapLayoutLoads) {
  const TBmpLayout kLayouts[] = {
      {"core 24-bit", 12, 24, cmRGB, kNoMasks, false},
      {"core 8-bit", 12, 8, cmRGB, kNoMasks, false},
      {"1-bit", 40, 1, cmRGB, kNoMasks, false},
      {"4-bit", 40, 4, cmRGB, kNoMasks, false},
      {"8-bit", 40, 8, cmRGB, kNoMasks, false},
      {"4-bit run-length", 40, 4, cmRLE4, kNoMasks, false},
      {"8-bit run-length", 40, 8, cmRLE8, kNoMasks, false},
      {"16-bit", 40, 16, cmRGB, k555, false},
      {"16-bit 565 fields", 40, 16, cmBitFields, k565, false},
      {"24-bit", 40, 24, cmRGB, kNoMasks, false},
      {"24-bit top-down", 40, 24, cmRGB, kNoMasks, true},
      {"32-bit", 40, 32, cmRGB, kBGRX, false},
      {"32-bit fields", 40, 32, cmBitFields, kBGRX, false},
      {"v2 16-bit 565 fields", 52, 16, cmBitFields, k565, false},
      {"v3 32-bit fields with alpha", 56, 32, cmBitFields, kBGRA, false},
      {"v4 32-bit RGBA fields", 108, 32, cmBitFields, kRGBA, false},
      {"v4 8-bit top-down", 108, 8, cmRGB, kNoMasks, true},
      {"v5 24-bit", 124, 24, cmRGB, kNoMasks, false},
  };
  for (const TBmpLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.Name);
    QImage picture;
    try {
      picture = LoadWhole(WriteBytes("layout.bmp", BmpFile(layout)));
    } catch (const std::runtime_error& e) {
      // Records the failure and moves on so one bad layout does not hide the rest.
      ADD_FAILURE() << e.what();
      continue;
    }
    // A wrong size stops the test, since the pixel reads after it would go out of bounds.
    ASSERT_EQ(picture.size(), QSize(kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        EXPECT_TRUE(Near(picture.pixelColor(x, y), kPalette[IndexAt(layout, x, y)], 8)) << x << "," << y;
  }
}

// A JPEG of `stored` with an EXIF block holding only the orientation
// mark, written with the given field type and byte order.
TBytes JpegWithOrientation(const QImage& stored, std::uint16_t type, bool bigEndian, std::int32_t value) {
  // Encodes `stored` with Qt, then splices an APP1 Exif segment in right after the two
  // start-of-image bytes.
  QByteArray written;
  QBuffer buffer(&written);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "JPEG");
  writer.setQuality(95);
  EXPECT_TRUE(writer.write(stored));
  const auto put = [bigEndian](TBytes& out, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * (bigEndian ? size - 1 - i : i))));
  };
  // TIFF types 1 and 6 take one byte, 3 and 8 two, the rest four.
  const int size = type == 1 || type == 6 ? 1 : type == 3 || type == 8 ? 2 : 4;
  TBytes tiff{bigEndian ? std::uint8_t('M') : std::uint8_t('I'), bigEndian ? std::uint8_t('M') : std::uint8_t('I')};
  // The TIFF marker 42, then the first directory's offset, 8, just past this 8-byte header.
  put(tiff, 42, 2), put(tiff, 8, 4);
  put(tiff, 1, 2);  // one entry
  // Tag 0x0112 is the orientation, with a count of one value.
  put(tiff, 0x0112, 2), put(tiff, type, 2), put(tiff, 1, 4);
  put(tiff, static_cast<std::uint32_t>(value), size);
  tiff.resize(tiff.size() + 4 - size);  // the value is left-justified in its four bytes
  put(tiff, 0, 4);                       // no further directory
  TBytes segment{0xFF, 0xE1};
  // The segment length counts itself, the six-byte "Exif" tag and the TIFF block.
  const std::size_t length = 2 + 6 + tiff.size();
  segment.insert(segment.end(), {std::uint8_t(length >> 8), std::uint8_t(length)});
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  TBytes file(written.begin(), written.end());
  file.insert(file.begin() + 2, segment.begin(), segment.end());
  return file;
}

TEST_F(PictureLoaderTest, OrientationMarkOfAnyIntegerTypeTurnsThePhoto) {
  // Stored quadrants: red, blue over green, white. The corners of the
  // upright photo, read top-left, top-right, bottom-left, bottom-right.
  QImage stored(64, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) stored.setPixelColor(x, y, y < 16 ? (x < 32 ? Qt::red : Qt::blue) : (x < 32 ? Qt::green : Qt::white));
  // TIFF field type codes.
  enum : std::uint16_t { tByte = 1, tShort = 3, tLong = 4, tSByte = 6, tSShort = 8, tSLong = 9 };
  const struct {
    std::uint16_t type;
    bool bigEndian;
    std::int32_t value;
    const char* corners;
  } kCases[] = {
      {tShort, false, 1, "RBGW"}, {tShort, false, 2, "BRWG"}, {tShort, false, 3, "WGBR"},
      {tShort, false, 4, "GWRB"}, {tShort, false, 5, "RGBW"}, {tShort, false, 6, "GRWB"},
      {tShort, false, 7, "WBGR"}, {tShort, true, 8, "BWRG"},  {tLong, true, 6, "GRWB"},
      {tLong, false, 8, "BWRG"},  {tSLong, false, 6, "GRWB"}, {tSLong, true, 3, "WGBR"},
      {tSShort, true, 6, "GRWB"}, {tByte, false, 6, "GRWB"},  {tSByte, true, 8, "BWRG"},
      // Marks out of range leave the photo as stored.
      {tSLong, false, -6, "RBGW"}, {tShort, false, 9, "RBGW"},
  };
  // Names a sampled colour by the nearest test colour within 40; '?' when none is close.
  const auto letter = [](QColor c) {
    for (const auto& [name, colour] : {std::pair{'R', QColor(Qt::red)}, {'B', QColor(Qt::blue)},
                                       {'G', QColor(Qt::green)}, {'W', QColor(Qt::white)}})
      if (Near(c, colour, 40)) return name;
    return '?';
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.bigEndian ? " MM " : " II ") + std::to_string(c.value));
    const QImage upright = LoadWhole(WriteBytes("photo.jpg", JpegWithOrientation(stored, c.type, c.bigEndian, c.value)));
    // Marks 5 to 8 swap width and height.
    const bool turned = c.value >= 5 && c.value <= 8;
    EXPECT_EQ(upright.size(), turned ? QSize(32, 64) : QSize(64, 32));
    // Samples 3 or 4 pixels in from each edge, away from the JPEG's blurred borders and quadrant
    // seams.
    const int right = upright.width() - 4, bottom = upright.height() - 4;
    const std::string corners{letter(upright.pixelColor(3, 3)), letter(upright.pixelColor(right, 3)),
                              letter(upright.pixelColor(3, bottom)), letter(upright.pixelColor(right, bottom))};
    EXPECT_EQ(corners, c.corners);
  }
}

TEST_F(PictureLoaderTest, WholePhotoMemoryIsToldFromTheHeaderAlone) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::blue);
  const auto jpeg = [&](bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return TBytes(bytes.begin(), bytes.end());
  };
  // Megabytes of metadata before the frame header, as some editors leave:
  // APP1 segments of 64 KiB, then an EXIF block turning the photo.
  TBytes padded = JpegWithOrientation(image, 3, false, 6);
  TBytes metadata;
  // Each segment is FF E1, a length of 0xFFFF, and 0xFFFD filler bytes; 40 of them come to about
  // 2.6 MB.
  for (int i = 0; i < 40; ++i) {
    metadata.insert(metadata.end(), {0xFF, 0xE1, 0xFF, 0xFF});
    metadata.resize(metadata.size() + 0xFFFF - 2, 'x');
  }
  padded.insert(padded.begin() + 2, metadata.begin(), metadata.end());
  TBytes progressivePadded = jpeg(true);
  progressivePadded.insert(progressivePadded.begin() + 2, metadata.begin(), metadata.end());
  const TBytes progressive = jpeg(true);
  // 64x48 with chroma at half width and height: 8x6 luma blocks and 4x3 of
  // each chroma component, 128 bytes each.
  constexpr std::size_t kCoefficients = (8 * 6 + 2 * 4 * 3) * 128;
  const struct {
    const char* name;
    TBytes content;
    std::size_t bytes;
  } kCases[] = {
      {"baseline.jpg", jpeg(false), 0},
      {"progressive.jpg", progressive, kCoefficients},
      {"metadata-first.jpg", progressivePadded, kCoefficients},
      {"turned.jpg", padded, 0},
      {"cut-in-header.jpg", TBytes(progressivePadded.begin(), progressivePadded.begin() + 100000), 0},
      {"progressive.bmp", progressive, 0},
      {"drawing.bmp", BmpFile({"rgb24", 40, 24, cmRGB, kNoMasks, false}), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::WholePhotoBytes(WriteBytes(c.name, c.content)), c.bytes);
  }
  EXPECT_EQ(app::WholePhotoBytes((folder / "missing.jpg").string()), 0u);
  // Both still load, the mark behind the metadata read.
  EXPECT_TRUE(Near(LoadWhole((folder / "metadata-first.jpg").string()).pixelColor(32, 24), Qt::blue, 24));
  EXPECT_EQ(LoadWhole((folder / "turned.jpg").string()).size(), QSize(48, 64));
}

// Each message must start with the quoted path and the reason; after the damaged reasons' "(" the
// text is not compared.
TEST_F(PictureLoaderTest, RefusalIsOneLineNamingTheFileAndTheReason) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::green);
  const auto saved = [&](const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return TBytes(bytes.begin(), bytes.end());
  };
  const TBytes jpeg = saved("JPEG");
  const auto text = [](const char* s) { return TBytes(s, s + std::strlen(s)); };
  const struct {
    const char* name;
    TBytes content;
    const char* reason;
  } kCases[] = {
      {"photo.bmp", jpeg, "it is not a BMP picture"},
      {"drawing.jpg", saved("BMP"), "it is not a JPEG picture"},
      {"drawing.png", saved("PNG"), "it is not a JPEG picture"},
      {"empty.jpg", {}, "it is not a JPEG picture"},
      {"broken.bmp", text("BM this is not a picture"), "the BMP data is damaged ("},
      {"broken.jpg", TBytes(jpeg.begin(), jpeg.begin() + 20), "the JPEG data is damaged ("},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(c.name, c.content);
    try {
      LoadWhole(path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // rfind from position 0 returns 0 only when the text starts with the expected prefix.
      EXPECT_EQ(what.rfind("Cannot load picture \"" + path + "\": " + c.reason, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  try {
    LoadWhole((folder / "missing.jpg").string());
    ADD_FAILURE() << "a missing file loaded";
  } catch (const std::runtime_error& e) {
    // The missing file's message carries the system's text for a file that does not exist.
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// The address space of this process now, in bytes.
std::size_t AddressSpace() {
  // The first field of statm is the process's total size in pages; a failed read leaves 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(PictureLoaderTest, PhotoThatDoesNotFitInMemoryFailsWithAClearText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring their own allocator and address space";
#endif
  // A progressive photo: its decoder holds every coefficient of the whole
  // picture, far more than the room left below.
  QImage photo(4000, 3000, QImage::Format_RGB32);
  // The picture's colour is incidental; only its size and progressive coding matter.
  photo.fill(Qt::darkGreen);
  const std::string path = (folder / "large.jpg").string();
  QImageWriter writer(QString::fromStdString(path), "JPEG");
  writer.setProgressiveScanWrite(true);
  ASSERT_TRUE(writer.write(photo));
  // Frees the large picture before forking, so the child's measured size excludes it.
  photo = QImage();

  // In a child process whose address space may grow by 32 MiB only.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    // Only the soft limit is lowered; it is measured inside the child, so the room is 32 MiB above
    // what the child already uses.
    const rlimit limit{AddressSpace() + (32u << 20), RLIM_INFINITY};
    // Stays "loaded" if the load succeeds, which the final check then rejects.
    std::string text = "loaded";
    if (::setrlimit(RLIMIT_AS, &limit) != 0) text = "no limit";
    else
      try {
        LoadWhole(path);
      } catch (const std::exception& e) {
        text = e.what();
      }
    // _exit skips atexit handlers and static destructors, so the child does not run the test
    // framework's teardown.
    if (::write(pipe[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string text;
  char chunk[256];
  // Reads to end of file, which comes only after the child exits, since the parent closed its own
  // write end.
  for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crash or a failed write (exit 2) fails here before the text is compared.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "Cannot load picture \"" + path + "\": " + app::kNoMemoryText);
}

}  // namespace
