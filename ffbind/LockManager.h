#pragma once
// The lock manager older libavcodec generations call to create, take,
// release and destroy the mutexes they need when several threads use them
// (av_lockmgr_register). The library sees the address of a TMutexEntry as
// its mutex: the entry is stored into the library's own slot.
//
// Threads: LockManager runs on whatever thread the library calls it from.
// The entry list changes only under its own lock; the mutex operations run
// outside it. A mutex is owned by the thread that obtained it, may be
// obtained again by that thread (each obtain needs its release), and only
// that thread can release it.
//
// Failures: never throws; every failure is one error line to the logger
// (no sender) and the result -1. Successes log at debug level.

namespace ffbind {

// Operation codes of the library's lock manager interface.
enum TLockOp { lkCreate = 0, lkObtain = 1, lkRelease = 2, lkDestroy = 3 };

// slot: the library's mutex slot (nullptr inside until the first call).
// 0 on success, -1 on failure; 0 without doing anything once the loader's
// finalising flag is set.
int LockManager(void** slot, int op);

// The loader's finalising flag: set at process end before the libraries
// are unloaded, from when on LockManager succeeds silently.
void SetFinalising(bool finalising);

// Process end, after the libraries are unloaded: frees every entry still
// listed (the library's slots are not touched; no lock is taken).
void FreeLockManagerEntries();

}  // namespace ffbind
