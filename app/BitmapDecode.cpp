/*
 * Decodes a BMP held in memory into a toolkit image. A 52-byte information header is first widened
 * to the 56-byte form the decoder takes. The bytes then go as one packet through a single-threaded
 * decoder that yields one frame. The caller's size rule picks the output size, and one scaler call
 * converts and resizes the frame straight into the image's pixel buffer. Library failures surface
 * as std::runtime_error with the library's message, and allocation failures as std::bad_alloc.
 */
#include "app/BitmapDecode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>
#include <string>

#include "ffbind/FFLoad.h"
#include "ffbind/Owned.h"
#include "ffbind/SwScaleStubs.h"

namespace app {
namespace {

// Frees the scaler when the owning pointer goes out of scope, including when a later step throws.
struct TSwsContextFree {
  void operator()(SwsContext* s) const { ff::sws_freeContext(s); }
};
using TSwsContext = std::unique_ptr<SwsContext, TSwsContextFree>;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, text, sizeof text);
  return text;
}

[[noreturn]] void Damaged(int code) { throw std::runtime_error("the BMP data is damaged (" + ErrorText(code) + ")"); }

// A 52-byte information header is the 56-byte one without its alpha mask;
// the decoder knows only the latter, so the field is added (empty: no
// alpha) and the offset of the pixels moves with it.
std::vector<std::uint8_t> WithAlphaMaskField(std::span<const std::uint8_t> file) {
  // The 14-byte file header comes first, so the 4 zero bytes go in at offset 66; DecodeBitmap only
  // widens a file that Has52ByteHeader accepted, so it holds at least 66 bytes.
  constexpr std::size_t kFileHeader = 14, kShortHeader = 52;
  std::vector<std::uint8_t> widened(file.begin(), file.end());
  widened.insert(widened.begin() + kFileHeader + kShortHeader, 4, 0);
  // Adds 4 in place to a little-endian 32-bit field: a pixel offset of 66 becomes 70.
  const auto addFour = [&widened](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | widened[at + i];
    value += 4;
    for (int i = 0; i < 4; ++i) widened[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  addFour(2);   // file size
  addFour(10);  // offset of the pixels
  addFour(14);  // header size
  return widened;
}

bool Has52ByteHeader(std::span<const std::uint8_t> file) {
  // The header size is the little-endian word at offset 14.
  return file.size() >= 14 + 52 && file[14] == 52 && file[15] == 0 && file[16] == 0 && file[17] == 0;
}

ffbind::TFrame DecodeWhole(std::span<const std::uint8_t> file) {
  const AVCodec* codec = ff::avcodec_find_decoder(AV_CODEC_ID_BMP);
  if (!codec) throw std::runtime_error("the libraries have no BMP decoder");
  ffbind::TCodecContext context(ff::avcodec_alloc_context3(codec));
  ffbind::TPacket packet(ff::av_packet_alloc());
  ffbind::TFrame frame(ff::av_frame_alloc());
  if (!context || !packet || !frame) throw std::bad_alloc();
  context->thread_count = 1;
  if (const int ret = ff::avcodec_open2(context.get(), codec, nullptr); ret < 0) Damaged(ret);
  if (const int ret = ff::av_new_packet(packet.get(), static_cast<int>(file.size())); ret < 0) Damaged(ret);
  std::copy(file.begin(), file.end(), packet->data);
  if (const int ret = ff::avcodec_send_packet(context.get(), packet.get()); ret < 0) Damaged(ret);
  // One send and one receive: any receive error is reported as damage.
  if (const int ret = ff::avcodec_receive_frame(context.get(), frame.get()); ret < 0) Damaged(ret);
  return frame;
}

}  // namespace

QImage DecodeBitmap(std::span<const std::uint8_t> file, const TDecodeSizeRule& sizeFor) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') throw std::runtime_error("it is not a BMP picture");
  if (file.size() > INT32_MAX) Damaged(AVERROR(EFBIG));
  ffbind::FFLoader.CheckLibAV({ffbind::avCodec, ffbind::avUtil, ffbind::swScale});
  const ffbind::TFrame frame = Has52ByteHeader(file) ? DecodeWhole(WithAlphaMaskField(file)) : DecodeWhole(file);

  const QSize full(frame->width, frame->height);
  QSize size = sizeFor(full);
  // An empty size from the rule means no scaling, so the full decoded size is used.
  if (size.isEmpty()) size = full;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const bool alpha = ff::av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_ALPHA;
  // Native-endian 0xAARRGGBB words, the toolkit's 32-bit layout; the
  // scaler writes opaque alpha for pictures without one.
  QImage picture(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (picture.isNull()) throw std::bad_alloc();
  const TSwsContext scaler(ff::sws_getContext(full.width(), full.height(), format, size.width(), size.height(),
                                              AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) Damaged(AVERROR(EINVAL));
  // Only plane 0 is written because RGB32 is packed; the image's own stride is passed because its
  // rows may be longer than width times 4.
  std::uint8_t* const target[4] = {picture.bits(), nullptr, nullptr, nullptr};
  const int targetLines[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
  ff::sws_scale(scaler.get(), frame->data, frame->linesize, 0, full.height(), target, targetLines);
  return picture;
}

}  // namespace app
