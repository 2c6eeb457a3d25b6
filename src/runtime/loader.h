// The library loader: loads the FFmpeg libraries (and the C runtime) at run
// time and binds the function table of runtime/ffapi.h.
//
// There is one loader per process, FFLoader(). It has no lock: load, unload
// and set names on one thread (the main thread) while no conversion runs.
// Engine threads read the bound pointers afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace steadify {

enum TLibrary : std::uint8_t {
  avUtil, swScale, swResample, avCodec, avFormat, avFilter, avDevice, myUtil,
  SDL2, libSoundTouch, libMFX
};
inline constexpr int kLibraryCount = libMFX + 1;

// A set of libraries.
class TLibraries {
 public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> libraries) {
    for (TLibrary library : libraries) bits_ |= Bit(library);
  }
  constexpr bool Contains(TLibrary library) const { return (bits_ & Bit(library)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TLibraries&) const = default;

 private:
  static constexpr std::uint16_t Bit(TLibrary library) {
    return static_cast<std::uint16_t>(1u << library);
  }
  std::uint16_t bits_ = 0;
};

// What the encoder and the engine need: the seven FFmpeg libraries and the C
// runtime.
inline constexpr TLibraries kFFmpegLibraries{avUtil,   swScale,  swResample, avCodec,
                                             avFormat, avFilter, avDevice,   myUtil};

// The state of one library.
struct TLibraryStatus {
  TLibrary Lib = avUtil;
  std::string Name;         // set by the application; empty means the default name
  void* Handle = nullptr;   // dlopen handle, null when not loaded
  bool Fixuped = false;     // every function of the library is bound
};

class TFFLoader {
 public:
  TFFLoader();
  // Unbinds every library of the table (the modules stay mapped until the
  // process ends).
  ~TFFLoader();
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  // Loads and binds. A library already bound costs nothing. On failure the
  // library is left unloaded with its pointers null and LastErrMsg() says why;
  // for a set, every member of the set is unloaded again. The set must not be
  // empty.
  bool Load(TLibrary library);
  bool Load(TLibraries libraries);

  // Loaded: has a handle and is bound, or is not applicable on this system.
  bool Loaded(TLibrary library) const;
  bool Loaded(TLibraries libraries) const;

  // Throws std::runtime_error "Library %s not loaded." for the first member,
  // in table order, that is not loaded.
  void CheckLibAV(TLibraries libraries) const;

  // Unbinds (resets the pointers) and closes. The set must not be empty.
  void Unload(TLibrary library);
  void Unload(TLibraries libraries);

  // The name the library is loaded by: the name the application set, else the
  // default file name (e.g. "libavcodec.so.59"). A name with a folder is
  // loaded from that folder; a bare name from LibraryPath() when the file is
  // there, else through the system search. Setting a name unloads the library
  // first and stores the name as given.
  std::string LibraryNames(TLibrary library) const;
  void SetLibraryNames(TLibrary library, std::string name);

  // The folder non-system libraries are taken from when their name has none.
  const std::string& LibraryPath() const { return library_path_; }
  void SetLibraryPath(std::string path) { library_path_ = std::move(path); }

  // The text of the last load or bind failure.
  const std::string& LastErrMsg() const { return last_err_msg_; }

  // Whether loading avutil installs the logger's entrance as the libraries'
  // log callback. True from construction.
  bool InstallLogger() const { return install_logger_; }
  void SetInstallLogger(bool install) { install_logger_ = install; }

  const TLibraryStatus& LibraryStatus(TLibrary library) const { return status_[library]; }

  // Versions packed as major << 16 | minor << 8 | micro: the headers this
  // program was built with, and what the loaded library reports; -1 for rows
  // that are not FFmpeg libraries. The strings read "%d.%d.%d" or "N/A".
  // Everything that asks the loaded libraries (GetLibFileVer, the license,
  // the configuration and the listings) throws like CheckLibAV when the
  // FFmpeg libraries are not all loaded.
  int GetLibBuildVer(TLibrary library) const;
  int GetLibFileVer(TLibrary library) const;
  std::string GetLibBuildVerStr(TLibrary library) const;
  std::string GetLibFileVerStr(TLibrary library) const;
  // Empty for rows that are not FFmpeg libraries.
  std::string GetLibLicense(TLibrary library) const;
  std::string GetLibConfiguration(TLibrary library) const;

  // Informational listings of what the loaded libraries provide: each appends
  // its header lines and one line per entry to the list and returns the
  // number of entries.
  int GetCodecs(std::vector<std::string>& list) const;
  int GetDecoders(std::vector<std::string>& list) const;
  int GetEncoders(std::vector<std::string>& list) const;
  int GetFormats(std::vector<std::string>& list) const;
  int GetFilters(std::vector<std::string>& list) const;
  int GetDevices(std::vector<std::string>& list) const;
  int GetDemuxers(std::vector<std::string>& list) const;
  int GetMuxers(std::vector<std::string>& list) const;
  int GetProtocols(std::vector<std::string>& list) const;
  int GetLayouts(std::vector<std::string>& list) const;
  int GetPixFmts(std::vector<std::string>& list) const;
  int GetSampleFmts(std::vector<std::string>& list) const;

 private:
  void Unbind(TLibrary library);
  int ListCodecsOf(bool encoders, std::vector<std::string>& list) const;
  int ListFormatsOf(std::initializer_list<const char*> header, bool demuxers, bool muxers,
                    bool devices_only, std::vector<std::string>& list) const;

  std::array<TLibraryStatus, kLibraryCount> status_;
  std::string library_path_;
  std::string last_err_msg_;
  bool install_logger_ = true;
};

// The process's loader, created on first use and destroyed at exit.
TFFLoader& FFLoader();

// The base name of a row ("avcodec", "libc", ...), as the messages show it.
const char* LibraryBaseName(TLibrary library);

}  // namespace steadify
