/*
 * Implements the "unicode" protocol over POSIX file descriptors, keeping each open descriptor in
 * the opaque handle itself. Every operation retries when interrupted by a signal and maps other
 * failures to fixed negative results.
 */
#include "ffbind/UnicodeProtocol.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ffbind {
namespace {

// What a failed operation gives back; the library turns it into the I/O
// error of the operation that used the protocol.
constexpr int kOpenFailed = -2;
constexpr int kFailed = -1;

// The descriptor is stored as a pointer-sized integer in the handle, so no allocation is needed
// per open file.
int Descriptor(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

int Open(void** handle, const char* url, int flags) {
  const bool read = flags & AVIO_FLAG_READ, write = flags & AVIO_FLAG_WRITE;
  int mode = O_RDONLY;
  // Without the write flag the file is opened read-only and never created or truncated.
  if (write) mode = (read ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  const std::string path = UnicodeFileName(url);
  // A name that is only "unicode:" yields an empty path and fails here.
  if (path.empty()) return kOpenFailed;
  int fd;
  // Retried while a signal interrupts the call; O_CLOEXEC keeps the descriptor from leaking into
  // started programs.
  do fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kOpenFailed;
  *handle = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
  return 0;
}

int Read(void* handle, std::uint8_t* buf, int size) {
  ssize_t n;
  do n = ::read(Descriptor(handle), buf, static_cast<std::size_t>(size));
  while (n < 0 && errno == EINTR);
  return n < 0 ? kFailed : static_cast<int>(n);
}

// A file write takes everything or fails, as the library expects.
int Write(void* handle, const std::uint8_t* buf, int size) {
  int done = 0;
  // Short writes continue from where they stopped; a zero-byte write counts as failure so the loop
  // cannot spin.
  while (done < size) {
    const ssize_t n = ::write(Descriptor(handle), buf + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kFailed;
    done += static_cast<int>(n);
  }
  return done;
}

std::int64_t Seek(void* handle, std::int64_t pos, int whence) {
  // The size comes from fstat, so the file position is left unchanged.
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(Descriptor(handle), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : kFailed;
  }
  const off_t to = ::lseek(Descriptor(handle), static_cast<off_t>(pos), whence);
  return to < 0 ? kFailed : static_cast<std::int64_t>(to);
}

// Maps close's 0 on success to the protocol's non-zero "closed cleanly".
int Close(void* handle) { return ::close(Descriptor(handle)) == 0 ? 1 : 0; }

}  // namespace

const TOwnProtocol kUnicodeProtocol{"unicode", &Open, &Read, &Write, &Seek, &Close, &UnicodeFileName};

void RegisterUnicodeProtocol() { RegisterProtocolIfAbsent(&kUnicodeProtocol); }

std::string UnicodeFileName(std::string_view url) {
  constexpr std::string_view scheme = "unicode:";
  // The prefix is removed only when present: "unicode:/a.mp4" gives "/a.mp4", and "/a.mp4" comes
  // back unchanged.
  if (url.substr(0, scheme.size()) == scheme) url.remove_prefix(scheme.size());
  return std::string(url);
}

}  // namespace ffbind
