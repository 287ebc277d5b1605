#pragma once
// Terminating signals of the window and the companion: INT (Ctrl+C), TERM
// and HUP (the terminal closed, the session dropped).
//
// The first one asks the run to stop: the program sees StopSignal() set,
// ends the run as interrupted, removes its partial video and exits with
// status 128 + the signal as shells report it. A second signal, or a
// program still going kForcedEndSeconds after the first (a library call
// that does not return, a thread the system would not start), ends the
// process from the signal handler itself: the partial video named by the
// live TPartialOutput is removed, the interruption line is written, exit
// status 128 + the first signal all the same.
#include <atomic>
#include <string>

namespace app {

inline constexpr unsigned kForcedEndSeconds = 5;
// The exit status of a forced end that no signal asked for.
inline constexpr int kForcedEndStatus = 1;
// The reason an interrupted run gives.
inline constexpr char kInterruptedText[] = "interrupted; no video was written";

// Main thread, once, before the run. `program` starts the line a forced
// end writes ("<program>: <kInterruptedText>").
void CatchTerminatingSignals(const std::string& program);
// The first terminating signal caught; 0 before any.
const std::atomic<int>& StopSignal();

// Main thread. While alive, names the file a forced end removes.
class TPartialOutput {
 public:
  explicit TPartialOutput(const std::string& path);
  ~TPartialOutput();
  TPartialOutput(const TPartialOutput&) = delete;
  TPartialOutput& operator=(const TPartialOutput&) = delete;
};

// While alive, the process is ended as by a second signal (exit status
// kForcedEndStatus when no signal came) should it still be alive
// kForcedEndSeconds later: around waits that must not hang, such as a
// closing window's stop. Does nothing unless CatchTerminatingSignals was
// called. Main thread.
class TForcedEndWatch {
 public:
  TForcedEndWatch();
  ~TForcedEndWatch();
  TForcedEndWatch(const TForcedEndWatch&) = delete;
  TForcedEndWatch& operator=(const TForcedEndWatch&) = delete;

 private:
  bool FArmed;
};

}  // namespace app
