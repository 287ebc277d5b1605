#pragma once
// Starting the project's own threads. The system may refuse a thread (a
// process-count limit, no memory left for a stack); every caller has a way
// to carry on without it, so the refusal is an ordinary outcome here, not a
// crash.
//
// Tests make chosen kinds of thread fail through SetThreadStartFault, so
// that the refusal paths run without another user or a resource limit.
#include <functional>
#include <thread>

namespace platform {

// What a thread is for: an engine's conversion worker, an engine's notice
// for a task that never ran, an encoder's termination delivery, a frame
// source's loading of the next picture, a slideshow's frame painter.
enum class TThreadRole { Worker, Notice, Delivery, PictureLoad, Painter };

// Any thread. A running thread for body, or std::system_error as
// std::thread raises it when the system refuses one.
std::thread StartThread(TThreadRole role, std::function<void()> body);

// Any thread. While set, a start for which refuse(role) is true fails with
// EAGAIN, as under a process-count limit. An empty function ends it.
void SetThreadStartFault(std::function<bool(TThreadRole)> refuse);

}  // namespace platform
