/*
 * Loads the library set through the loader when needed and turns a failed load into an exception.
 */
#include "runtime/library_setup.h"

#include <stdexcept>

#include "runtime/loader.h"

namespace steadify {

void EnsureLibrariesLoaded() {
  TFFLoader& loader = FFLoader();
  if (loader.Loaded(kFFmpegLibraries)) return;
  if (!loader.Load(kFFmpegLibraries)) throw std::runtime_error(loader.LastErrMsg());
}

}  // namespace steadify
