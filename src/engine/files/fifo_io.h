// Named pipes (FIFOs) behind the local files the engine opens.
#pragma once

#include <functional>

namespace steadify {

// Opening a FIFO blocks in open(2) until its other end is opened, and
// reading or writing it blocks in read(2)/write(2) while the other end is
// idle: no interrupt callback reaches either. For a url that reaches a local
// FIFO through the file protocol (a plain path or "file:path"), this
//  1. waits, polling every few milliseconds, until the other end is there:
//     for reading, a writer that has written something or has come and gone;
//     for writing, a reader. `give_up` is asked at each poll; true ends the
//     wait with AVERROR_EXIT and `open` is not called;
//  2. calls `open` (the opening library call) while this process holds the
//     other end itself, so that the open(2) inside cannot block;
//  3. when `open` succeeded, switches this process's descriptors of the
//     FIFO for that direction to non-blocking, so the library's reads and
//     writes poll and consult its interrupt callback. (Not for stdio
//     streams, which take a non-blocking descriptor's EAGAIN as an error.)
// Anything else (regular files, devices, other protocols): `open` alone.
// Returns `open`'s result (0 or a negative code) or AVERROR_EXIT. Needs the
// libraries bound (the protocol lookup); any thread.
[[nodiscard]] int OpenFifoAware(const char* url, bool write, const std::function<bool()>& give_up,
                                const std::function<int()>& open);

// Whether url reaches a local FIFO through the file protocol.
bool IsLocalFifo(const char* url);

}  // namespace steadify
