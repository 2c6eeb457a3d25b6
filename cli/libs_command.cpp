// "libs": which FFmpeg libraries are loaded and what they provide.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "runtime/loader.h"

namespace steadify::cli {
namespace {

// The order of the rows wherever one line per library is printed, here and in PrintVersion.
constexpr TLibrary kShownLibraries[] = {avUtil,   swScale,  swResample, avCodec,
                                        avFormat, avFilter, avDevice};

// The file the dynamic linker opened for the library.
std::string LoadedFile(TLibrary library) {
  // The path is read from the dynamic linker's record of the open handle, so it names the file
  // really in use, including one found in the system's folders. A library without a handle, or a
  // failed query, gives an empty string, which leaves the file column blank.
  link_map* map = nullptr;
  void* handle = FFLoader().LibraryStatus(library).Handle;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "";
  return map->l_name;
}

void PrintVersions() {
  const TFFLoader& loader = FFLoader();
  std::printf("%-11s %-11s %-11s %s\n", "library", "built with", "loaded", "file");
  for (TLibrary library : kShownLibraries) {
    std::printf("%-11s %-11s %-11s %s\n", LibraryBaseName(library),
                loader.GetLibBuildVerStr(library).c_str(), loader.GetLibFileVerStr(library).c_str(),
                LoadedFile(library).c_str());
  }
}

// The loader's getter is passed as a pointer to a const member function, so license and
// configuration share this loop.
void PrintPerLibrary(std::string (TFFLoader::*text)(TLibrary) const) {
  for (TLibrary library : kShownLibraries) {
    std::printf("%s: %s\n", LibraryBaseName(library), (FFLoader().*text)(library).c_str());
  }
}

using Listing = int (TFFLoader::*)(std::vector<std::string>&) const;

// An option and what it shows: a listing of the loader, or else a printer.
struct Choice {
  // Each row of kChoices sets exactly one of listing and print. Show tests print first and
  // otherwise calls through listing unchecked, so a row with neither would make it call a null
  // pointer.
  const char* option;
  Listing listing;
  void (*print)();
};

// The first row doubles as the default: RunLibs picks kChoices[0] when no option is given, so
// --versions has to stay on top.
const Choice kChoices[] = {
    {"--versions", nullptr, PrintVersions},
    {"--license", nullptr, [] { PrintPerLibrary(&TFFLoader::GetLibLicense); }},
    {"--configuration", nullptr, [] { PrintPerLibrary(&TFFLoader::GetLibConfiguration); }},
    {"--codecs", &TFFLoader::GetCodecs, nullptr},
    {"--decoders", &TFFLoader::GetDecoders, nullptr},
    {"--encoders", &TFFLoader::GetEncoders, nullptr},
    {"--formats", &TFFLoader::GetFormats, nullptr},
    {"--filters", &TFFLoader::GetFilters, nullptr},
    {"--devices", &TFFLoader::GetDevices, nullptr},
    {"--demuxers", &TFFLoader::GetDemuxers, nullptr},
    {"--muxers", &TFFLoader::GetMuxers, nullptr},
    {"--protocols", &TFFLoader::GetProtocols, nullptr},
    {"--layouts", &TFFLoader::GetLayouts, nullptr},
    {"--pix-fmts", &TFFLoader::GetPixFmts, nullptr},
    {"--sample-fmts", &TFFLoader::GetSampleFmts, nullptr},
};

void Show(const Choice& choice) {
  if (choice.print) {
    choice.print();
    return;
  }
  // The loader fills the vector and nothing is printed until it returns.
  std::vector<std::string> lines;
  (FFLoader().*choice.listing)(lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// All words are matched before any library is loaded, so a mistyped option ends in a usage error
// with no listing printed. Choices are kept in the order given and repeats are not merged:
// "--codecs --muxers --codecs" prints three listings.
int RunLibs(const GlobalOptions& options, std::span<char* const> args) {
  std::vector<const Choice*> chosen;
  for (const char* arg : args) {
    const Choice* match = nullptr;
    for (const Choice& choice : kChoices) {
      // The loop runs on after a match; since the option strings in the table are distinct, at
      // most one row can match.
      if (std::strcmp(arg, choice.option) == 0) match = &choice;
    }
    if (match == nullptr) {
      return UsageError(kLibsCommand, std::string("unknown option '") + arg + "'");
    }
    chosen.push_back(match);
  }
  if (chosen.empty()) chosen.push_back(&kChoices[0]);

  if (!LoadLibraries(options)) return kExitFailure;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // The blank line separates listings, so none is printed before the first.
    if (i > 0) std::printf("\n");
    Show(*chosen[i]);
  }
  return kExitOk;
}

}  // namespace

// The program's own version is printed before the libraries are loaded, so it appears even when
// loading fails and the exit code is 1.
int PrintVersion(const GlobalOptions& options) {
  std::printf("steadify-cli %s\n", STEADIFY_VERSION);
  std::fflush(stdout);  // before the loader's message, should it fail
  if (!LoadLibraries(options)) return kExitFailure;
  std::printf("FFmpeg libraries loaded at run time:\n");
  for (TLibrary library : kShownLibraries) {
    std::printf("  %-11s %-11s %s\n", LibraryBaseName(library), FFLoader().GetLibFileVerStr(library).c_str(),
                LoadedFile(library).c_str());
  }
  return kExitOk;
}

// The initialisers are positional and have to follow the field order of Command. The last field,
// files, is left at nullptr, so the check of the log file against the command's files is skipped
// for "libs".
const Command kLibsCommand = {
    "libs",
    "[--versions|--license|--configuration|--codecs|--decoders|--encoders|--formats|--filters|"
    "--devices|--demuxers|--muxers|--protocols|--layouts|--pix-fmts|--sample-fmts]...",
    "load the FFmpeg libraries and show their versions, licenses or what they provide",
    "  --versions        per library the version built with, the version loaded and its file\n"
    "                    (the default)\n"
    "  --license         per library its license\n"
    "  --configuration   per library the options it was configured with\n"
    "  --codecs, --decoders, --encoders, --formats, --filters, --devices, --demuxers,\n"
    "  --muxers, --protocols, --layouts, --pix-fmts, --sample-fmts\n"
    "                    list what the libraries provide\n"
    "Several options print their listings one after the other.\n",
    RunLibs,
};

}  // namespace steadify::cli
