// Files on this machine behind the URLs the engine reads and writes: the
// paths a URL reaches, whether two names reach the same file, whether a
// file could be written, and the removal of an output left empty. Need the
// libraries bound (the protocol lookup); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace steadify {

// The path a URL names when the library reaches it through the file
// protocol (a plain path or "file:path"); nullopt for other protocols.
std::optional<std::filesystem::path> LocalFilePath(const char* url);

// Every local file a URL reaches when the library opens it: the file
// protocol's path, through wrapping protocols ("cache:", "async:",
// "crypto:"/"crypto+", nested) and each part of a "concat:a|b" list. Empty
// for other protocols (network, pipes, devices of their own).
std::vector<std::filesystem::path> LocalFilePaths(std::string_view url);

// What tells one local file from another: its device and inode.
struct TFileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file url reaches through the file protocol now
// (after following symbolic links); nullopt for other protocols and when
// nothing is there.
std::optional<TFileIdentity> LocalFileIdentity(const char* url);

// The identity of the file at `path` now (after following symbolic links);
// nullopt when nothing is there.
std::optional<TFileIdentity> FileIdentity(const std::filesystem::path& path);

// The identity of the regular file behind a "pipe:" URL's descriptor
// (standard input or output redirected from or to a file): "pipe:N" is
// descriptor N, a bare "pipe:" is 1 for writing and 0 for reading. nullopt
// for other URLs and for descriptors on pipes, terminals or devices.
std::optional<TFileIdentity> PipeFileIdentity(std::string_view url, bool writing);

// Whether a and b are one file: the same device and inode after following
// symbolic links. False when either does not exist.
bool SameLocalFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a name holds a frame-number pattern ("img%03d.png") as the image
// sequence muxers and demuxers expand it.
bool IsNumberPattern(const std::filesystem::path& name);

// Whether the number pattern `pattern` names `file` for some frame number:
// both in the same folder (by identity) and the base name of `file` (after
// following symbolic links) matching the pattern with digits for the number.
// Two patterns reach the same files when they are the same pattern in the
// same folder.
bool PatternNamesFile(const std::filesystem::path& pattern, const std::filesystem::path& file);

// Whether `a` and `b` can reach the same file, each read as a number
// pattern when its flag says so.
bool ReachSameFile(const std::filesystem::path& a, bool a_pattern, const std::filesystem::path& b, bool b_pattern);

// 0 when a file could be created or rewritten at `path` without touching
// anything now (its folder exists and is writable, or the file exists and
// is writable and no folder); else the negative error code that opening it
// would give (AVERROR(ENOENT), AVERROR(EISDIR), AVERROR(EACCES), ...).
[[nodiscard]] int CheckWritableLocalFile(const std::filesystem::path& path);

// Whether something (a file, folder, device or link, even a dangling one) is
// at the name url reaches through the file protocol; false for other
// protocols.
bool LocalFileExists(const char* url);

// Deletes the output `url` when it is an empty regular file reached through
// the file protocol; devices, FIFOs, symbolic links and other protocols'
// targets are never touched. The caller asks only for a file its run
// created.
void DeleteIfEmptyRegularFile(const char* url);

}  // namespace steadify
