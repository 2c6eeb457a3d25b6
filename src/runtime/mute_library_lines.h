// Dropping the libraries' messages of one thread for a while.
#pragma once

namespace steadify {

// While alive, AVLogCallback (runtime/logger.h) drops the libraries'
// messages made on this thread: for a diagnosis that repeats a failed
// library call on a scratch object, whose complaints were logged once
// already. Nests.
class MuteLibraryLines {
 public:
  MuteLibraryLines();
  ~MuteLibraryLines();
  MuteLibraryLines(const MuteLibraryLines&) = delete;
  MuteLibraryLines& operator=(const MuteLibraryLines&) = delete;
};

}  // namespace steadify
