/*
 * Opens shared libraries on demand and keeps a handle and a bound flag for each row of the library
 * table. Loading settles the folder and file name, opens the module, then lets the row bind its
 * functions; a failed bind is undone and the module closed, so a handle without bindings does not
 * outlast the call. The overloads for sets walk one fixed table order and call the single-library
 * versions. Version, license and configuration queries read through pointers that binding fills,
 * so they check first that the FFmpeg set is loaded.
 */
#include "runtime/loader.h"

#include <cassert>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "runtime/dynamic_library.h"
#include "runtime/ffapi.h"
#include "runtime/library_table.h"
#include "runtime/logger.h"

namespace steadify {
namespace {

// This order decides which library loads first and which one CheckLibAV names. A TLibrary value
// left out here would be passed over by every set operation and by the destructor.
constexpr TLibrary kAllLibraries[] = {avUtil,   swScale, swResample, avCodec,
                                      avFormat, avFilter, avDevice, myUtil,
                                      SDL2,     libSoundTouch, libMFX};

// Splits "dir/name" into "dir/" and "name".
std::pair<std::string, std::string> SplitName(const std::string& name) {
  // "/opt/ff/libavutil.so.57" gives "/opt/ff/" and "libavutil.so.57". A bare name gives an empty
  // folder, which lets Load apply the library path.
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return {std::string(), name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

std::string VersionText(int version) {
  if (version < 0) return "N/A";
  char text[32];
  // Undoes the packing major << 16 | minor << 8 | micro: 3742820 gives 57, 28 and 100, so
  // "57.28.100".
  std::snprintf(text, sizeof text, "%d.%d.%d", version >> 16, (version >> 8) & 0xff,
                version & 0xff);
  return text;
}

}  // namespace

TFFLoader::TFFLoader() {
  for (TLibrary library : kAllLibraries) status_[library].Lib = library;
}

TFFLoader::~TFFLoader() {
  // The modules stay mapped: closing them at exit gains nothing, would pull
  // code from under a thread that still runs, and would turn the libraries'
  // one-time allocations into leaks.
  for (TLibrary library : kAllLibraries) Unbind(library);
}

bool TFFLoader::Load(TLibrary library) {
  const LibraryRow& row = LibraryRowOf(library);
  if (!row.applicable) return true;
  TLibraryStatus& status = status_[library];

  if (status.Handle == nullptr) {
    auto [folder, file] = SplitName(LibraryNames(library));
    // A folder in the name wins over the library path, and system rows ignore that path. With the
    // path "/opt/ff", the bare name "libavutil.so.57" is tried in "/opt/ff/".
    if (folder.empty() && !library_path_.empty() && !row.system) {
      folder = library_path_;
      if (!folder.ends_with('/')) folder += '/';
    }
    LoadFailure failure;
    status.Handle = LoadLibraryInDir(folder, file, failure);
    if (status.Handle == nullptr) {
      // A file that failed elsewhere on the search path is named alone: the
      // folder never held it.
      const bool elsewhere = !folder.empty() && !failure.from_folder && failure.code != 2;
      const std::string shown = elsewhere ? file : folder + file;
      last_err_msg_ = "Load library " + shown + " error(#" + std::to_string(failure.code) +
                      "): " + failure.text;
      return false;
    }
  }

  if (!status.Fixuped) {
    if (row.bind == nullptr) {
      status.Fixuped = true;
    } else {
      try {
        row.bind(LibraryNames(library), status.Handle);
        status.Fixuped = true;
      } catch (const std::exception& e) {
        // The pointers bound so far lead into the module, so they are reset before Unload closes
        // it. Passing false skips reversing the start-up calls; Unload will not unbind again,
        // because Fixuped is still false.
        if (row.unbind) row.unbind(false);
        last_err_msg_ = e.what();
      }
    }
  }
  if (!status.Fixuped) {
    Unload(library);
    return false;
  }
  // Reached on every successful call for avUtil, also when it was bound already, so a repeated
  // Load installs the callback again.
  if (library == avUtil && install_logger_) InstallAVLogCallback();
  return true;
}

bool TFFLoader::Load(TLibraries libraries) {
  assert(!libraries.Empty());
  for (TLibrary library : kAllLibraries) {
    if (libraries.Contains(library) && !Load(library)) {
      // This also closes members that were loaded before this call. The error text survives, since
      // Unload does not write it.
      Unload(libraries);
      return false;
    }
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary library) const {
  if (!LibraryRowOf(library).applicable) return true;
  return status_[library].Handle != nullptr && status_[library].Fixuped;
}

bool TFFLoader::Loaded(TLibraries libraries) const {
  // An empty set counts as loaded here, while Load and Unload assert against one.
  for (TLibrary library : kAllLibraries) {
    if (libraries.Contains(library) && !Loaded(library)) return false;
  }
  return true;
}

void TFFLoader::CheckLibAV(TLibraries libraries) const {
  for (TLibrary library : kAllLibraries) {
    if (libraries.Contains(library) && !Loaded(library)) {
      throw std::runtime_error(std::string("Library ") + LibraryBaseName(library) +
                               " not loaded.");
    }
  }
}

void TFFLoader::Unbind(TLibrary library) {
  const LibraryRow& row = LibraryRowOf(library);
  TLibraryStatus& status = status_[library];
  if (status.Fixuped) {
    if (row.unbind) row.unbind(true);
    status.Fixuped = false;
  }
}

void TFFLoader::Unload(TLibrary library) {
  // Unbinding may call into the library to reverse its start-up calls, so it has to come before
  // dlclose.
  Unbind(library);
  TLibraryStatus& status = status_[library];
  if (status.Handle != nullptr) {
    dlclose(status.Handle);
    status.Handle = nullptr;
  }
}

void TFFLoader::Unload(TLibraries libraries) {
  assert(!libraries.Empty());
  for (TLibrary library : kAllLibraries) {
    if (libraries.Contains(library)) Unload(library);
  }
}

std::string TFFLoader::LibraryNames(TLibrary library) const {
  const std::string& name = status_[library].Name;
  return name.empty() ? LibraryRowOf(library).file_name : name;
}

void TFFLoader::SetLibraryNames(TLibrary library, std::string name) {
  // Closing first keeps the stored name from differing from the file that is open.
  Unload(library);
  status_[library].Name = std::move(name);
}

int TFFLoader::GetLibBuildVer(TLibrary library) const {
  return LibraryRowOf(library).build_version;
}

int TFFLoader::GetLibFileVer(TLibrary library) const {
  CheckLibAV(kFFmpegLibraries);
  const LibraryRow& row = LibraryRowOf(library);
  // The row holds the address of a function pointer, hence the double dereference. The check above
  // comes first because that pointer is only usable once bound; it also makes rows without a
  // version entry throw when FFmpeg is not loaded.
  return row.version ? static_cast<int>((*row.version)()) : -1;
}

std::string TFFLoader::GetLibBuildVerStr(TLibrary library) const {
  return VersionText(GetLibBuildVer(library));
}

std::string TFFLoader::GetLibFileVerStr(TLibrary library) const {
  return VersionText(GetLibFileVer(library));
}

std::string TFFLoader::GetLibLicense(TLibrary library) const {
  CheckLibAV(kFFmpegLibraries);
  const LibraryRow& row = LibraryRowOf(library);
  return row.license ? (*row.license)() : "";
}

std::string TFFLoader::GetLibConfiguration(TLibrary library) const {
  CheckLibAV(kFFmpegLibraries);
  const LibraryRow& row = LibraryRowOf(library);
  return row.configuration ? (*row.configuration)() : "";
}

const char* LibraryBaseName(TLibrary library) { return LibraryRowOf(library).base_name; }

TFFLoader& FFLoader() {
  static TFFLoader loader;
  return loader;
}

}  // namespace steadify
