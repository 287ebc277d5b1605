#pragma once
// A conversion allocates and frees the same large buffers for every
// picture (decoded pictures, scaler lines, encoder packets). By default the
// C library hands such blocks back to the system and faults them in again
// for the next picture; that costs about a tenth of a conversion. Called
// once at program start, before any other thread runs.
namespace platform {

// Keeps freed blocks of up to a few tens of MiB in the process for reuse,
// and trims the heap only when much more than that is free.
void KeepFreedMemoryForReuse();

}  // namespace platform
