#pragma once
// Resampling and layout changes of decoded pictures with swscale, on the
// calling thread. The toolkit's own smooth scaling and most of its layout
// conversions split large pictures over its global thread pool and wait
// for ever when the system refuses that pool a thread; these never start
// one.
//
// Threads: any thread; calls share no state. Needs swscale and avutil
// loaded.
#include <QImage>
#include <QSize>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace app {

// The libraries' name for a picture layout (little-endian 32-bit words are
// B, G, R, A in memory); AV_PIX_FMT_NONE for layouts they lack.
AVPixelFormat SwsLayoutOf(QImage::Format format);

// `picture` resampled (bicubic) to `size` in layout `to`, which must be
// one SwsLayoutOf knows. Throws std::bad_alloc when the memory for the
// result cannot be had, std::runtime_error when the scaler refuses.
QImage ScalePicture(const QImage& picture, QSize size, QImage::Format to);

// `picture` itself when its layout is one SwsLayoutOf knows, else unpacked
// to 32-bit words. Only layouts the loaders never produce (indexed and
// other rare ones) are unpacked, by conversions that stay on the thread.
QImage WithSwsLayout(const QImage& picture);

}  // namespace app
