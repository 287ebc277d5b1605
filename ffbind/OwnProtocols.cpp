/*
 * Bridges the system's own protocols to the library's byte contexts. A name's scheme selects a
 * listed protocol. OpenOwnIO opens its handle and wraps it, with a heap state and a
 * library-allocated buffer, in a context whose callbacks forward to the protocol. CloseIO
 * recognises such a context by its read callback and undoes the same steps; any other context goes
 * to avio_closep.
 */
#include "ffbind/OwnProtocols.h"

#include "ffbind/AVFormatStubs.h"
#include "ffbind/AVUtilStubs.h"
#include "ffbind/OwnList.h"

namespace ffbind {
namespace {

TOwnList<TOwnProtocol>& Protocols() {
  static TOwnList<TOwnProtocol> list;
  return list;
}

constexpr int kBufferSize = 32768;

// The opaque of one of our byte contexts.
struct TOwnIOState {
  const TOwnProtocol* Protocol;
  void* Handle;
};

int ReadPacket(void* opaque, std::uint8_t* buf, int size) {
  auto* state = static_cast<TOwnIOState*>(opaque);
  const int n = state->Protocol->Read(state->Handle, buf, size);
  // A byte context ends its input with AVERROR_EOF, not with 0.
  return n == 0 ? AVERROR_EOF : n;
}

int WritePacket(void* opaque, std::uint8_t* buf, int size) {
  auto* state = static_cast<TOwnIOState*>(opaque);
  return state->Protocol->Write(state->Handle, buf, size);
}

// The protocol's Seek takes only whence 0, 1, 2 or AVSEEK_SIZE, so the force bit is cleared before
// forwarding.
std::int64_t SeekPacket(void* opaque, std::int64_t pos, int whence) {
  auto* state = static_cast<TOwnIOState*>(opaque);
  return state->Protocol->Seek(state->Handle, pos, whence & ~AVSEEK_FORCE);
}

// Only contexts made by OpenOwnIO carry this read callback, so it marks a context whose opaque is
// a TOwnIOState.
bool IsOwnIO(const AVIOContext* pb) { return pb->read_packet == &ReadPacket; }

}  // namespace

void RegisterProtocolIfAbsent(const TOwnProtocol* protocol) { Protocols().AddIfAbsent(protocol); }

const TOwnProtocol* FindProtocol(std::string_view url) {
  // The scheme is everything before the first colon: "unicode:/a:b.mp4" looks up "unicode", and a
  // name without any colon matches nothing.
  const std::size_t colon = url.find(':');
  return colon == std::string_view::npos ? nullptr : Protocols().Find(url.substr(0, colon));
}

std::vector<const TOwnProtocol*> OwnProtocols() { return Protocols().Items(); }

std::string LocalFileName(std::string_view url) {
  const TOwnProtocol* protocol = FindProtocol(url);
  return protocol ? protocol->FileName(url) : std::string(url);
}

void CloseIO(AVIOContext** pb) {
  AVIOContext* s = *pb;
  if (!s) return;
  if (!IsOwnIO(s)) {
    ff::avio_closep(pb);
    return;
  }
  // Buffered output must reach the protocol's Write before its handle is closed below.
  if (s->write_flag) ff::avio_flush(s);
  auto* state = static_cast<TOwnIOState*>(s->opaque);
  state->Protocol->Close(state->Handle);
  delete state;
  // The context's current buffer is freed, not the one OpenOwnIO allocated, since the context may
  // have replaced it.
  ff::av_freep(&s->buffer);
  ff::avio_context_free(pb);
}

int OpenOwnIO(const TOwnProtocol* protocol, const std::string& url, int flags, TOwnIO& io) {
  io.reset();
  void* handle = nullptr;
  const int ret = protocol->Open(&handle, url.c_str(), flags);
  if (ret < 0) return ret;
  // The state becomes the context's opaque and is deleted only by CloseIO.
  auto* state = new TOwnIOState{protocol, handle};
  auto* buffer = static_cast<std::uint8_t*>(ff::av_malloc(kBufferSize));
  AVIOContext* pb = buffer ? ff::avio_alloc_context(buffer, kBufferSize, (flags & AVIO_FLAG_WRITE) ? 1 : 0, state,
                                                    &ReadPacket, &WritePacket, &SeekPacket)
                           : nullptr;
  // A failed buffer or context allocation undoes every earlier step, closing the already opened
  // handle too, so io stays empty.
  if (!pb) {
    ff::av_free(buffer);
    protocol->Close(handle);
    delete state;
    return AVERROR(ENOMEM);
  }
  io.reset(pb);
  return 0;
}

}  // namespace ffbind
