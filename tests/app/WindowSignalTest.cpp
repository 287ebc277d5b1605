// The window's program under INT, TERM and HUP: the real process, started
// on a run, interrupted from outside. It must end within a few seconds with
// the signal's status, leaving no partial video behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/app/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowSignalTest, EveryTerminatingSignalEndsTheRunQuicklyAndLeavesNoVideo) {
  const struct {
    std::vector<int> sent;
    int status;
  } cases[] = {
      {{SIGINT}, 130}, {{SIGTERM}, 143}, {{SIGHUP}, 129},
      // The second signal ends the process at once, as the first one says.
      {{SIGTERM, SIGINT}, 143},
  };
  const fs::path folder = fs::temp_directory_path() / ("fr-window-signal-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.sent.size());
    fs::remove_all(folder);
    fs::create_directories(folder);
    TChild child(WINDOW_SIGNAL_CHILD, folder, {folder.string()}, {"HOME=" + folder.string()});
    // The run has started once the output file is named; it is claimed on
    // disk as the engine opens it.
    std::string video;
    for (int i = 0; i < 3000 && video.empty(); ++i) {
      const std::string out = child.Out();
      if (out.find('\n') != std::string::npos) video = out.substr(0, out.find('\n'));
      else std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(video.empty()) << child.Err();
    for (int i = 0; i < 3000 && !fs::exists(video); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(video)) << child.Err();
    std::this_thread::sleep_for(300ms);  // a few frames into the run

    for (int signal : c.sent) {
      child.Signal(signal);
      std::this_thread::sleep_for(20ms);
    }
    const std::optional<TChild::TResult> run = child.WaitAtMost(8s);
    ASSERT_TRUE(run) << "the window's process did not end";
    EXPECT_EQ(run->Status, c.status) << run->Err;
    EXPECT_FALSE(fs::exists(video)) << video;
  }
  fs::remove_all(folder);
}

}  // namespace
