#include "ffbind/LockManager.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>

#include "log/FFLog.h"
#include "platform/MainThread.h"
#include "platform/TextFormat.h"

namespace ffbind {
namespace {

using platform::Format;

// A mutex with the properties the libraries were written against: the
// owning thread may take it again, only the owner can release it, and a
// mutex whose owner ended without releasing it can still be obtained.
// The owner is kept beside the mutex so that a release by another thread
// is refused before it reaches the mutex, where it would be undefined.
struct TPlatformMutex {
  int Id;  // what the log texts show as the mutex's handle
  pthread_mutex_t Mutex;
  std::atomic<std::uintptr_t> Owner{0};  // thread id of the holder, 0 when free
  int Depth = 0;                         // holds of the owner; only it touches this
};

struct TMutexEntry {
  void** Owner;                       // the library's slot that holds this entry
  TPlatformMutex* Handle = nullptr;  // nullptr while no mutex is created
  TMutexEntry* Next = nullptr;
};

std::mutex gListLock;
constinit TMutexEntry* gHead = nullptr;  // newest first
constinit std::atomic<bool> gFinalising{false};
constinit std::atomic<int> gNextId{0};

const char kNotAvailable[] = "[lock manager] error, mutex not available.";

void Report(fflog::TLogLevel level, const std::string& text) { fflog::GetLogger()->Log(nullptr, level, text); }

// The entry the slot holds; an empty slot gets a new entry first.
TMutexEntry* EntryOf(void** slot) {
  std::lock_guard guard(gListLock);
  auto* entry = static_cast<TMutexEntry*>(*slot);
  if (!entry) {
    entry = new TMutexEntry{slot};
    entry->Next = gHead;
    gHead = entry;
    *slot = entry;
  }
  assert(entry->Owner == slot);
  return entry->Owner == slot ? entry : nullptr;
}

// 0, or the error number of the failed creation.
int CreateMutex(TPlatformMutex*& handle) {
  auto* m = new (std::nothrow) TPlatformMutex{};
  if (!m) return ENOMEM;
  pthread_mutexattr_t attr;
  int err = pthread_mutexattr_init(&attr);
  if (err == 0) {
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    err = pthread_mutex_init(&m->Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  if (err != 0) {
    delete m;
    return err;
  }
  m->Id = ++gNextId;
  handle = m;
  return 0;
}

// Gives up the calling thread's own holds, then frees the mutex. One that
// another thread still holds is left alive: freeing it under its owner
// would corrupt that thread's list of held robust mutexes.
void CloseMutex(TPlatformMutex* handle) {
  if (handle->Owner == platform::CurrentThreadId()) {
    handle->Owner = 0;
    for (; handle->Depth > 0; --handle->Depth) pthread_mutex_unlock(&handle->Mutex);
  }
  int err = pthread_mutex_trylock(&handle->Mutex);
  if (err == EOWNERDEAD) err = pthread_mutex_consistent(&handle->Mutex);
  if (err != 0) return;
  pthread_mutex_unlock(&handle->Mutex);
  pthread_mutex_destroy(&handle->Mutex);
  delete handle;
}

void Unlink(TMutexEntry* entry) {
  std::lock_guard guard(gListLock);
  TMutexEntry** link = &gHead;
  while (*link && *link != entry) link = &(*link)->Next;
  assert(*link == entry);
  if (*link == entry) *link = entry->Next;
  *entry->Owner = nullptr;
}

int Create(TMutexEntry* entry) {
  if (entry->Handle) {
    Report(fflog::llError, Format("[lock manager] error, mutex [%d] already exist.", entry->Handle->Id));
    return -1;
  }
  if (const int err = CreateMutex(entry->Handle)) {
    Report(fflog::llError, Format("[lock manager] error, failed to create mutex: %s.", std::strerror(err)));
    return -1;
  }
  Report(fflog::llDebug, Format("[lock manager] mutex [%d] created.", entry->Handle->Id));
  return 0;
}

int Obtain(TMutexEntry* entry) {
  TPlatformMutex* h = entry->Handle;
  if (!h) {
    Report(fflog::llError, kNotAvailable);
    return -1;
  }
  int err = pthread_mutex_lock(&h->Mutex);
  if (err == EOWNERDEAD) {
    // The previous owner ended while holding it: obtained all the same,
    // without the holds it left behind.
    h->Owner = 0;
    h->Depth = 0;
    err = pthread_mutex_consistent(&h->Mutex);
  }
  if (err != 0) {
    Report(fflog::llError, Format("[lock manager] error, could not wait on mutex [%d]: %s.", h->Id, std::strerror(err)));
    return -1;
  }
  h->Owner = platform::CurrentThreadId();
  ++h->Depth;
  Report(fflog::llDebug, Format("[lock manager] mutex [%d] obtained.", h->Id));
  return 0;
}

int Release(TMutexEntry* entry) {
  TPlatformMutex* h = entry->Handle;
  if (!h) {
    Report(fflog::llError, kNotAvailable);
    return -1;
  }
  int err = EPERM;
  if (h->Owner == platform::CurrentThreadId()) {
    if (--h->Depth == 0) h->Owner = 0;
    err = pthread_mutex_unlock(&h->Mutex);
  }
  if (err != 0) {
    Report(fflog::llError, Format("[lock manager] error, could not release mutex [%d]: %s.", h->Id, std::strerror(err)));
    return -1;
  }
  Report(fflog::llDebug, Format("[lock manager] mutex [%d] release.", h->Id));
  return 0;
}

// The entry goes in every case, with or without a mutex.
int Destroy(TMutexEntry* entry) {
  int result = 0;
  if (entry->Handle) {
    Report(fflog::llDebug, Format("[lock manager] mutex [%d] destroyed.", entry->Handle->Id));
    CloseMutex(entry->Handle);
    entry->Handle = nullptr;
  } else {
    Report(fflog::llError, kNotAvailable);
    result = -1;
  }
  Unlink(entry);
  delete entry;
  return result;
}

}  // namespace

int LockManager(void** slot, int op) {
  if (gFinalising) return 0;
  if (!slot) return -1;
  TMutexEntry* entry = EntryOf(slot);
  if (!entry) return -1;
  switch (op) {
    case lkCreate: return Create(entry);
    case lkObtain: return Obtain(entry);
    case lkRelease: return Release(entry);
    case lkDestroy: return Destroy(entry);
    default:
      Report(fflog::llError, Format("[lock manager] error, invalid mutex operation %d.", op));
      return -1;
  }
}

void SetFinalising(bool finalising) { gFinalising = finalising; }

void FreeLockManagerEntries() {
  while (TMutexEntry* entry = gHead) {
    gHead = entry->Next;
    if (entry->Handle) CloseMutex(entry->Handle);
    delete entry;
  }
}

}  // namespace ffbind
