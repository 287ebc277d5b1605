/*
 * Gives the engine new empty frames, and closes output muxer contexts, deleting an output file
 * that ended up empty.
 */
#include "engine/Records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/OwnProtocols.h"

namespace engine {

TFrame NewFrame() {
  TFrame f(ff::av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

void TOutputContextCloser::operator()(AVFormatContext* s) const {
  if (!s) return;
  // Muxers flagged AVFMT_NOFILE open no byte sink of their own, so there is nothing to close or
  // delete.
  if (s->oformat && !(s->oformat->flags & AVFMT_NOFILE)) {
    ffbind::CloseIO(&s->pb);
    const std::string file = ffbind::LocalFileName(s->url ? s->url : "");
    struct stat info {};
    // Only a regular file is removed; a pipe, a device or a name that cannot be read with stat is
    // left alone.
    if (!file.empty() && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
      ::unlink(file.c_str());
  }
  ff::avformat_free_context(s);
}

}  // namespace engine
