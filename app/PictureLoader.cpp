#include "app/PictureLoader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>
#include <QTransform>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/BitmapDecode.h"
#include "app/ExifOrientation.h"
#include "app/PictureScale.h"
#include "app/ReaderWarnings.h"

namespace app {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes ReadWholeFile(const std::string& path) {
  struct TClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const std::unique_ptr<std::FILE, TClose> file(std::fopen(path.c_str(), "rbe"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  TBytes bytes;
  std::uint8_t chunk[65536];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get()))
    bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(file.get())) throw std::runtime_error(std::strerror(errno));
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

// Asks the reader for the smallest picture at least `needed` that the JPEG
// decoder makes by itself, reduced to 1/8, 1/4 or 1/2, and nothing else.
// Asked for any other size, the toolkit's reader resamples what the
// decoder leaves over with smooth scaling that waits on its thread pool.
// The reduced picture is cut to whole blocks of 8 pixels (at most 7 pixels
// off the right and bottom edges, a fraction of a pixel at the size it is
// reduced to), so that the reduction gives its size exactly whatever the
// photo's. When no reduction is large enough, the picture is decoded whole.
void AskForDecoderReduction(QImageReader& reader, QSize full, QSize needed) {
  const QSize whole(full.width() / 8 * 8, full.height() / 8 * 8);
  if (whole.isEmpty()) return;
  for (int denominator = 8; denominator > 1; denominator /= 2) {
    const QSize reduced(whole.width() / denominator, whole.height() / denominator);
    if (reduced.width() >= needed.width() && reduced.height() >= needed.height()) {
      reader.setClipRect(QRect(QPoint(0, 0), whole));
      reader.setScaledSize(reduced);
      return;
    }
  }
}

// Grey pictures stay grey; everything else becomes 32-bit words.
QImage::Format DecodedLayout(const QImage& picture) {
  return picture.format() == QImage::Format_Grayscale8 ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
}

QImage DecodeJpeg(const TBytes& file, const TDecodeSizeRule& sizeFor) {
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF)
    throw std::runtime_error("it is not a JPEG picture");
  const TReaderWarnings warnings;
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "JPEG");
  reader.setAutoDetectImageFormat(false);
  // The toolkit reads the orientation mark only when it is a SHORT; it is
  // read here whatever its type and applied after decoding.
  reader.setAutoTransform(false);
  const QImageIOHandler::Transformations turn = TransformationOf(ExifOrientation(file));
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
    const TBytes file = ReadWholeFile(path);
    const bool isBitmap = QString::fromStdString(ExtractFileExt(path)).compare(".bmp", Qt::CaseInsensitive) == 0;
    return isBitmap ? DecodeBitmap(file, sizeFor) : DecodeJpeg(file, sizeFor);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Cannot load picture \"" + path + "\": " + e.what());
  }
}

std::string ExtractFileExt(const std::string& path) {
  const std::size_t at = path.find_last_of("./");
  return at != std::string::npos && path[at] == '.' ? path.substr(at) : std::string();
}

}  // namespace app
