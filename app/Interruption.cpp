#include "app/Interruption.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace app {
namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Read by the signal handler: only a fixed buffer and a lock-free flag.
char partialPath[PATH_MAX];
std::atomic<bool> partialNamed{false};
char programName[64];
bool caught = false;  // main thread only
static_assert(std::atomic<bool>::is_always_lock_free);

void Write(const char* text) {
  // Nothing to do about a failed write in a handler that is about to end
  // the process.
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

// Async-signal-safe calls only.
[[noreturn]] void ForcedEnd(int status) {
  if (partialNamed) ::unlink(partialPath);
  Write(programName);
  Write(": ");
  Write(kInterruptedText);
  Write("\n");
  ::_exit(status);
}

void OnSignal(int signal) {
  int none = 0;
  // The status is the first signal's, whichever way the run ends.
  if (signal == SIGALRM || !stopSignal.compare_exchange_strong(none, signal)) {
    const int first = stopSignal.load();
    ForcedEnd(first ? 128 + first : kForcedEndStatus);
  }
  ::alarm(kForcedEndSeconds);
}

}  // namespace

void CatchTerminatingSignals(const std::string& program) {
  caught = true;
  program.copy(programName, sizeof programName - 1);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaction(signal, &action, nullptr);
}

const std::atomic<int>& StopSignal() { return stopSignal; }

TPartialOutput::TPartialOutput(const std::string& path) {
  partialNamed = false;
  if (path.size() >= sizeof partialPath) return;
  std::memcpy(partialPath, path.c_str(), path.size() + 1);
  partialNamed = true;
}

TPartialOutput::~TPartialOutput() { partialNamed = false; }

TForcedEndWatch::TForcedEndWatch() : FArmed(caught && !stopSignal) {
  if (FArmed) ::alarm(kForcedEndSeconds);
}

TForcedEndWatch::~TForcedEndWatch() {
  // A signal caught meanwhile keeps its own deadline.
  if (FArmed && !stopSignal) ::alarm(0);
}

}  // namespace app
