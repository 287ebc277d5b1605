// Wall time, CPU time and peak memory of the road users run, the
// companion's whole conversion (fotoreel-cli: the window's job builder,
// encoder, frame source and picture loader), beside a minimal pipeline
// written directly on the libraries (see ConvertBenchDirect.h), both as
// whole processes started afresh, MP4 at the standard quality, 2 s per
// picture, in interleaved rounds; the best round counts. The load average
// before and after is printed beside the figures.
//
//   convert_bench [-n N,...] [-s WxH,...] [-r ROUNDS] [--cli PATH] picture.jpg ...
//   convert_bench --direct -n N -s WxH picture.jpg ...   one direct run here, for a profiler
//
// The N pictures of a job are the files given, taken in turn.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ConvertBenchDirect.h"

namespace {

namespace fs = std::filesystem;

constexpr double kDisplaySeconds = 2.0;

struct TSize {
  int Width = 0, Height = 0;
};

struct TOptions {
  std::vector<int> Counts = {1, 50};
  std::vector<TSize> Sizes = {{320, 240}, {640, 480}, {1280, 720}};
  int Rounds = 3;
  std::string Cli;
  bool DirectHere = false;
  std::vector<std::string> Files;
};

// One whole process: wall time from start to end, CPU time of all its
// threads, peak resident size.
struct TRun {
  double Wall = 0, Cpu = 0;
  double PeakMiB = 0;
};

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

TSize ParseSize(const std::string& text) {
  TSize size;
  Check(std::sscanf(text.c_str(), "%dx%d", &size.Width, &size.Height) == 2 && size.Width > 0 && size.Height > 0,
        "not a size: " + text);
  return size;
}

std::string SizeText(TSize s) { return std::to_string(s.Width) + "x" + std::to_string(s.Height); }

// Runs argv[0] with its output thrown away; fails unless it exits with 0.
TRun RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  TRun run;
  run.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.Cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a run of " + args[0] + " failed; run it by hand to see why");
  return run;
}

// Other processes on the machine take cores from both programs: the
// figures only compare well beside the load they ran under.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f (1, 5, 15 min)", one, five, fifteen);
  return text;
}

// The job's pictures: the files in turn.
std::vector<std::string> JobPictures(const std::vector<std::string>& files, int count) {
  std::vector<std::string> pictures;
  for (int i = 0; i < count; ++i) pictures.push_back(files[static_cast<std::size_t>(i) % files.size()]);
  return pictures;
}

class TBench {
 public:
  TBench(const TOptions& options, std::string self) : FOptions(options), FSelf(std::move(self)) {
    FFolder = fs::temp_directory_path() / ("convert_bench_" + std::to_string(::getpid()));
    fs::create_directories(FFolder);
  }
  ~TBench() {
    std::error_code ec;
    fs::remove_all(FFolder, ec);
  }
  TBench(const TBench&) = delete;
  TBench& operator=(const TBench&) = delete;

  void Run() {
    std::printf("%zu distinct pictures, %.0f s each, MP4 at the standard quality, best of %d interleaved rounds\n",
                FOptions.Files.size(), kDisplaySeconds, FOptions.Rounds);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::printf("%18s | %-28s | %-28s | %s\n", "", "companion", "direct", "companion/direct");
    std::printf("%9s %8s | %28s | %28s | %6s %6s %6s\n", "size", "pictures", "wall s  CPU s CPU/wall   MiB",
                "wall s  CPU s CPU/wall   MiB", "wall", "CPU", "MiB");
    for (const TSize size : FOptions.Sizes)
      for (const int count : FOptions.Counts) Report(size, count);
    std::printf("load average after: %s\n", LoadAverage().c_str());
  }

 private:
  std::vector<std::string> CompanionArgs(TSize size, int count) const {
    std::vector<std::string> args = {FOptions.Cli,  "--container",      "MP4", "--size", SizeText(size), "--delay",
                                     "2",           "--output-dir", FFolder.string()};
    for (const std::string& p : JobPictures(FOptions.Files, count)) args.push_back(p);
    return args;
  }

  std::vector<std::string> DirectArgs(TSize size, int count) const {
    std::vector<std::string> args = {FSelf, "--direct", "-n", std::to_string(count), "-s", SizeText(size),
                                     "--output", (FFolder / "direct.mp4").string()};
    args.insert(args.end(), FOptions.Files.begin(), FOptions.Files.end());
    return args;
  }

  // Best wall time of the rounds (a busy machine only ever makes a run
  // slower), with that run's CPU time; memory is the largest peak seen.
  void Report(TSize size, int count) {
    TRun companion{1e300, 0, 0}, direct{1e300, 0, 0};
    const auto keep = [](TRun& best, const TRun& r) {
      const double peak = std::max(best.PeakMiB, r.PeakMiB);
      if (r.Wall < best.Wall) best = r;
      best.PeakMiB = peak;
    };
    for (int round = 0; round < FOptions.Rounds; ++round) {
      keep(companion, RunProcess(CompanionArgs(size, count)));
      keep(direct, RunProcess(DirectArgs(size, count)));
      for (const auto& entry : fs::directory_iterator(FFolder)) fs::remove(entry.path());
    }
    const auto cell = [](const TRun& r) {
      char text[64];
      std::snprintf(text, sizeof text, "%6.2f %6.2f %8.2f %5.1f", r.Wall, r.Cpu, r.Cpu / r.Wall, r.PeakMiB);
      return std::string(text);
    };
    std::printf("%9s %8d | %28s | %28s | %5.2fx %5.2fx %5.2fx\n", SizeText(size).c_str(), count,
                cell(companion).c_str(), cell(direct).c_str(), companion.Wall / direct.Wall, companion.Cpu / direct.Cpu,
                companion.PeakMiB / direct.PeakMiB);
    std::fflush(stdout);
  }

  const TOptions& FOptions;
  std::string FSelf;
  fs::path FFolder;
};

// The companion built beside this program.
std::string DefaultCli(const std::string& self) {
  return (fs::path(self).parent_path() / ".." / "app" / "cli" / "fotoreel-cli").lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    TOptions options;
    std::string output = "/tmp/convert_bench_direct.mp4";
    const std::string self = fs::canonical("/proc/self/exe").string();
    options.Cli = DefaultCli(self);
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool hasValue = i + 1 < argc;
      if (arg == "-n" && hasValue) {
        options.Counts.clear();
        for (const std::string& n : SplitList(argv[++i])) options.Counts.push_back(std::stoi(n));
      } else if (arg == "-s" && hasValue) {
        options.Sizes.clear();
        for (const std::string& s : SplitList(argv[++i])) options.Sizes.push_back(ParseSize(s));
      } else if (arg == "-r" && hasValue) {
        options.Rounds = std::max(1, std::stoi(argv[++i]));
      } else if (arg == "--cli" && hasValue) {
        options.Cli = argv[++i];
      } else if (arg == "--output" && hasValue) {
        output = argv[++i];
      } else if (arg == "--direct") {
        options.DirectHere = true;
      } else {
        options.Files.push_back(arg);
      }
    }
    Check(!options.Files.empty(), "give the JPEG photos to convert (README.md, Benchmarks, says where to get some)");
    if (options.DirectHere) {
      bench::RunDirectPipeline(options.Files, options.Counts.front(), options.Sizes.front().Width,
                               options.Sizes.front().Height, kDisplaySeconds, output);
      return 0;
    }
    Check(::access(options.Cli.c_str(), X_OK) == 0, "no companion at " + options.Cli + " (build fotoreel-cli, or --cli PATH)");
    for (std::string& f : options.Files) f = fs::absolute(f).string();
    TBench(options, self).Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "convert_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
