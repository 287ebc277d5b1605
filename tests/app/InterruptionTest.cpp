// The forced end that keeps a stop from hanging the program, tried in child
// processes (it ends the process it runs in): armed and held past its
// deadline it ends the process with the partial video removed; let go in
// time, or in a program that does not catch signals, it does nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/Interruption.h"

namespace {

namespace fs = std::filesystem;

TEST(ForcedEndWatchTest, EndsAStopThatHangsAndOnlyThat) {
  const fs::path folder = fs::temp_directory_path() / ("fr-forced-end-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const struct {
    const char* name;
    bool caught;     // the program catches terminating signals
    bool letGo;      // the watched wait comes back in time
    int status;      // the child's exit status
    bool fileStays;  // the partial video is still there
  } cases[] = {
      {"hangs", true, false, app::kForcedEndStatus, false},
      {"comes back", true, true, 0, true},
      {"signals not caught", false, false, 0, true},
  };
  std::vector<pid_t> children;
  for (const auto& c : cases) {
    const std::string video = (folder / c.name).string();
    std::ofstream(video) << "partial";
    const pid_t child = ::fork();
    if (child == 0) {
      if (c.caught) app::CatchTerminatingSignals("forced-end-test");
      const app::TPartialOutput partial(video);
      {
        const app::TForcedEndWatch watch;
        if (!c.letGo) ::sleep(app::kForcedEndSeconds + 2);
      }
      ::sleep(app::kForcedEndSeconds + 1);  // an alarm still set would end the process here
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    int status = -1;
    ::waitpid(children[i], &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), cases[i].status);
    EXPECT_EQ(fs::exists(folder / cases[i].name), cases[i].fileStays);
  }
  fs::remove_all(folder);
}

}  // namespace
