/*
 * Starts threads through a gate. A predicate set by SetThreadStartFault, kept in function-local
 * statics under one mutex, decides for each role whether StartThread throws EAGAIN instead of
 * starting.
 */
#include "platform/ThreadStart.h"

#include <cerrno>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

std::function<bool(TThreadRole)>& Fault() {
  static std::function<bool(TThreadRole)> fault;
  return fault;
}

// The predicate is called under the lock, so a concurrent SetThreadStartFault cannot replace it
// during the call.
bool Refused(TThreadRole role) {
  std::lock_guard guard(FaultLock());
  return Fault() && Fault()(role);
}

}  // namespace

std::thread StartThread(TThreadRole role, std::function<void()> body) {
  if (Refused(role)) throw std::system_error(EAGAIN, std::generic_category());
  return std::thread(std::move(body));
}

void SetThreadStartFault(std::function<bool(TThreadRole)> refuse) {
  std::lock_guard guard(FaultLock());
  Fault() = std::move(refuse);
}

}  // namespace platform
