// A stand-in that links every FFmpeg function the engine binds at run time.
// It is never installed or run: the packaging hands it to dpkg-shlibdeps,
// which cannot see libraries opened with dlopen, so that the package's
// dependencies on the FFmpeg libraries (and the minimal versions that provide
// these very functions) are computed like those of any linked program.
#include "runtime/ffapi.h"

namespace {

using AnyFunction = void (*)();

#define STEADIFY_PROBE_ADDRESS(name) reinterpret_cast<AnyFunction>(&::name),
const AnyFunction kBound[] = {
    STEADIFY_FF_AVUTIL(STEADIFY_PROBE_ADDRESS) STEADIFY_FF_SWSCALE(STEADIFY_PROBE_ADDRESS)
        STEADIFY_FF_SWRESAMPLE(STEADIFY_PROBE_ADDRESS) STEADIFY_FF_AVCODEC(STEADIFY_PROBE_ADDRESS)
            STEADIFY_FF_AVFORMAT(STEADIFY_PROBE_ADDRESS) STEADIFY_FF_AVFILTER(STEADIFY_PROBE_ADDRESS)
                STEADIFY_FF_AVDEVICE(STEADIFY_PROBE_ADDRESS)};
#undef STEADIFY_PROBE_ADDRESS

}  // namespace

int main() {
  int bound = 0;
  for (const AnyFunction function : kBound) bound += function != nullptr;
  return bound > 0 ? 0 : 1;
}
