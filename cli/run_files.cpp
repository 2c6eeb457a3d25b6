#include "run_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "run_signals.h"
#include "stabilize_files.h"

namespace steadify::cli {
namespace {

namespace fs = std::filesystem;

// What the final clean-up reads inside a signal handler: set before it is
// published and left unchanged while it is.
struct FolderNode {
  std::string path;
  const FolderNode* next = nullptr;
};
struct Published {
  std::string temp_folder;
  std::string partial_prefix;  // ".steadify-HOST_PID-"
  std::string lock_name;       // ".steadify-HOST_PID.lock"
  std::atomic<const FolderNode*> folders{nullptr};
};
Published g_run;
// The nodes live as long as the process: a handler may still walk them.
std::vector<std::unique_ptr<FolderNode>> g_nodes;

constexpr const char* kLockName = "lock";  // in a temporary folder
constexpr int kLockAttempts = 50;
constexpr size_t kRewriteSuffix = 7;

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  std::string host = name;
  // "_" ends the host's part of a name: it never stands in it.
  for (char& c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!plain) c = '-';
  }
  return host;
}

// "steadify-HOST_" for temporary folders, ".steadify-HOST_" beside results:
// what every name of this host's runs starts with.
std::string HostPrefix(bool hidden) { return std::string(hidden ? "." : "") + "steadify-" + HostName() + "_"; }

// Async-signal-safe comparisons of a name read from a folder.
bool StartsWith(const char* name, const char* prefix) {
  while (*prefix != '\0') {
    if (*name++ != *prefix++) return false;
  }
  return true;
}
bool Equals(const char* name, const char* text) {
  while (*text != '\0') {
    if (*name++ != *text++) return false;
  }
  return *name == '\0';
}

// Unlinks the entries of `folder` that start with `prefix` or are called
// `exact`; with no prefix, every entry but the folders. Async-signal-safe.
void RemoveEntries(const char* folder, const char* prefix, const char* exact) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(dirent64) char buffer[4096];
  // An entry removed while the folder is read may hide another one from
  // that reading: a pass that removed something is followed by another.
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        const bool ours = prefix == nullptr ? !Equals(name, ".") && !Equals(name, "..")
                                            : StartsWith(name, prefix) || Equals(name, exact);
        if (ours && ::unlinkat(fd, name, 0) == 0) removed = true;
      }
    }
  }
  ::close(fd);
}

// The run's files, from anywhere: the destructor and a second stop signal's
// handler.
void RemoveRunFiles() {
  for (const FolderNode* node = g_run.folders.load(); node != nullptr; node = node->next) {
    RemoveEntries(node->path.c_str(), g_run.partial_prefix.c_str(), g_run.lock_name.c_str());
  }
  RemoveEntries(g_run.temp_folder.c_str(), nullptr, nullptr);
  ::rmdir(g_run.temp_folder.c_str());
}

// Whether `fd` is still the file called `path` (no one removed or replaced
// it since it was opened).
bool StillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Opens (creating it if need be) and locks the lock file `path`. The
// descriptor, or -errno; -EWOULDBLOCK when another process holds it.
int OpenLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -errno;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  if (StillNamed(fd, path)) return fd;
  // A sweep removed it between the two calls: it is no one's lock now.
  ::close(fd);
  return -EAGAIN;
}

// This run's lock: a sweep may hold it for a moment.
int TakeOwnLock(const std::string& path) {
  int fd = -EAGAIN;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    fd = OpenLocked(path);
    if (fd >= 0 || (fd != -EWOULDBLOCK && fd != -EAGAIN)) return fd;
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return fd;
}

// The number in a name that goes on after `prefix` with digits and then
// `follow`, or an empty string.
std::string RunNumber(const std::string& name, const std::string& prefix, char follow) {
  if (!name.starts_with(prefix)) return {};
  const size_t end = name.find_first_not_of("0123456789", prefix.size());
  if (end == prefix.size() || end == std::string::npos || name[end] != follow) return {};
  return name.substr(prefix.size(), end - prefix.size());
}

// Removes the temporary folders of this user that dead runs of this host
// left in `temp`.
void SweepTemporaryFolders(const fs::path& temp) {
  const std::string prefix = HostPrefix(false);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, fs::directory_options::skip_permission_denied, ec)) {
    const std::string name = entry.path().filename();
    struct stat st {};
    if (RunNumber(name, prefix, '-').empty() || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    // Held by a live run, or not to be had (another user's): left alone.
    const int lock = OpenLocked(entry.path() / kLockName);
    if (lock < 0) continue;
    fs::remove_all(entry.path(), ec);
    ::close(lock);
  }
}

// Removes the partial files and lock files that dead runs of this host
// left in `folder`.
void SweepResultFolder(const std::string& folder) {
  const std::string prefix = HostPrefix(true);
  std::set<std::string> runs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, ec)) {
    const std::string name = entry.path().filename();
    std::string number = RunNumber(name, prefix, '-');
    if (number.empty()) number = RunNumber(name, prefix, '.');
    if (!number.empty()) runs.insert(number);
  }
  for (const std::string& number : runs) {
    const std::string lock_name = prefix + number + ".lock";
    const int lock = OpenLocked(folder + "/" + lock_name);
    if (lock < 0) continue;
    RemoveEntries(folder.c_str(), (prefix + number + "-").c_str(), lock_name.c_str());
    ::close(lock);
  }
}

// The longest start of `text` of at most `bytes` bytes that does not cut a
// UTF-8 character.
std::string Shortened(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

RunFiles::RunFiles() {
  const fs::path temp = fs::temp_directory_path();
  SweepTemporaryFolders(temp);
  const std::string own = std::to_string(::getpid());
  for (int attempt = 0; attempt < kLockAttempts && folder_.empty(); ++attempt) {
    std::string pattern = (temp / (HostPrefix(false) + own + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder in " + temp.string() + ": " + std::strerror(errno));
    }
    // A sweep that found the folder before its lock removes it: then
    // another one.
    const int lock = TakeOwnLock(pattern + "/" + kLockName);
    if (lock < 0) continue;
    folder_ = pattern;
    locks_.push_back(lock);
  }
  if (folder_.empty()) throw std::runtime_error("cannot lock a temporary folder in " + temp.string());
  g_run.temp_folder = folder_;
  g_run.partial_prefix = HostPrefix(true) + own + "-";
  g_run.lock_name = HostPrefix(true) + own + ".lock";
  g_run.folders.store(nullptr);
  RunSignals::SetFinalCleanup(RemoveRunFiles);
}

RunFiles::~RunFiles() {
  RemoveRunFiles();
  RunSignals::SetFinalCleanup(nullptr);
  g_run.folders.store(nullptr);
  for (const int lock : locks_) ::close(lock);
  // Anything the quick clean-up leaves (a folder inside).
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string RunFiles::Partial(const std::string& output, std::string& partial) {
  const std::string folder = FolderOf(output);
  const fs::path name = fs::path(output).filename();
  const std::string ext = name.extension();
  const std::string stem = name.string().substr(0, name.string().size() - ext.size());
  const std::string fixed = g_run.partial_prefix + std::to_string(++results_) + "-";
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // A transforms file is rewritten in place through a temporary name beside
  // it (RescaleTransformsFile: NAME.XXXXXX).
  const size_t longest = static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX) - kRewriteSuffix;
  const size_t allowed = std::min(std::max(name.string().size(), fixed.size() + ext.size()), longest);
  if (fixed.size() + ext.size() > allowed) {
    return "the result " + output + " cannot be written under a hidden name while it is made: its extension is "
           "too long";
  }
  const std::string hidden = fixed + Shortened(stem, allowed - fixed.size() - ext.size()) + ext;
  if (!locked_folders_.contains(folder)) {
    SweepResultFolder(folder);
    const std::string lock_path = folder + "/" + g_run.lock_name;
    const int lock = TakeOwnLock(lock_path);
    if (lock < 0) return "cannot make the lock file " + lock_path + ": " + std::strerror(-lock);
    locks_.push_back(lock);
    locked_folders_.insert(folder);
    auto node = std::make_unique<FolderNode>(FolderNode{folder, g_run.folders.load()});
    g_run.folders.store(node.get());
    g_nodes.push_back(std::move(node));
  }
  partial = (fs::path(folder) / hidden).string();
  return {};
}

}  // namespace steadify::cli
