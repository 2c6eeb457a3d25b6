// Output targets that are files on this machine: the path behind a URL of
// the file protocol, and the removal of an output left empty. Need the
// libraries bound (the protocol lookup); any thread.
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

}  // namespace steadify
