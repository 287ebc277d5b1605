#include "app/PictureLoader.h"

#include <QFile>
#include <QImageReader>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

#include "app/BitmapDecode.h"
#include "app/ExifOrientation.h"
#include "app/JpegHeader.h"
#include "app/PictureScale.h"
#include "app/ReaderWarnings.h"

namespace app {
namespace {

using TBytes = std::vector<std::uint8_t>;

struct TClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

using TFile = std::unique_ptr<std::FILE, TClose>;

TFile OpenFile(const std::string& path) {
  TFile file(std::fopen(path.c_str(), "rbe"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  return file;
}

// Reads at any place of the file, through `buffer`.
TJpegRead ReadsOf(std::FILE* file, TBytes& buffer) {
  return [file, &buffer](std::size_t offset, std::size_t count) {
    buffer.resize(count);
    const bool placed = offset <= LONG_MAX && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    buffer.resize(placed ? std::fread(buffer.data(), 1, count, file) : 0);
    return std::span<const std::uint8_t>(buffer);
  };
}

TBytes ReadWholeFile(const std::string& path) {
  const TFile file = OpenFile(path);
  // Read straight into a buffer of the file's size (a photo is megabytes:
  // growing the buffer chunk by chunk copied it several times); a file
  // that grows meanwhile is still read to its end.
  struct stat info {};
  const std::size_t expected = ::fstat(::fileno(file.get()), &info) == 0 && info.st_size > 0
                                   ? static_cast<std::size_t>(info.st_size)
                                   : 0;
  TBytes bytes(expected + 1);
  std::size_t size = 0;
  while (const std::size_t got = std::fread(bytes.data() + size, 1, bytes.size() - size, file.get())) {
    size += got;
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
  }
  if (std::ferror(file.get())) throw std::runtime_error(std::strerror(errno));
  bytes.resize(size);
  return bytes;
}

QImageIOHandler::Transformations TransformationOf(int exifOrientation) {
  switch (exifOrientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
  }
}

// Mirrors and flips come before the quarter turn (clockwise).
QImage Upright(QImage picture, QImageIOHandler::Transformations turn) {
  const bool mirror = turn & QImageIOHandler::TransformationMirror;
  const bool flip = turn & QImageIOHandler::TransformationFlip;
  if (mirror || flip) picture = picture.mirrored(mirror, flip);
  if (turn & QImageIOHandler::TransformationRotate90) picture = picture.transformed(QTransform().rotate(90));
  return picture;
}

// The reduction m/8 the toolkit's reader has the decoder make when asked
// for `size` of a picture of `full` (its own rule, mirrored).
int ReaderReduction(QSize full, QSize size) {
  const double f = std::min(double(full.width()) / size.width(), double(full.height()) / size.height());
  return std::clamp(static_cast<int>(std::ceil(8 / f)), 1, 8);
}

// Asks the reader for the smallest picture at least `needed` that the JPEG
// decoder makes by itself, at m/8 of the photo (m = 1..7), and nothing
// else: asked for any other size, the toolkit's reader resamples what the
// decoder leaves over with smooth scaling that waits on its thread pool.
// Sides m/8 of which are not whole are reduced to 1/8, 1/4 or 1/2 of the
// photo cut to whole blocks of 8 pixels (at most 7 pixels off the right
// and bottom edges, a fraction of a pixel once reduced). When no reduction
// is large enough the photo is decoded whole.
void AskForDecoderReduction(QImageReader& reader, QSize full, QSize needed) {
  const auto fits = [needed](QSize size) { return size.width() >= needed.width() && size.height() >= needed.height(); };
  const QSize whole(full.width() / 8 * 8, full.height() / 8 * 8);
  if (whole.isEmpty()) return;
  for (int m = 1; m < 8; ++m) {
    if (full.width() * m % 8 == 0 && full.height() * m % 8 == 0) {
      const QSize reduced(full.width() * m / 8, full.height() * m / 8);
      if (fits(reduced) && ReaderReduction(full, reduced) == m) {
        reader.setScaledSize(reduced);
        return;
      }
    }
    if (8 % m == 0) {
      const QSize reduced(whole.width() * m / 8, whole.height() * m / 8);
      if (fits(reduced)) {
        reader.setClipRect(QRect(QPoint(0, 0), whole));
        reader.setScaledSize(reduced);
        return;
      }
    }
  }
}

// Grey pictures stay grey; everything else becomes 32-bit words.
QImage::Format DecodedLayout(const QImage& picture) {
  return picture.format() == QImage::Format_Grayscale8 ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
}

bool IsBitmapName(const std::string& path) {
  return QString::fromStdString(ExtractFileExt(path)).compare(".bmp", Qt::CaseInsensitive) == 0;
}

// The file is read by the decoder as it goes rather than first as a whole:
// a photo's file is megabytes, held for nothing beside the decoder's own
// buffers while two pictures decode at once.
QImage DecodeJpeg(std::FILE* file, const TDecodeSizeRule& sizeFor) {
  TBytes bytes;
  const TJpegRead read = ReadsOf(file, bytes);
  const std::span<const std::uint8_t> start = read(0, 3);
  if (start.size() < 3 || start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF)
    throw std::runtime_error("it is not a JPEG picture");
  // The toolkit reads the orientation mark only when it is a SHORT; it is
  // read here whatever its type and applied after decoding.
  const QImageIOHandler::Transformations turn = TransformationOf(ExifOrientation(read));
  bytes = TBytes();
  if (std::fseek(file, 0, SEEK_SET) != 0) throw std::runtime_error(std::strerror(errno));
  const TReaderWarnings warnings;
  QFile device;
  if (!device.open(file, QIODevice::ReadOnly)) throw std::runtime_error(device.errorString().toStdString());
  QImageReader reader(&device, "JPEG");
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(false);
  // The size applies before the orientation mark turns the picture.
  const bool turned = turn & QImageIOHandler::TransformationRotate90;
  QSize full = reader.size();
  if (turned) full.transpose();
  QSize size = sizeFor(full);
  if (turned) {
    full.transpose();
    size.transpose();
  }
  if (size.isEmpty()) size = full;
  AskForDecoderReduction(reader, full, size);
  QImage picture = reader.read();
  if (picture.isNull()) {
    const std::string why = warnings.Text();
    // Damaged data always makes the decoder say why; its own allocations
    // failing say "Insufficient memory", the picture's allocation nothing.
    const QSize asked = reader.scaledSize().isValid() ? reader.scaledSize() : full;
    if (why.find("Insufficient memory") != std::string::npos ||
        (why.empty() && !asked.isEmpty() && QImage(asked, QImage::Format_RGB32).isNull()))
      throw std::bad_alloc();
    throw std::runtime_error("the JPEG data is damaged (" +
                             (why.empty() ? reader.errorString().toStdString() : why) + ")");
  }
  if (!size.isEmpty() && picture.size() != size) picture = ScalePicture(picture, size, DecodedLayout(picture));
  return Upright(picture, turn);
}

}  // namespace

// Bitmaps by the libraries' BMP decoder, everything else by the JPEG
// reader. The JPEG reader decodes a large photo at a fraction of its size
// when that is all that is needed, which is far quicker than decoding it
// whole.
QImage LoadPicture(const std::string& path, const TDecodeSizeRule& sizeFor) {
  try {
    return IsBitmapName(path) ? DecodeBitmap(ReadWholeFile(path), sizeFor) : DecodeJpeg(OpenFile(path).get(), sizeFor);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Cannot load picture \"" + path + "\": " + e.what());
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Cannot load picture \"" + path + "\": " + kNoMemoryText);
  }
}

std::size_t WholePhotoBytes(const std::string& path) {
  if (IsBitmapName(path)) return 0;
  const TFile file(std::fopen(path.c_str(), "rbe"));
  TBytes buffer;
  return file ? ProgressiveCoefficientBytes(ReadsOf(file.get(), buffer)) : 0;
}

std::string ExtractFileExt(const std::string& path) {
  const std::size_t at = path.find_last_of("./");
  return at != std::string::npos && path[at] == '.' ? path.substr(at) : std::string();
}

}  // namespace app
