/*
 * Turns each name list of the bound-function table into one function that looks its exports up and
 * one that nulls the pointers again, and puts them in constant rows with the soname and version
 * data of each library. LibraryRowOf hands out a row by index, and the row's bind function fills
 * the ff:: pointers from an open handle. Binding avformat and avdevice also runs their global
 * start-up. Unbinding avutil and avformat undoes global state first and clears the pointers last,
 * because the undoing calls go through them.
 */
#include "runtime/library_table.h"

#include "runtime/dynamic_library.h"
#include "runtime/ffapi.h"

namespace steadify {
namespace {

// Two steps, so that a macro argument is replaced before it is turned into text: a major of 58
// gives "libavutil.so.58", where # alone would give the macro's name.
#define STEADIFY_STR2(x) #x
#define STEADIFY_STR(x) STEADIFY_STR2(x)
#define STEADIFY_SONAME(lib, major) "lib" lib ".so." STEADIFY_STR(major)

// No optional argument is passed, so the first missing export throws, with the pointers before it
// already set.
#define STEADIFY_BIND(name) BindFunction(file, handle, #name, ff::name);
// BindFunction deduces the type from the pointer, so it is dropped here.
#define STEADIFY_BIND_T(name, type) STEADIFY_BIND(name)
#define STEADIFY_RESET(name) ff::name = nullptr;
#define STEADIFY_RESET_T(name, type) STEADIFY_RESET(name)

// Bind<Lib>Functions and Reset<Lib>Functions over one list of ffapi.h.
#define STEADIFY_LIBRARY_FUNCTIONS(Lib, LIST)                                  \
  void Bind##Lib##Functions(const std::string& file, void* handle) {           \
    LIST(STEADIFY_BIND)                                                        \
  }                                                                            \
  void Reset##Lib##Functions() { LIST(STEADIFY_RESET) }

STEADIFY_LIBRARY_FUNCTIONS(Avutil, STEADIFY_FF_AVUTIL)
STEADIFY_LIBRARY_FUNCTIONS(Swscale, STEADIFY_FF_SWSCALE)
STEADIFY_LIBRARY_FUNCTIONS(Swresample, STEADIFY_FF_SWRESAMPLE)
STEADIFY_LIBRARY_FUNCTIONS(Avcodec, STEADIFY_FF_AVCODEC)
STEADIFY_LIBRARY_FUNCTIONS(Avformat, STEADIFY_FF_AVFORMAT)
STEADIFY_LIBRARY_FUNCTIONS(Avfilter, STEADIFY_FF_AVFILTER)
STEADIFY_LIBRARY_FUNCTIONS(Avdevice, STEADIFY_FF_AVDEVICE)

void BindLibcFunctions(const std::string& file, void* handle) {
  STEADIFY_FF_LIBC(STEADIFY_BIND, STEADIFY_BIND_T)
}
void ResetLibcFunctions() { STEADIFY_FF_LIBC(STEADIFY_RESET, STEADIFY_RESET_T) }

void UnbindAvutil(bool was_bound) {
  // The callback may point into code that outlives avutil only by chance.
  if (was_bound && ff::av_log_set_callback && ff::av_log_default_callback) {
    ff::av_log_set_callback(ff::av_log_default_callback);
  }
  ResetAvutilFunctions();
}

void BindAvformat(const std::string& file, void* handle) {
  BindAvformatFunctions(file, handle);
  // Reached only if each export was found, since a failed bind throws first.
  ff::avformat_network_init();
}

void UnbindAvformat(bool was_bound) {
  // Only a bound library ran avformat_network_init; an unpaired deinit would
  // tear down the TLS library under someone else.
  if (was_bound && ff::avformat_network_deinit) ff::avformat_network_deinit();
  ResetAvformatFunctions();
}

void BindAvdevice(const std::string& file, void* handle) {
  BindAvdeviceFunctions(file, handle);
  ff::avdevice_register_all();
}

// Gives a plain reset the signature the rows expect; the flag makes no difference to it.
template <void (*Reset)()>
void UnbindPlain(bool) {
  Reset();
}

// The last three fields hold the address of a pointer, not its value, which is null until the
// library is bound and changes with each bind and unbind.
#define STEADIFY_FFMPEG_ROW(base, MAJOR, INT, bind_fn, unbind_fn, prefix)                 \
  LibraryRow {                                                                            \
    base, STEADIFY_SONAME(base, MAJOR), false, true, INT, bind_fn, unbind_fn,             \
        &ff::prefix##_version, &ff::prefix##_license, &ff::prefix##_configuration         \
  }

// LibraryRowOf uses the TLibrary value as the index, so the rows must stand in the order of those
// values.
const LibraryRow kLibraryTable[kLibraryCount] = {
    STEADIFY_FFMPEG_ROW("avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_INT,
                        BindAvutilFunctions, UnbindAvutil, avutil),
    STEADIFY_FFMPEG_ROW("swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_INT,
                        BindSwscaleFunctions, UnbindPlain<ResetSwscaleFunctions>, swscale),
    STEADIFY_FFMPEG_ROW("swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_INT,
                        BindSwresampleFunctions, UnbindPlain<ResetSwresampleFunctions>,
                        swresample),
    STEADIFY_FFMPEG_ROW("avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_INT,
                        BindAvcodecFunctions, UnbindPlain<ResetAvcodecFunctions>, avcodec),
    STEADIFY_FFMPEG_ROW("avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_INT,
                        BindAvformat, UnbindAvformat, avformat),
    STEADIFY_FFMPEG_ROW("avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_INT,
                        BindAvfilterFunctions, UnbindPlain<ResetAvfilterFunctions>, avfilter),
    STEADIFY_FFMPEG_ROW("avdevice", LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_INT,
                        BindAvdevice, UnbindPlain<ResetAvdeviceFunctions>, avdevice),
    {"libc", "libc.so.6", true, true, -1, BindLibcFunctions, UnbindPlain<ResetLibcFunctions>,
     nullptr, nullptr, nullptr},
    // Playback and tempo libraries: their functions come with the preview.
    {"SDL2", "libSDL2-2.0.so.0", false, true, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"SoundTouch", "libSoundTouch.so.1", false, true, -1, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    // The hardware dispatcher of that name does not exist on Linux.
    {"libmfx", "libmfx.so.1", false, false, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The value must lie from 0 to kLibraryCount - 1.
const LibraryRow& LibraryRowOf(TLibrary library) { return kLibraryTable[library]; }

}  // namespace steadify
