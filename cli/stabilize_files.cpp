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

namespace steadify::cli {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) { return std::strerror(error); }

// The folder a file name lies in ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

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
  for (const std::string& input : inputs) {
    if (fs::equivalent(input, output, ec)) {
      return "the result " + output + " would replace the input " + input + "; refused";
    }
  }
  for (const std::string& other : taken) {
    if (other == output || fs::equivalent(other, output, ec)) {
      return "the result " + output + " is already the result of another video of this run";
    }
  }
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) {
    struct stat target {};
    if (::stat(output.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      return "the result " + output + " is a folder";
    }
    if (!overwrite) return "the result " + output + " exists already; --overwrite replaces it";
  }
  const std::string folder = FolderOf(output);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "the result's folder " + folder + " does not exist";
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write into the result's folder " + folder + ": " + ErrnoText(errno);
  }
  return {};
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

std::string PartialName(const std::string& output) {
  const fs::path path(output);
  const std::string name = ".steadify-" + std::to_string(::getpid()) + "-" + path.filename().string();
  return (path.parent_path() / name).string();
}

std::string MovePartialIntoPlace(const std::string& partial, const std::string& output, bool overwrite) {
  int result = 0;
  if (overwrite) {
    result = ::rename(partial.c_str(), output.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
    // File systems without the flag: a hard link refuses an existing name too.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = ::link(partial.c_str(), output.c_str());
      if (result == 0) ::unlink(partial.c_str());
    }
  }
  if (result == 0) return {};
  const int error = errno;
  ::unlink(partial.c_str());
  if (error == EEXIST) return "the result " + output + " appeared meanwhile; it was left as it is";
  return "cannot move the result into place as " + output + ": " + ErrnoText(error);
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "steadify-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder in " + fs::temp_directory_path().string() + ": " +
                             ErrnoText(errno));
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void GiveAnalysisTheCores(std::size_t concurrent) {
  if (std::getenv("OMP_NUM_THREADS") != nullptr) return;
  // The cores this process may run on (a scheduler's CPU set), not all the
  // machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned cores = ::sched_getaffinity(0, sizeof set, &set) == 0
                             ? static_cast<unsigned>(std::max(1, CPU_COUNT(&set)))
                             : std::max(1u, std::thread::hardware_concurrency());
  const unsigned share = std::max(1u, cores / static_cast<unsigned>(std::max<std::size_t>(concurrent, 1)));
  // The smallest limit whose 80 % (rounded down) is the share.
  const unsigned limit = (share * 5 + 3) / 4;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(cmdline, word, '\0');) words.push_back(word);
  if (words.empty()) return;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::setenv("OMP_NUM_THREADS", std::to_string(limit).c_str(), 1);
  ::setenv("OMP_WAIT_POLICY", "passive", 0);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Not run again: the libraries' defaults stay.
}

}  // namespace steadify::cli
