// Frames per second and peak memory of the companion's conversions of real
// photos into MP4, two ways: the plain road (each picture stretched over one
// frame, shown for the display time) and the effects road (crossfade 0.5 s
// and auto zoom/pan, frames at the output rate). Each conversion is a run of
// fotoreel-cli of its own, so its peak resident size (ru_maxrss) and its
// processor time are its own; the fastest of the runs counts, the largest
// peak is shown.
//
//   slideshow_bench [-n N]... [-s WxH] [-r RUNS] [--cli PATH] photo.jpg ...
//
// N pictures (default 50; -n again for more rows) are taken from the photos
// given, round and round; 30 frames per second, 2 s per picture, 1280x720
// by default.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/SlideshowSettings.h"
#include "app/SlideshowTimeline.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDisplayTime = 2000000;  // microseconds
constexpr app::TFrameRate kRate{30, 1};

struct TRun {
  double Seconds = 0;     // wall clock
  double Processor = 0;   // user + system, all threads
  long PeakKiB = 0;
};

double SecondsOf(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// One conversion by the companion; its output folder is emptied afterwards.
TRun Convert(const std::string& cli, const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<char*> argv;
  std::string program = cli;
  argv.push_back(program.data());
  std::vector<std::string> owned = args;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + cli);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  TRun run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.Processor = SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
  run.PeakKiB = usage.ru_maxrss;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove(entry.path(), ec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a conversion failed");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  std::string size = "1280x720";
  std::string cli = FOTOREEL_CLI;
  int runs = 3;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) counts.push_back(std::stoi(argv[++i]));
    else if (arg == "-s" && i + 1 < argc) size = argv[++i];
    else if (arg == "-r" && i + 1 < argc) runs = std::max(1, std::stoi(argv[++i]));
    else if (arg == "--cli" && i + 1 < argc) cli = argv[++i];
    else photos.push_back(arg);
  }
  if (counts.empty()) counts = {50};
  if (photos.empty()) {
    std::fprintf(stderr, "usage: slideshow_bench [-n N]... [-s WxH] [-r RUNS] [--cli PATH] photo.jpg ...\n");
    return 2;
  }
  const fs::path folder = fs::temp_directory_path() / ("slideshow_bench_" + std::to_string(::getpid()));
  try {
    fs::create_directories(folder);
    app::TSlideshowSettings effects;
    effects.Transition = app::trCrossfade;
    effects.Motion = app::moAuto;
    const std::vector<std::string> common = {"--container", "MP4",    "--size",       size,          "--rate",
                                             "30/1",        "--delay", "2",           "--output-dir", folder.string()};
    const std::vector<std::string> moving = {"--transition", "crossfade:0.5", "--motion", "auto"};

    std::printf("%s, 30 frames/s, 2 s per picture, %zu distinct photos, fastest of %d runs\n", size.c_str(),
                photos.size(), runs);
    std::printf("%8s | %-6s %7s %9s %9s %8s %8s\n", "pictures", "road", "frames", "seconds", "frames/s", "CPU s",
                "peak MiB");
    for (int n : counts) {
      std::vector<std::string> pictures;
      for (int i = 0; i < n; ++i) pictures.push_back(photos[static_cast<std::size_t>(i) % photos.size()]);
      for (const bool withEffects : {false, true}) {
        std::vector<std::string> args = common;
        if (withEffects) args.insert(args.end(), moving.begin(), moving.end());
        args.push_back("--");
        args.insert(args.end(), pictures.begin(), pictures.end());
        const std::int64_t frames =
            withEffects ? app::TSlideshowTimeline(pictures.size(), kDisplayTime, kRate, effects).FrameCount() : n + 1;
        TRun best{1e300, 0, 0};
        for (int r = 0; r < runs; ++r) {
          const TRun run = Convert(cli, args, folder);
          if (run.Seconds < best.Seconds) best = {run.Seconds, run.Processor, best.PeakKiB};
          best.PeakKiB = std::max(best.PeakKiB, run.PeakKiB);
        }
        std::printf("%8d | %-6s %7lld %9.2f %9.1f %8.2f %8.1f\n", n, withEffects ? "effect" : "plain",
                    static_cast<long long>(frames), best.Seconds, frames / best.Seconds, best.Processor,
                    best.PeakKiB / 1024.0);
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder);
  return 0;
}
