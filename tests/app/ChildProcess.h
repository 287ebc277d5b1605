#pragma once
// A program run in a child process, its output going to files, for tests
// that watch real processes start, get signals and end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

inline std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TChild {
 public:
  // `program` with `args`; `env` entries come before (and win over) this
  // process's environment. Output goes to files in `folder`.
  TChild(const std::string& program, const std::filesystem::path& folder, const std::vector<std::string>& args,
         const std::vector<std::string>& env = {})
      : FOut(folder / "stdout.txt"), FErr(folder / "stderr.txt") {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);  // the first of a name wins
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    FPid = ::fork();
    if (FPid == 0) {
      if (!std::freopen(FOut.c_str(), "w", stdout) || !std::freopen(FErr.c_str(), "w", stderr)) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  void Signal(int signal) const { ::kill(FPid, signal); }
  std::string Out() const { return ReadAll(FOut); }
  std::string Err() const { return ReadAll(FErr); }

  struct TResult {
    int Status = -1;  // the exit status; -1 when ended by a signal
    std::string Out, Err;
  };
  TResult Wait() const {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(FOut), ReadAll(FErr)};
  }
  // Nothing when the child is still running after `limit`: it is killed
  // then, so that a hanging child fails the test instead of stalling it.
  std::optional<TResult> WaitAtMost(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return TResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(FOut), ReadAll(FErr)};
  }

 private:
  std::filesystem::path FOut, FErr;
  pid_t FPid;
};
