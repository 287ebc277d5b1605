/*
 * Builds an MP4 from JPEG files directly on the libraries. RunDirectPipeline opens the MP4 muxer
 * and an MPEG-4 encoder at a fixed quantiser. For each picture, a TPicturePainter decodes the file
 * and scales it into one reused YUV420P frame. That frame goes to the encoder, and every packet
 * that is ready is written at once. Afterwards a null frame flushes the encoder and the trailer
 * ends the file. Check turns every failed step into std::runtime_error.
 */
#include "bench/ConvertBenchDirect.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "ffbind/FFLoad.h"
#include "ffbind/Owned.h"
#include "ffbind/SwScaleStubs.h"

namespace bench {
namespace {

constexpr int kFrameRate = 30;
constexpr int kStandardQuantiser = 10;  // "-qscale:v 10" of the standard quality

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

ffbind::TFrame NewFrame() {
  ffbind::TFrame f(ff::av_frame_alloc());
  Check(f != nullptr, "av_frame_alloc");
  return f;
}

// Reads a JPEG file, decodes it whole and scales it into the frame.
class TPicturePainter {
 public:
  // The MJPEG decoder is opened once without any size, because each JPEG carries its own, and is
  // reused by every Paint.
  TPicturePainter(int width, int height) : FWidth(width), FHeight(height) {
    const AVCodec* codec = ff::avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    Check(codec != nullptr, "no JPEG decoder");
    FDecoder.reset(ff::avcodec_alloc_context3(codec));
    Check(ff::avcodec_open2(FDecoder.get(), codec, nullptr) >= 0, "cannot open the JPEG decoder");
  }
  ~TPicturePainter() { ff::sws_freeContext(FScaler); }
  TPicturePainter(const TPicturePainter&) = delete;
  TPicturePainter& operator=(const TPicturePainter&) = delete;

  void Paint(const std::string& file, AVFrame* frame) {
    std::ifstream in(file, std::ios::binary);
    Check(in.good(), "cannot read " + file);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ffbind::TPacket pkt(ff::av_packet_alloc());
    // The whole file becomes one packet. av_new_packet also allocates zeroed padding past the
    // size, so the memcpy of bytes.size() fits.
    Check(pkt && ff::av_new_packet(pkt.get(), static_cast<int>(bytes.size())) >= 0, "av_new_packet");
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    // One send and one receive: if the decoder does not return the picture for this packet at
    // once, decoding counts as failed and throws.
    Check(ff::avcodec_send_packet(FDecoder.get(), pkt.get()) >= 0 &&
              ff::avcodec_receive_frame(FDecoder.get(), FPicture.get()) >= 0,
          "cannot decode " + file);
    // sws_getCachedContext keeps the scaler while the source size and format match the previous
    // picture, and otherwise replaces it, so photos of mixed sizes each get a fitting scaler.
    FScaler = ff::sws_getCachedContext(FScaler, FPicture->width, FPicture->height,
                                       static_cast<AVPixelFormat>(FPicture->format), FWidth, FHeight,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    Check(FScaler != nullptr, "no scaler for " + file);
    ff::sws_scale(FScaler, FPicture->data, FPicture->linesize, 0, FPicture->height, frame->data, frame->linesize);
    // Releases the decoded picture so that FPicture can take the next decode.
    ff::av_frame_unref(FPicture.get());
  }

 private:
  int FWidth, FHeight;
  ffbind::TCodecContext FDecoder;
  ffbind::TFrame FPicture = NewFrame();
  SwsContext* FScaler = nullptr;
};

// Closes the output I/O before freeing the context, so a throw anywhere after the file is opened
// still releases both.
struct TMuxerFree {
  void operator()(AVFormatContext* s) const {
    ff::avio_closep(&s->pb);
    ff::avformat_free_context(s);
  }
};

}  // namespace

void RunDirectPipeline(const std::vector<std::string>& files, int count, int width, int height,
                       double displaySeconds, const std::string& output) {
  Check(!files.empty() && count > 0, "no pictures");
  // Only what the pipeline uses: no device or filter library.
  Check(ffbind::FFLoader.Load({ffbind::avCodec, ffbind::avFormat, ffbind::avUtil, ffbind::swScale}),
        ffbind::FFLoader.LastErrMsg());
  ff::av_log_set_level(AV_LOG_ERROR);

  AVFormatContext* oc = nullptr;
  Check(ff::avformat_alloc_output_context2(&oc, nullptr, "mp4", output.c_str()) >= 0, "no MP4 muxer");
  const std::unique_ptr<AVFormatContext, TMuxerFree> muxer(oc);
  const AVCodec* codec = ff::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  Check(codec != nullptr, "no MPEG-4 encoder");
  ffbind::TCodecContext enc(ff::avcodec_alloc_context3(codec));
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, kFrameRate};
  // QSCALE makes the encoder use a fixed quantiser from global_quality. GLOBAL_HEADER puts the
  // codec headers into extradata, which the MP4 muxer stores.
  enc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->global_quality = FF_QP2LAMBDA * kStandardQuantiser;
  Check(ff::avcodec_open2(enc.get(), codec, nullptr) >= 0, "cannot open the MPEG-4 encoder");
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  Check(st != nullptr, "avformat_new_stream");
  // This runs after avcodec_open2, so the stream parameters include the extradata the encoder
  // produced.
  ff::avcodec_parameters_from_context(st->codecpar, enc.get());
  st->time_base = enc->time_base;
  Check(ff::avio_open(&oc->pb, output.c_str(), AVIO_FLAG_WRITE) >= 0, "cannot create " + output);
  // Writing the header may change st->time_base, which is why drain rescales each packet from the
  // encoder's time base.
  Check(ff::avformat_write_header(oc, nullptr) >= 0, "cannot write the header");

  TPicturePainter painter(width, height);
  ffbind::TFrame frame = NewFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  Check(ff::av_frame_get_buffer(frame.get(), 0) >= 0, "av_frame_get_buffer");
  ffbind::TPacket pkt(ff::av_packet_alloc());
  // Takes every packet the encoder has ready and stops at the first negative result, which means
  // it needs more input or has finished.
  const auto drain = [&] {
    while (ff::avcodec_receive_packet(enc.get(), pkt.get()) >= 0) {
      ff::av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      pkt->stream_index = 0;
      Check(ff::av_interleaved_write_frame(oc, pkt.get()) >= 0, "cannot write " + output);
    }
  };
  // For example, 2 seconds at 30 frames per second gives a step of 60, so picture i gets pts 60*i
  // and one frame covers its whole display time.
  const auto step = static_cast<std::int64_t>(std::llround(displaySeconds * kFrameRate));
  // This makes count+1 frames, the last repeating picture count-1 so the one before it lasts a
  // full step. With count 3 and 2 files, the files used are 0, 1, 0, 0 at pts 0, 60, 120, 180.
  for (int i = 0; i <= count; ++i) {
    // Copies the buffer if the encoder still holds a reference to the previous frame's data.
    Check(ff::av_frame_make_writable(frame.get()) >= 0, "av_frame_make_writable");
    painter.Paint(files[static_cast<std::size_t>(i < count ? i : count - 1) % files.size()], frame.get());
    frame->pts = i * step;
    frame->quality = enc->global_quality;
    Check(ff::avcodec_send_frame(enc.get(), frame.get()) >= 0, "encoding failed");
    drain();
  }
  ff::avcodec_send_frame(enc.get(), nullptr);
  drain();
  Check(ff::av_write_trailer(oc) >= 0, "cannot finish " + output);
}

}  // namespace bench
