#pragma once
// A conversion allocates and frees the same large buffers for every
// picture (the JPEG reader's coefficients and lines, decoded pictures,
// scaler lines, encoder packets), some on the thread that loads the next
// picture, some on the engine's. By default the C library hands large
// blocks back to the system and faults them in again, page by page, for the
// next picture; that cost up to a third of a conversion's processor time.
// Called once at program start, before any other thread runs.
namespace platform {

// Keeps freed blocks of any size in the process for reuse by any thread,
// and trims the heap only when far more than a picture's worth is free.
// The peak stays what the largest picture needs.
void KeepFreedMemoryForReuse();

}  // namespace platform
