// The files a stabiliser run keeps on disk while it works, and their
// removal: a private temporary folder, TMPDIR/steadify-HOST_PID-XXXXXX, and
// beside the results the hidden partial files they are written under until
// they are complete, ".steadify-HOST_PID-N-NAME", with a lock file,
// ".steadify-HOST_PID.lock". HOST is this machine's name (letters, digits,
// "." and "-"; any other character is written "-"), PID the process's
// number, N the result's number in the run.
//
// The run holds a lock (flock) on the lock file of its temporary folder and
// on each lock file beside its partial files for as long as it lives. So the
// files of a run that ended without its clean-up (SIGKILL, a power cut) can
// be told from a live run's: a run removes those that dead runs of its own
// host left in the temporary folder (its user's only) and in each folder it
// writes a result into, before it begins there. The files of another host
// (a folder shared over the network) and those of a live run are never
// touched.
//
// Threads: the main thread. A second stop signal runs the clean-up of the
// destructor from its handler (RunSignals::SetFinalCleanup).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace steadify::cli {

class RunFiles {
 public:
  // Removes the temporary folders that dead runs of this host left and
  // creates this run's; sets the final clean-up of a second stop signal.
  // One at a time in a process. Throws std::runtime_error when the folder
  // cannot be made.
  RunFiles();
  // Removes every file of the run that is still there: the partial files,
  // the lock files and the temporary folder with all it holds.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // A file in the temporary folder.
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  // Sets `partial` to the name the result `output` is written under until
  // it is complete: in the same folder (so the move is a rename), with the
  // same extension (which picks the container), and never longer than the
  // result's name (the stem is shortened; a result's name shorter than the
  // fixed part gets that part and the extension) nor than the folder takes
  // with 7 bytes to spare (a rewrite in place through a temporary name
  // NAME.XXXXXX beside it). The first time for a
  // folder, it first removes what dead runs of this host left there and
  // takes the run's lock in it. Returns why the result cannot be written
  // under such a name (too long for its folder, no lock file), or an empty
  // string.
  std::string Partial(const std::string& output, std::string& partial);

 private:
  std::string folder_;  // the temporary folder
  std::vector<int> locks_;  // held until the end
  std::set<std::string> locked_folders_;
  int results_ = 0;
};

}  // namespace steadify::cli
