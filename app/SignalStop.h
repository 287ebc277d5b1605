#pragma once
// The window's process and its terminating signals (INT, TERM, HUP): the
// first stops a running conversion, removes its partial video and leaves
// the event loop with status 128 + the signal; should that not be done
// within a few seconds, or a second signal come, the process is ended at
// once (see Interruption.h). Closing the window is not a signal and keeps
// a stopped run's shortened video.
//
// Main thread, once, before the event loop runs.
namespace app {

class TfrmPictures2Video;

void StopOnTerminatingSignals(TfrmPictures2Video& window);

}  // namespace app
