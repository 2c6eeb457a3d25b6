// What the loader tells about the libraries: names, checks, versions, listings.
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/loader.h"
#include "runtime/logger.h"

namespace steadify {
namespace {

// Turns the check's exception into its text so that it can be compared; an empty string means the
// check passed. Exceptions of other types are not caught and fail the test.
std::string CheckText(TLibraries libraries) {
  try {
    FFLoader().CheckLibAV(libraries);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// POSIX extended regular expressions.
bool Matches(const std::string& text, const std::string& pattern) {
  // The search is not anchored, so a pattern matches anywhere in the text unless it uses ^ or $.
  // An invalid pattern counts as a failure of the test, not just as no match, and leaves nothing
  // to free.
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

TEST(LoaderNames, DefaultNamesAreTheSonames) {
  const std::pair<TLibrary, const char*> cases[] = {
      {avUtil, "libavutil.so.57"},       {swScale, "libswscale.so.6"},
      {swResample, "libswresample.so.4"}, {avCodec, "libavcodec.so.59"},
      {avFormat, "libavformat.so.59"},    {avFilter, "libavfilter.so.8"},
      {avDevice, "libavdevice.so.59"},    {myUtil, "libc.so.6"},
  };
  for (const auto& [library, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FFLoader().LibraryNames(library), name);
  }
}

// Starts by unloading, so the result does not depend on which tests ran before, and then loads
// step by step.
TEST(LoaderCheck, NamesTheFirstLibraryNotLoaded) {
  TFFLoader& loader = FFLoader();
  loader.Unload(kFFmpegLibraries);
  EXPECT_EQ(CheckText(kFFmpegLibraries), "Library avutil not loaded.");
  std::vector<std::string> list;
  // Both calls must throw while their libraries are missing, and the listing must do so before it
  // has added anything to the list.
  EXPECT_THROW(loader.GetFormats(list), std::runtime_error);
  EXPECT_THROW(loader.GetLibFileVer(avCodec), std::runtime_error);
  EXPECT_TRUE(list.empty());

  ASSERT_TRUE(loader.Load(avUtil)) << loader.LastErrMsg();
  // avFilter is written before avCodec and both are missing, yet avcodec is reported. The check
  // goes by the loader's order, not by the order in the braces.
  EXPECT_EQ(CheckText({avUtil, avFilter, avCodec}), "Library avcodec not loaded.");
  EXPECT_EQ(CheckText({avUtil}), "");
  // The hardware dispatcher does not exist here and counts as loaded.
  EXPECT_TRUE(loader.Loaded(libMFX));
  EXPECT_TRUE(loader.Load(libMFX));
  EXPECT_EQ(CheckText({libMFX}), "");

  // Fills in what the test unloaded, so the full set passes the check that failed at the start.
  EnsureLibrariesLoaded();
  EXPECT_EQ(CheckText(kFFmpegLibraries), "");
}

// The InstallLogger setting takes effect when avutil is loaded, so each half of the test unloads
// it and loads it again. The same kind of message reaches the handler in the first half and must
// not in the second.
TEST(LoaderLogger, AvutilGetsTheLoggerEntranceWhenAsked) {
  EnsureLibrariesLoaded();
  TFFLoader& loader = FFLoader();
  TFFLogger& logger = FFLogger();
  std::vector<std::string> lines;
  // Synchronous and outside the main-thread queue, a line reaches the handler before av_log
  // returns. The counts below can therefore be checked at once, without an event loop.
  logger.SetSynchronous(true);
  logger.SetTriggerEventInMainThread(false);
  logger.SetOnLog([&](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
    lines.push_back(line);
  });

  loader.Unload(avUtil);
  ASSERT_TRUE(loader.Load(avUtil));
  ff::av_log(nullptr, AV_LOG_ERROR, "through the logger\n");
  ASSERT_EQ(lines.size(), 1u);
  // Only the end is compared, as the logger may put text in front of the message. The newline that
  // was passed in is gone.
  EXPECT_TRUE(lines[0].ends_with("through the logger")) << lines[0];

  // Unloading gave avutil its own callback back (the other libraries keep
  // avutil mapped); without InstallLogger it keeps it.
  loader.Unload(avUtil);
  loader.SetInstallLogger(false);
  ASSERT_TRUE(loader.Load(avUtil));
  ff::av_log(nullptr, AV_LOG_ERROR, "to the library's own output (expected here)\n");
  // Still the one line from before, so the second message did not go through the logger.
  EXPECT_EQ(lines.size(), 1u);

  // The loader and the logger are shared by the whole program, so their settings are put back. The
  // handler must go as well, because it refers to the local vector. avutil stays unloaded until
  // the next EnsureLibrariesLoaded.
  loader.SetInstallLogger(true);
  loader.Unload(avUtil);
  logger.SetOnLog({});
  logger.SetSynchronous(false);
  logger.SetTriggerEventInMainThread(true);
}

// Build versions come from the headers at compile time, file versions from the loaded library, so
// the two can differ in their lower parts.
TEST(LoaderVersions, BuildAndFileVersions) {
  EnsureLibrariesLoaded();
  TFFLoader& loader = FFLoader();
  EXPECT_EQ(loader.GetLibBuildVer(avCodec), LIBAVCODEC_VERSION_INT);
  EXPECT_EQ(loader.GetLibBuildVer(avUtil), LIBAVUTIL_VERSION_INT);
  EXPECT_EQ(loader.GetLibBuildVerStr(avFilter),
            std::to_string(LIBAVFILTER_VERSION_MAJOR) + "." +
                std::to_string(LIBAVFILTER_VERSION_MINOR) + "." +
                std::to_string(LIBAVFILTER_VERSION_MICRO));
  for (TLibrary library : {avUtil, swScale, swResample, avCodec, avFormat, avFilter, avDevice}) {
    SCOPED_TRACE(LibraryBaseName(library));
    const std::string file = loader.GetLibFileVerStr(library);
    // The text has three numbers, while the integer packs them as major << 16 | minor << 8 |
    // micro. Shifting right by 16 in the next check leaves the major number, so a differing minor
    // or micro version is accepted.
    EXPECT_TRUE(Matches(file, "^[0-9]+\\.[0-9]+\\.[0-9]+$")) << file;
    // The libraries loaded are the ones whose headers we were built with.
    EXPECT_EQ(loader.GetLibFileVer(library) >> 16, loader.GetLibBuildVer(library) >> 16);
    EXPECT_FALSE(loader.GetLibLicense(library).empty());
    // The configuration is the list of configure options, so some "--" option must be in it.
    EXPECT_NE(loader.GetLibConfiguration(library).find("--"), std::string::npos);
  }
  // These have no FFmpeg version to report. They answer with -1, "N/A" or an empty string, and
  // callers must not take -1 for a packed version number.
  for (TLibrary library : {myUtil, SDL2, libSoundTouch, libMFX}) {
    SCOPED_TRACE(LibraryBaseName(library));
    EXPECT_EQ(loader.GetLibBuildVer(library), -1);
    EXPECT_EQ(loader.GetLibFileVer(library), -1);
    EXPECT_EQ(loader.GetLibBuildVerStr(library), "N/A");
    EXPECT_EQ(loader.GetLibFileVerStr(library), "N/A");
    EXPECT_EQ(loader.GetLibLicense(library), "");
    EXPECT_EQ(loader.GetLibConfiguration(library), "");
  }
}

bool HasEntry(const std::vector<std::string>& list, const std::string& pattern) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& line) { return Matches(line, pattern); });
}

TEST(LoaderListings, HeadersAndKnownEntries) {
  EnsureLibrariesLoaded();
  using Listing = int (TFFLoader::*)(std::vector<std::string>&) const;
  // The listings share one signature, so a member pointer lets a single loop test them all. The
  // header must match line by line from the start, while the entries may stand anywhere.
  struct Case {
    const char* name;
    Listing listing;
    std::vector<std::string> header;
    std::vector<std::string> entries;  // patterns of lines that must be there
  };
  // The patterns fix only the flags that matter and leave the others open. In "^ DEV[^ ]{3} h264 "
  // the codec must have D, E and V, and any three further flag characters are accepted. The
  // trailing space keeps longer names from matching.
  const Case cases[] = {
      {"codecs",
       &TFFLoader::GetCodecs,
       {"Codecs:"},
       {R"(^ DEV[^ ]{3} h264 )", R"(^ DEA[^ ]{3} aac )"}},
      {"decoders", &TFFLoader::GetDecoders, {"Decoders:"}, {R"(^ V[^ ]{5} h264 )"}},
      {"encoders", &TFFLoader::GetEncoders, {"Encoders:"}, {R"(^ V[^ ]{5} libx264 )"}},
      {"formats",
       &TFFLoader::GetFormats,
       {"File formats:", " D. = Demuxing supported", " .E = Muxing supported", " --"},
       {R"(^ D  matroska,webm )", R"(^  E matroska )", R"(^  E mp4 )", R"(^ DE ac3 )"}},
      {"devices", &TFFLoader::GetDevices, {"Devices:"}, {R"(^ D  lavfi )"}},
      {"demuxers", &TFFLoader::GetDemuxers, {"Demuxers:"}, {R"(^ D  lavfi )"}},
      {"muxers", &TFFLoader::GetMuxers, {"Muxers:"}, {R"(^  E framemd5 )"}},
      {"filters",
       &TFFLoader::GetFilters,
       {"Filters:"},
       {R"(^ [^ ]{3} vidstabdetect +V->V )", R"(^ [^ ]{3} vidstabtransform +V->V )",
        R"(^ T[^ ][^ ] unsharp +V->V )", R"(^ [^ ]{3} testsrc +\|->V )"}},
      {"protocols", &TFFLoader::GetProtocols, {"Supported file protocols:", "Input:"},
       {"^  file$", "^Output:$"}},
      {"layouts", &TFFLoader::GetLayouts, {"Individual channels:"},
       {R"(^FL +front left$)", R"(^stereo +FL\+FR$)", R"(^5\.1 +FL\+FR\+FC\+LFE\+BL\+BR$)"}},
      {"pixel formats", &TFFLoader::GetPixFmts, {"Pixel formats:"},
       {R"(^IO\.\.\. yuv420p +3 +12$)"}},
      {"sample formats", &TFFLoader::GetSampleFmts, {"Sample formats:", "name   depth"},
       {R"(^s16 +16$)", R"(^fltp +32$)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry already there shows whether a listing clears the caller's list.
    std::vector<std::string> list{"kept"};
    const int count = (FFLoader().*c.listing)(list);
    ASSERT_GT(count, 0);
    // The list must hold "kept", the header and at least one line for each counted entry. For one
    // header line and a count of 50 that is 52 lines or more. The check is fatal because the
    // header slice below would otherwise run past the end.
    ASSERT_GT(list.size(), c.header.size() + count);
    EXPECT_EQ(list[0], "kept");  // the listing appends
    EXPECT_EQ(std::vector<std::string>(list.begin() + 1, list.begin() + 1 + c.header.size()),
              c.header);
    for (const std::string& entry : c.entries) {
      EXPECT_TRUE(HasEntry(list, entry)) << "no line matching " << entry;
    }
  }
}

}  // namespace
}  // namespace steadify
