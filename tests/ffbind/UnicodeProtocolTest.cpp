// The "unicode" protocol's operations on real files, its byte contexts,
// and its single listing however often the libraries are loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ffbind/AVFormatStubs.h"
#include "ffbind/FFLoad.h"
#include "ffbind/UnicodeProtocol.h"

namespace {

namespace fs = std::filesystem;
using ffbind::kUnicodeProtocol;

// Each test gets its own temporary folder, and all file contents are read and written directly
// through the filesystem rather than through the protocol.
class UnicodeProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These tests need the decoder libraries loaded once for the suite.
    ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kDecoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  }
  void SetUp() override {
    // The process id keeps parallel runs apart. The space, the non-ASCII characters and the colon
    // in the folder name put such characters into every path the protocol opens.
    dir = fs::temp_directory_path() / ("fr_unicode_" + std::to_string(::getpid()) + " 照片:x");
    fs::create_directories(dir);
  }
  // Everything a test created is removed, so no file outlives its test.
  void TearDown() override { fs::remove_all(dir); }

  // The URL is the scheme followed by the full native path.
  std::string Url(const std::string& name) const { return "unicode:" + (dir / name).string(); }
  std::string Contents(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // protocol opens it.
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  fs::path dir;
};

TEST_F(UnicodeProtocolTest, NameIsThePathAfterTheScheme) {
  // Only the leading scheme is removed, so a later colon, as in "a:b.mp4", stays part of the name.
  EXPECT_EQ(ffbind::UnicodeFileName("unicode:/home/me/照片/a:b.mp4"), "/home/me/照片/a:b.mp4");
  EXPECT_EQ(ffbind::UnicodeFileName("unicode:rel/a.mp4"), "rel/a.mp4");
  // The scheme must appear at the very start and with exactly this case.
  EXPECT_EQ(ffbind::FindProtocol("unicode:/x"), &kUnicodeProtocol);
  EXPECT_EQ(ffbind::FindProtocol("/home/unicode:x"), nullptr);
  EXPECT_EQ(ffbind::FindProtocol("Unicode:/x"), nullptr);
  EXPECT_EQ(ffbind::LocalFileName("unicode:/a/b"), "/a/b");
  // A path without the scheme is returned unchanged.
  EXPECT_EQ(ffbind::LocalFileName("/a/b"), "/a/b");
  void* handle = nullptr;
  // An empty name after the scheme fails the same way as a missing file.
  EXPECT_EQ(kUnicodeProtocol.Open(&handle, "unicode:", AVIO_FLAG_READ), -2);
}

TEST_F(UnicodeProtocolTest, OpenFlagsDecideCreationAndTruncation) {
  void* h = nullptr;
  // Read: never creates.
  EXPECT_EQ(kUnicodeProtocol.Open(&h, Url("absent").c_str(), AVIO_FLAG_READ), -2);
  EXPECT_FALSE(fs::exists(dir / "absent"));

  // Read: never truncates; reads to the end, then 0.
  Put("text", "0123456789");
  ASSERT_EQ(kUnicodeProtocol.Open(&h, Url("text").c_str(), AVIO_FLAG_READ), 0);
  std::uint8_t buf[16];
  // AVSEEK_SIZE reports the length, 10, without moving the position.
  EXPECT_EQ(kUnicodeProtocol.Seek(h, 0, AVSEEK_SIZE), 10);
  // Seeking from the end by -4 lands at 10 - 4 = 6, so four bytes remain to be read.
  EXPECT_EQ(kUnicodeProtocol.Seek(h, -4, SEEK_END), 6);
  EXPECT_EQ(kUnicodeProtocol.Read(h, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "6789");
  EXPECT_EQ(kUnicodeProtocol.Read(h, buf, sizeof buf), 0);
  // A handle opened only for reading refuses writes with -1.
  EXPECT_EQ(kUnicodeProtocol.Write(h, buf, 1), -1);
  EXPECT_NE(kUnicodeProtocol.Close(h), 0);
  EXPECT_EQ(Contents("text"), "0123456789");

  // Write: truncates an existing file, creates a missing one.
  ASSERT_EQ(kUnicodeProtocol.Open(&h, Url("text").c_str(), AVIO_FLAG_WRITE), 0);
  EXPECT_EQ(kUnicodeProtocol.Write(h, reinterpret_cast<const std::uint8_t*>("ab"), 2), 2);
  // A handle opened only for writing refuses reads with -1.
  EXPECT_EQ(kUnicodeProtocol.Read(h, buf, 1), -1);
  kUnicodeProtocol.Close(h);
  EXPECT_EQ(Contents("text"), "ab");

  // Both: created, written, sought back and read.
  ASSERT_EQ(kUnicodeProtocol.Open(&h, Url("both").c_str(), AVIO_FLAG_READ_WRITE), 0);
  EXPECT_EQ(kUnicodeProtocol.Write(h, reinterpret_cast<const std::uint8_t*>("xyz"), 3), 3);
  // With SEEK_CUR the offset is added to the current position, 1 + 1 = 2, leaving one byte of
  // "xyz" to read.
  EXPECT_EQ(kUnicodeProtocol.Seek(h, 1, SEEK_SET), 1);
  EXPECT_EQ(kUnicodeProtocol.Seek(h, 1, SEEK_CUR), 2);
  EXPECT_EQ(kUnicodeProtocol.Read(h, buf, sizeof buf), 1);
  // A negative absolute position is refused.
  EXPECT_EQ(kUnicodeProtocol.Seek(h, -1, SEEK_SET), -1);
  kUnicodeProtocol.Close(h);
  EXPECT_EQ(Contents("both"), "xyz");

  // A folder that does not exist cannot be written into.
  EXPECT_EQ(kUnicodeProtocol.Open(&h, Url("no/such").c_str(), AVIO_FLAG_WRITE), -2);
}

TEST_F(UnicodeProtocolTest, ByteContextsWriteSeekAndRead) {
  ffbind::TOwnIO io;
  // OpenOwnIO wraps the protocol in a byte context held by io.
  ASSERT_EQ(ffbind::OpenOwnIO(&kUnicodeProtocol, Url("ctx"), AVIO_FLAG_WRITE, io), 0);
  ff::avio_write(io.get(), reinterpret_cast<const unsigned char*>("hello world"), 11);
  EXPECT_EQ(ff::avio_seek(io.get(), 0, SEEK_SET), 0);
  // Writing after the seek overwrites the first byte instead of extending the file.
  ff::avio_write(io.get(), reinterpret_cast<const unsigned char*>("J"), 1);
  io.reset();  // flushes
  EXPECT_EQ(Contents("ctx"), "Jello world");

  ASSERT_EQ(ffbind::OpenOwnIO(&kUnicodeProtocol, Url("ctx"), AVIO_FLAG_READ, io), 0);
  EXPECT_EQ(ff::avio_size(io.get()), 11);
  unsigned char buf[32];
  EXPECT_EQ(ff::avio_read(io.get(), buf, sizeof buf), 11);
  // At the end, the byte context reports AVERROR_EOF rather than 0.
  EXPECT_EQ(ff::avio_read(io.get(), buf, sizeof buf), AVERROR_EOF);
  io.reset();

  EXPECT_EQ(ffbind::OpenOwnIO(&kUnicodeProtocol, Url("absent"), AVIO_FLAG_READ, io), -2);
  // A failed open leaves io empty.
  EXPECT_FALSE(io);
}

TEST_F(UnicodeProtocolTest, LoadingAgainListsItOnce) {
  // Loading the format library again and registering again must not add a second entry to the
  // list.
  ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::avFormat));
  ffbind::RegisterUnicodeProtocol();
  const auto listed = ffbind::OwnProtocols();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], &kUnicodeProtocol);
}

}  // namespace
