#include "app/ExifOrientation.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace app {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;

// The TIFF block inside the EXIF segment: bounds-checked reads in the
// block's own byte order.
class TTiffBlock {
 public:
  explicit TTiffBlock(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}

  bool ReadOrder() {
    if (FBytes.size() < 8) return false;
    if (FBytes[0] == 'I' && FBytes[1] == 'I') FBigEndian = false;
    else if (FBytes[0] == 'M' && FBytes[1] == 'M') FBigEndian = true;
    else return false;
    return U16(2) == 42;
  }

  std::optional<std::uint32_t> Get(std::size_t at, std::size_t size) const {
    if (at > FBytes.size() || size > FBytes.size() - at) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t byte = FBigEndian ? i : size - 1 - i;
      value = value << 8 | FBytes[at + byte];
    }
    return value;
  }
  std::uint32_t U16(std::size_t at) const { return Get(at, 2).value_or(0); }

 private:
  std::span<const std::uint8_t> FBytes;
  bool FBigEndian = false;
};

// The mark's value read by its field type; signed types are read as such
// so that a negative number is not taken for a valid mark.
std::optional<std::int64_t> IntegerField(const TTiffBlock& tiff, std::size_t entry) {
  std::size_t size = 0;
  bool isSigned = false;
  switch (tiff.U16(entry + 2)) {
    case 1: size = 1; break;                   // BYTE
    case 3: size = 2; break;                   // SHORT
    case 4: size = 4; break;                   // LONG
    case 6: size = 1, isSigned = true; break;  // SBYTE
    case 8: size = 2, isSigned = true; break;  // SSHORT
    case 9: size = 4, isSigned = true; break;  // SLONG
    default: return std::nullopt;
  }
  const std::optional<std::uint32_t> value = tiff.Get(entry + 8, size);
  if (!value) return std::nullopt;
  const std::uint32_t signBit = 1u << (8 * size - 1);
  if (isSigned && (*value & signBit)) return std::int64_t(*value) - 2 * std::int64_t(signBit);
  return *value;
}

int OrientationInTiff(std::span<const std::uint8_t> bytes) {
  TTiffBlock tiff(bytes);
  if (!tiff.ReadOrder()) return 0;
  const std::optional<std::uint32_t> first = tiff.Get(4, 4);
  if (!first) return 0;
  const std::size_t directory = *first;
  const std::optional<std::uint32_t> count = tiff.Get(directory, 2);
  if (!count) return 0;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    const std::optional<std::uint32_t> tag = tiff.Get(entry, 2);
    if (!tag) return 0;
    if (*tag != kOrientationTag || tiff.Get(entry + 4, 4).value_or(0) < 1) continue;
    const std::optional<std::int64_t> value = IntegerField(tiff, entry);
    return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 0;
  }
  return 0;
}

}  // namespace

int ExifOrientation(const TJpegRead& read) {
  int orientation = 0;
  VisitJpegHeader(read, [&](std::uint8_t marker, std::size_t at, std::size_t size) {
    if (marker != 0xE1 || size < 6) return false;
    const std::span<const std::uint8_t> head = read(at, 6);
    if (head.size() < 6) return true;  // the file ends here
    if (std::memcmp(head.data(), "Exif\0\0", 6) != 0) return false;
    // Valid until the next read; a block running past the end of the file
    // is not read.
    const std::span<const std::uint8_t> payload = read(at, size);
    if (payload.size() == size) orientation = OrientationInTiff(payload.subspan(6));
    return true;
  });
  return orientation;
}

}  // namespace app
