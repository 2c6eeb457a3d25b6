#include "runtime/dynamic_library.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace steadify {
namespace {

std::string TakeDlError() {
  const char* text = dlerror();
  return text ? text : "";
}

// dlerror() says "<name>: cannot open shared object file: <strerror>" when the
// name itself was not found; a missing dependency names the dependency.
bool NotFoundText(const std::string& text, const std::string& file) {
  const std::string prefix = file + ": ";
  const std::string suffix = std::strerror(ENOENT);
  return text.starts_with(prefix) && text.ends_with(suffix);
}

}  // namespace

void* LoadLibraryInDir(const std::string& folder, const std::string& file, LoadFailure& failure) {
  failure = LoadFailure{};
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer cannot see what an unmapped library still holds in its
  // globals and reports it as leaked: in that build dlclose keeps modules.
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
#endif
  if (!folder.empty()) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += file;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      dlerror();
      if (void* handle = dlopen(path.c_str(), kFlags)) return handle;
      failure.text = TakeDlError();
      failure.from_folder = true;
      return nullptr;
    }
  }
  dlerror();
  if (void* handle = dlopen(file.c_str(), kFlags)) return handle;
  failure.text = TakeDlError();
  failure.code = NotFoundText(failure.text, file) ? 2 : 0;
  return nullptr;
}

std::string BindErrorText(const char* function, const std::string& library_file,
                          const char* system_text) {
  return std::string("Load function ") + function + "@" + library_file + " error: " + system_text;
}

}  // namespace steadify
