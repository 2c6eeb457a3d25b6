// Inputs that are named pipes (FIFOs) read through the file protocol.
#pragma once

namespace steadify {

// The file protocol reads a FIFO with blocking read(2), which no interrupt
// callback can end: a stop request or the read watchdog would wait for a
// writer that never writes. This switches this process's read-only
// descriptors of the FIFO behind `url` (a plain path or "file:path") to
// non-blocking, so the library polls and consults the interrupt callback
// while no data comes. Anything else is left alone. Any thread.
void MakeFifoReadsInterruptible(const char* url);

}  // namespace steadify
