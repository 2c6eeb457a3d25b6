// Output targets that are files on this machine: the path behind a URL of
// the file protocol, the removal of an output left empty, and the test
// whether two names reach the same file. Need the libraries bound (the
// protocol lookup); any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace steadify {

// The path a URL names when the library reaches it through the file
// protocol (a plain path or "file:path"); nullopt for other protocols.
std::optional<std::filesystem::path> LocalFilePath(const char* url);

// Deletes the output `url` when it is an empty regular file reached through
// the file protocol; devices, FIFOs, symbolic links and other protocols'
// targets are never touched.
void DeleteIfEmptyRegularFile(const char* url);

// Whether both URLs reach, through the file protocol, one existing file
// (same device and inode: links and other spellings of a path count).
bool SameLocalFile(const char* url_a, const char* url_b);

}  // namespace steadify
