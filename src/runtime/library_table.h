// The constant table of the libraries the loader knows, one row per TLibrary.
#pragma once

#include <string>

#include "runtime/loader.h"

namespace steadify {

struct LibraryRow {
  const char* base_name;  // "avutil", as messages show it
  const char* file_name;  // default name to load, e.g. "libavutil.so.57"
  bool system;            // never looked for in the library folder
  bool applicable;        // false: counts as loaded and is never opened
  int build_version;      // the headers' LIB*_VERSION_INT, -1 for other rows
  // Binds every function of the library (throws std::runtime_error on a
  // missing export, leaving the rest for the unbinder) and runs the library's
  // start-up calls. Null for rows that have nothing to bind yet.
  void (*bind)(const std::string& file_name, void* handle);
  // Resets every pointer of the library; when it was fully bound, first
  // reverses the start-up calls.
  void (*unbind)(bool was_bound);
  // The library's own version, license and configuration entries (FFmpeg rows
  // only).
  unsigned (**version)();
  const char* (**license)();
  const char* (**configuration)();
};

const LibraryRow& LibraryRowOf(TLibrary library);

}  // namespace steadify
