// Device inputs and outputs named in option strings: libavdevice is not
// loaded with the encoder set, so the engine loads it the first time a
// format or option name is not known without it. Whether it is mapped can
// only be seen in a process that never loaded it (a loaded library stays
// mapped), so each case runs in a fresh one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/FFmpeg.h"
#include "ffbind/FFLoad.h"
#include "frameinput/FrameInput.h"

namespace {

namespace fs = std::filesystem;

class TDeviceEngine : public engine::TCustomFFmpeg {
 public:
  using TCustomFFmpeg::Finput_files;
  using TCustomFFmpeg::Finput_streams;
  using TCustomFFmpeg::Foutput_files;
};

bool DeviceLibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libavdevice") != std::string::npos) return true;
  return false;
}

// Loads the encoder set and runs `open` on a new engine: "" when the
// engine did what it should and only then mapped avdevice, else what went
// wrong. Everything it made is gone when it returns.
std::string OpenedWithDevicesOnDemand(const std::function<std::string(TDeviceEngine&)>& open) {
  if (!ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) return ffbind::FFLoader.LastErrMsg();
  frameinput::RegisterFrameInputFormat();
  if (DeviceLibraryMapped()) return "avdevice mapped with the encoder set";
  TDeviceEngine e;
  try {
    if (std::string failure = open(e); !failure.empty()) return failure;
  } catch (const engine::FFmpegException& ex) {
    return ex.what();
  }
  return DeviceLibraryMapped() ? "" : "avdevice not mapped after the device was opened";
}

// Runs `open` in a fresh process (see OpenedWithDevicesOnDemand).
void InFreshProcess(const std::function<std::string(TDeviceEngine&)>& open) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = OpenedWithDevicesOnDemand(open);
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DeviceFormatsTest, DeviceInputIsFoundWhenNamed) {
  // The filter-graph source is a device input that needs no hardware.
  InFreshProcess([](TDeviceEngine& e) -> std::string {
    e.ParseOptions("-f lavfi");
    if (e.OpenInput(nullptr, "testsrc=size=64x48:rate=5:duration=1") != 0) return e.LastErrMsg();
    const AVCodecParameters* par = e.Finput_streams.at(0)->st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->width != 64 || par->height != 48) return "not the test picture";
    return "";
  });
}

TEST(DeviceFormatsTest, DeviceOutputAndItsOptionAreFoundWhenNamed) {
  // The device's own option comes before the format: the option alone
  // brings the devices in.
  InFreshProcess([](TDeviceEngine& e) -> std::string {
    frameinput::TFrameInputAdapter adapter;
    adapter.OnReadFrameCanvas = [](auto*, platform::TBitmap&, frameinput::TInputFrameInfo*) { return 0; };
    e.ParseOptions("-f frameinput -input_type canvas -pix_fmt bgr24 -r 30/1 -s 320x240");
    if (e.OpenInput(nullptr, adapter.FileName()) != 0) return e.LastErrMsg();
    e.ParseOptions("-window_title Holiday -f xv");
    if (e.OpenOutput("window") < 0) return e.LastErrMsg();
    if (std::string(e.Foutput_files.at(0).ctx->oformat->name) != "xv") return "not the device's muxer";
    return "";
  });
}

TEST(DeviceFormatsTest, UnknownNamesStayUnknown) {
  ASSERT_TRUE(ffbind::FFLoader.Load(ffbind::kEncoderLibraries)) << ffbind::FFLoader.LastErrMsg();
  TDeviceEngine e;
  e.ParseOptions("-f nosuchformat");
  EXPECT_LT(e.OpenInput(nullptr, "x"), 0);
  EXPECT_EQ(e.LastErrMsg(), "Unknown input format: \"nosuchformat\"");
  EXPECT_THROW(e.ParseOptions("-nosuchoption 1"), engine::FFmpegException);
}

}  // namespace
