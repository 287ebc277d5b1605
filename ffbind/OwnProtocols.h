#pragma once
// File protocols of the system's own and the byte contexts (AVIOContext)
// through which the engine and the probe use them. A name that starts with
// a listed protocol's name and ":" is opened through that protocol; every
// other name goes to the libraries as before.
//
// Ownership: a context from OpenOwnIO belongs to the caller, never to the
// library. A demuxer given it as its pb sees it as custom I/O and leaves it
// alone; the caller frees it (CloseIO) after the format context is closed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ffbind/FFHeaders.h"

namespace ffbind {

// The operations of a protocol, at the level of the libraries' URL
// protocols: `Handle` is the protocol's own state of one open file.
struct TOwnProtocol {
  const char* Name;  // the scheme, without ":"
  // flags: AVIO_FLAG_READ (1), AVIO_FLAG_WRITE (2) or both. 0, or a
  // negative result when the file cannot be opened.
  int (*Open)(void** handle, const char* url, int flags);
  // Bytes read, 0 at the end of the file, negative on failure.
  int (*Read)(void* handle, std::uint8_t* buf, int size);
  // Bytes written (all of them), negative on failure.
  int (*Write)(void* handle, const std::uint8_t* buf, int size);
  // whence 0, 1, 2 (SEEK_SET, SEEK_CUR, SEEK_END): the new position;
  // AVSEEK_SIZE: the file's size. Negative on failure.
  std::int64_t (*Seek)(void* handle, std::int64_t pos, int whence);
  // Frees the handle; non-zero when the file was closed cleanly.
  int (*Close)(void* handle);
  // The local file a name of this protocol stands for.
  std::string (*FileName)(std::string_view url);
};

// Lists the protocol unless one of the same name is listed. Any thread.
void RegisterProtocolIfAbsent(const TOwnProtocol* protocol);
// The listed protocol the name starts with ("<name>:..."), else nullptr.
const TOwnProtocol* FindProtocol(std::string_view url);
std::vector<const TOwnProtocol*> OwnProtocols();
// The local file a name stands for: the protocol's file part for one of
// ours, else the name unchanged.
std::string LocalFileName(std::string_view url);

// Closes one of our contexts (flushing what is written), or hands a
// library-opened one to avio_closep. Sets *pb to nullptr. Needs avformat.
void CloseIO(AVIOContext** pb);

struct TOwnIOClose {
  void operator()(AVIOContext* pb) const { CloseIO(&pb); }
};
using TOwnIO = std::unique_ptr<AVIOContext, TOwnIOClose>;

// Opens url through protocol into a new seekable byte context of ours
// (flags as for Open). 0, or the protocol's negative open result, or
// AVERROR(ENOMEM); io stays empty on failure. Needs avformat and avutil.
int OpenOwnIO(const TOwnProtocol* protocol, const std::string& url, int flags, TOwnIO& io);

}  // namespace ffbind
