/*
 * Checks the paths of a run and picks out why one cannot be used, moves a finished partial file to
 * its final name, and restarts the program with an OpenMP thread limit. Checks and move report
 * through the returned text, where an empty string means no problem. Results and plots share
 * WriteTargetProblem; OutputProblem first compares a result with those already taken in the batch.
 * A check holds only for the moment it is made, so MovePartialIntoPlace guards the name again when
 * overwriting is off. GiveAnalysisTheCores stands apart: it starts the process over, so work done
 * before the call is done again.
 */
#include "stabilize_files.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/ffapi.h"
#include "workflow/stab_passes.h"

namespace steadify::cli {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) { return std::strerror(error); }

// Why the file `path` the run writes (its `what`: "result", "plot") cannot
// be written there: OutputProblem's reasons but another video's result.
std::string WriteTargetProblem(const std::string& what, const std::string& path, bool overwrite,
                               const std::vector<std::string>& inputs) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    // Compares the files themselves, not their spelling, so links to an input are caught. With
    // `ec` a path that does not exist yet gives false instead of throwing. This stands before the
    // overwrite test, so --overwrite cannot get past it.
    if (fs::equivalent(input, path, ec)) {
      return "the " + what + " " + path + " would replace the input " + input + "; refused";
    }
  }
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as an existing name; the stat
  // below follows them, so a link to a folder is reported as a folder.
  if (::lstat(path.c_str(), &st) == 0) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return "the " + what + " " + path + " is a folder";
    if (!overwrite) return "the " + what + " " + path + " exists already; --overwrite replaces it";
  }
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "the " + what + "'s folder " + folder + " does not exist";
  }
  // Creating a name in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write into the " + what + "'s folder " + folder + ": " + ErrnoText(errno);
  }
  const std::string name = fs::path(path).filename();
  // pathconf gives -1 when there is no limit or it cannot be told; the length test is then
  // skipped. The limit counts bytes, so a name with multi-byte characters reaches it sooner.
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest > 0 && name.size() > static_cast<size_t>(longest)) {
    return "the " + what + "'s name " + name + " is " + std::to_string(name.size()) + " bytes long; its folder " +
           folder + " takes names of at most " + std::to_string(longest) + " bytes; give a shorter one";
  }
  return {};
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string InputProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such file" : "cannot be read: " + ErrnoText(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a folder, not a video file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_size == 0) return "is empty (0 bytes), not a video";
  if (::access(path.c_str(), R_OK) != 0) return "cannot be read: " + ErrnoText(errno);
  return {};
}

std::string OutputProblem(const std::string& output, bool overwrite, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& taken) {
  std::error_code ec;
  for (const std::string& other : taken) {
    // The text comparison catches two equal names before either file exists, when equivalent can
    // only give false; equivalent catches different spellings of an existing file.
    if (other == output || fs::equivalent(other, output, ec)) {
      return "the result " + output + " is already the result of another video of this run";
    }
  }
  return WriteTargetProblem("result", output, overwrite, inputs);
}

std::string TransformsProblem(const std::string& transforms) {
  struct stat st {};
  if (::stat(transforms.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return "no transforms file " + transforms + "; \"steadify-cli analyse\" writes it";
  }
  return {};
}

std::string MotionFileName(const TStabFileNames& names) { return names.base + ".motion"; }

std::string MotionFileProblem(const std::string& motion, const std::string& transforms) {
  struct stat st {};
  if (::stat(motion.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  std::string text = "no motion file " + motion + "; \"steadify-cli analyse\" writes it";
  if (::stat(transforms.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    text += " (" + transforms + " is vid.stab's analysis: \"process --path classic\" corrects from it)";
  }
  return text;
}

std::string ResultContainerProblem(const std::string& output) {
  // A leading dot does not start an extension: "out/.mp4" has none and is refused below, while
  // "out/a.mp4" gives ".mp4".
  const std::string ext = fs::path(output).filename().extension();
  const std::string hint = "; give the result a video file's name with --output (-o), e.g. -o " +
                           fs::path(output).replace_extension(".mp4").string();
  if (ext.empty()) return "cannot tell which container to write the result " + output + " in: its name has no extension" + hint;
  // With no format name and no MIME type given, only the file name's extension decides.
  const AVOutputFormat* format = ff::av_guess_format(nullptr, output.c_str(), nullptr);
  if (format == nullptr) return "no container is known for the extension " + ext + " of the result " + output + hint;
  // A muxer that opens no file of its own name writes picture sequences.
  if ((format->flags & AVFMT_NOFILE) != 0) {
    return "the extension " + ext + " of the result " + output + " names pictures (" + format->name + "), not a video" +
           hint;
  }
  if (format->video_codec == AV_CODEC_ID_NONE) {
    return "the container of the result " + output + " (" + format->name + ") holds no video" + hint;
  }
  return {};
}

std::string PlotProblem(const std::string& plot, bool overwrite, const std::vector<std::string>& inputs) {
  return WriteTargetProblem("plot", plot, overwrite, inputs);
}

std::string InUsersNames(std::string text, const std::string& input, const std::string& partial,
                         const std::string& output) {
  const std::string urls[] = {input, partial};
  text = WithPlainPaths(std::move(text), urls);
  // An empty string is found at every position, so the loop below would keep inserting `output`
  // without end.
  if (partial.empty()) return text;
  // Continues after the inserted name, so an `output` that itself contains `partial` is not
  // replaced again.
  for (size_t at = 0; (at = text.find(partial, at)) != std::string::npos; at += output.size()) {
    text.replace(at, partial.size(), output);
  }
  return text;
}

std::string MovePartialIntoPlace(const std::string& partial, const std::string& output, bool overwrite) {
  int result = 0;
  if (overwrite) {
    result = ::rename(partial.c_str(), output.c_str());
  } else {
    // Test and move are one step in the kernel: a file created since the checks gives EEXIST
    // instead of being replaced.
    result = ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
    // File systems without the flag: a hard link refuses an existing name too.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = ::link(partial.c_str(), output.c_str());
      if (result == 0) ::unlink(partial.c_str());
    }
  }
  if (result == 0) return {};
  // Kept before the unlink, which may change errno.
  const int error = errno;
  ::unlink(partial.c_str());
  if (error == EEXIST) return "the result " + output + " appeared meanwhile; it was left as it is";
  return "cannot move the result into place as " + output + ": " + ErrnoText(error);
}

void GiveAnalysisTheCores(std::size_t concurrent) {
  // This also ends the restart: the program run again finds the variable set below and returns
  // here.
  if (std::getenv("OMP_NUM_THREADS") != nullptr) return;
  // The cores this process may run on (a scheduler's CPU set), not all the
  // machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's CPU mask is larger than `set`; hardware_concurrency then
  // stands in, and as it may give 0, the count is raised to 1.
  const unsigned cores = ::sched_getaffinity(0, sizeof set, &set) == 0
                             ? static_cast<unsigned>(std::max(1, CPU_COUNT(&set)))
                             : std::max(1u, std::thread::hardware_concurrency());
  // Rounded down but at least 1: 8 cores for 3 analyses give 2 each, 2 cores for 4 give 1. A
  // `concurrent` of 0 counts as 1.
  const unsigned share = std::max(1u, cores / static_cast<unsigned>(std::max<std::size_t>(concurrent, 1)));
  // The smallest limit whose 80 % (rounded down) is the share.
  const unsigned limit = (share * 5 + 3) / 4;
  // The arguments stand here each ended by a NUL, so reading up to NUL keeps spaces and empty
  // arguments intact.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(cmdline, word, '\0');) words.push_back(word);
  if (words.empty()) return;
  // The pointers lead into the strings of `words`, which must stay unchanged until execv; execv
  // needs the closing null pointer.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::setenv("OMP_NUM_THREADS", std::to_string(limit).c_str(), 1);
  ::setenv("OMP_WAIT_POLICY", "passive", 0);
  // A successful execv drops whatever stdio still holds in its buffers.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Not run again: the libraries' defaults stay.
}

}  // namespace steadify::cli
