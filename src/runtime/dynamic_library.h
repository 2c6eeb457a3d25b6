// Opening shared libraries by folder and name, and binding their exports.
// Called by the loader on the thread that loads (the main thread).
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace steadify {

// Why a library could not be opened.
struct LoadFailure {
  int code = 0;             // 2: the file was found nowhere; 0: found but not loadable
  std::string text;         // dlerror()
  bool from_folder = false; // the attempt used the file in the folder
};

// Opens folder + file by its absolute path when the folder is given and holds
// the file, else opens file by name through the system search. Dependencies
// already loaded under their soname are reused. Never touches PATH or the
// working directory. Returns the dlopen handle, or null with the failure
// filled in.
void* LoadLibraryInDir(const std::string& folder, const std::string& file, LoadFailure& failure);

// The text of a failed export lookup, "Load function %s@%s error: %s".
std::string BindErrorText(const char* function, const std::string& library_file,
                          const char* system_text);

// Looks one export up into one pointer. A missing export leaves the pointer
// null and, unless optional, throws std::runtime_error with BindErrorText.
template <typename Fn>
void BindFunction(const std::string& library_file, void* handle, const char* function, Fn& target,
                  bool optional = false) {
  dlerror();
  void* address = dlsym(handle, function);
  target = reinterpret_cast<Fn>(address);
  if (address == nullptr && !optional) {
    const char* text = dlerror();
    throw std::runtime_error(BindErrorText(function, library_file, text ? text : ""));
  }
}

}  // namespace steadify
