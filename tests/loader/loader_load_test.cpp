// Where the loader takes the libraries from, and what it says when it cannot.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fresh_process.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/loader.h"
#include "temp_dir.h"

namespace steadify {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the runtime loader against real, copied and broken library files and checks where each
// library came from, what a failure reports and what an unload leaves behind. The checks go
// through the ff:: function pointers: SampleExport picks one pointer per library, FileOf asks the
// dynamic linker which file holds that address, and ExpectFrom compares the file with the expected
// one. FFLoader() hands out one shared loader, so names, folder and loaded libraries carry over
// between tests until TearDown resets them.
constexpr TLibrary kFFmpegRows[] = {avUtil, swScale, swResample, avCodec,
                                    avFormat, avFilter, avDevice};

// An export of each library, to ask the dynamic linker where it came from.
void* SampleExport(TLibrary library) {
  switch (library) {
    case avUtil: return reinterpret_cast<void*>(ff::avutil_version);
    case swScale: return reinterpret_cast<void*>(ff::swscale_version);
    case swResample: return reinterpret_cast<void*>(ff::swresample_version);
    case avCodec: return reinterpret_cast<void*>(ff::avcodec_version);
    case avFormat: return reinterpret_cast<void*>(ff::avformat_version);
    case avFilter: return reinterpret_cast<void*>(ff::avfilter_version);
    case avDevice: return reinterpret_cast<void*>(ff::avdevice_version);
    case myUtil: return reinterpret_cast<void*>(ff::fopen);
    default: return nullptr;
  }
}

// Gives an empty path for an unbound pointer or an address the linker cannot place, which
// ExpectFrom reports as a missing export.
fs::path FileOf(void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

// Uses the name the loader holds at the time of the call, so take this path before a test gives
// the library another name.
fs::path SystemFile(TLibrary library) {
  return fs::path(STEADIFY_FFMPEG_LIBDIR) / FFLoader().LibraryNames(library);
}

void ExpectFrom(TLibrary library, const fs::path& expected) {
  SCOPED_TRACE(LibraryBaseName(library));
  const fs::path actual = FileOf(SampleExport(library));
  // A failed ASSERT leaves only this helper, and the calling test goes on. The comparison below is
  // by file identity, not spelling, so a symlink and its target count as the same file.
  ASSERT_FALSE(actual.empty()) << "no bound export";
  EXPECT_TRUE(fs::equivalent(actual, expected)) << actual << " is not " << expected;
}

// Beyond one export per library, this looks at further pointers, since an unload must clear the
// whole table. The C runtime is not in kFFmpegRows, so ff::fopen stands for it.
void ExpectAllUnbound() {
  for (TLibrary library : kFFmpegRows) {
    SCOPED_TRACE(LibraryBaseName(library));
    EXPECT_EQ(SampleExport(library), nullptr);
    EXPECT_EQ(FFLoader().LibraryStatus(library).Handle, nullptr);
    EXPECT_FALSE(FFLoader().Loaded(library));
  }
  EXPECT_EQ(ff::fopen, nullptr);
  EXPECT_EQ(ff::avcodec_open2, nullptr);
  EXPECT_EQ(ff::av_log_set_callback, nullptr);
}

// Restores the loader's settings a test changes.
class LoaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TFFLoader& loader = FFLoader();
    loader.Unload(kFFmpegLibraries);
    for (TLibrary library : kFFmpegRows) loader.SetLibraryNames(library, "");
    loader.SetLibraryPath("");
  }
};

TEST_F(LoaderTest, LoadsCopiesFromTheLibraryFolder) {
  STEADIFY_RUN_IN_FRESH_PROCESS();
  TempDir dir;
  for (TLibrary library : kFFmpegRows) {
    // A copy is a file of its own, so ExpectFrom can tell it from the system library with the same
    // name and content.
    fs::copy_file(SystemFile(library), dir / FFLoader().LibraryNames(library));
  }
  // The C runtime is a system library: a file of its name here is never used.
  std::ofstream(dir / "libc.so.6") << "not a library\n";

  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(dir.path().string());
  ASSERT_TRUE(loader.Load(kFFmpegLibraries)) << loader.LastErrMsg();
  for (TLibrary library : kFFmpegRows) {
    ExpectFrom(library, dir.path() / loader.LibraryNames(library));
  }
  const fs::path libc = FileOf(SampleExport(myUtil));
  EXPECT_EQ(libc.filename(), "libc.so.6");
  EXPECT_FALSE(fs::equivalent(libc.parent_path(), dir.path()));

  // A second load finds everything loaded and opens nothing again.
  void* const avcodec_handle = loader.LibraryStatus(avCodec).Handle;
  ASSERT_TRUE(loader.Load(kFFmpegLibraries));
  EXPECT_EQ(loader.LibraryStatus(avCodec).Handle, avcodec_handle);

  // One Unload is enough after two Loads: loads are not counted.
  loader.Unload(kFFmpegLibraries);
  ExpectAllUnbound();
}

TEST_F(LoaderTest, EmptyOrMissingFolderFallsBackToTheSystem) {
  STEADIFY_RUN_IN_FRESH_PROCESS();
  TempDir dir;
  // No folder set, a folder that exists but holds no libraries, and a folder that was never
  // created.
  const std::string cases[] = {"", dir.path().string(), dir / "missing"};
  for (const std::string& folder : cases) {
    SCOPED_TRACE("LibraryPath \"" + folder + "\"");
    TFFLoader& loader = FFLoader();
    loader.SetLibraryPath(folder);
    ASSERT_TRUE(loader.Load(kFFmpegLibraries)) << loader.LastErrMsg();
    for (TLibrary library : kFFmpegRows) ExpectFrom(library, SystemFile(library));
    // Without this the next folder would go untested, because a Load leaves libraries that are
    // already loaded where they are.
    loader.Unload(kFFmpegLibraries);
  }
}

TEST_F(LoaderTest, NameWithAFolderIsUsedAsGiven) {
  STEADIFY_RUN_IN_FRESH_PROCESS();
  TempDir dir;
  fs::create_directory(dir / "mine");
  // The file name has neither the usual prefix nor a version suffix, so the load can succeed only
  // if the loader takes the name literally.
  const std::string name = dir / "mine/avutil-copy";
  fs::copy_file(SystemFile(avUtil), name);

  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(dir.path().string());
  loader.SetLibraryNames(avUtil, name);
  EXPECT_EQ(loader.LibraryNames(avUtil), name);  // nothing appended
  ASSERT_TRUE(loader.Load(avUtil)) << loader.LastErrMsg();
  ExpectFrom(avUtil, name);
}

TEST_F(LoaderTest, FailuresNameTheFileTried) {
  TempDir dir;
  // The closing slash lets the expected messages be built by plain concatenation of folder and
  // file name.
  const std::string empty = dir.path().string() + "/";
  fs::create_directory(dir / "bogus");
  const std::string bogus = dir / "bogus/";
  // The temporary stream closes at the end of this statement, so the text is on disk before any
  // Load. Its 82 bytes exceed the 64 of a 64-bit ELF header; a shorter file would be reported as
  // too short instead of as an invalid header.
  std::ofstream(bogus + "libavutil.so.57")
      << "This text stands where a shared library should be, and is long enough to be read.\n";
  struct Case {
    const char* what;
    std::string folder;
    TLibrary library;
    const char* name;
    std::string expected_start;
    std::string expected_end;
  };
  // The folder lacks the file in both the first and the last case, yet the messages differ. A name
  // found nowhere is reported with the folder's path and error 2, while libc.so, which the system
  // search does find, is reported by its bare name and error 0.
  const Case cases[] = {
      {"found nowhere", empty, avDevice, "libavdevice-missing.so.59",
       "Load library " + empty + "libavdevice-missing.so.59 error(#2): ",
       "libavdevice-missing.so.59: cannot open shared object file: No such file or directory"},
      {"not a library, in the folder", bogus, avUtil, "",
       "Load library " + bogus + "libavutil.so.57 error(#0): ",
       bogus + "libavutil.so.57: invalid ELF header"},
      // The development link script is a text file on the system search path.
      {"not a library, found elsewhere", empty, avCodec, "libc.so",
       "Load library libc.so error(#0): ", "/libc.so: invalid ELF header"},
  };
  TFFLoader& loader = FFLoader();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loader.SetLibraryPath(c.folder);
    loader.SetLibraryNames(c.library, c.name);
    // Loads the whole set although only one library is broken, so that the others have to be
    // rolled back too.
    EXPECT_FALSE(loader.Load(kFFmpegLibraries));
    const std::string& message = loader.LastErrMsg();
    EXPECT_TRUE(message.starts_with(c.expected_start) && message.ends_with(c.expected_end))
        << message;
    // The libraries loaded before the failure are unloaded again.
    ExpectAllUnbound();
    // Otherwise the bad name would still be set in the next case, which could then fail for this
    // case's reason.
    loader.SetLibraryNames(c.library, "");
  }
}

TEST_F(LoaderTest, MissingExportResetsTheLibrary) {
  const fs::path fake = STEADIFY_FAKE_SWSCALE;
  TFFLoader& loader = FFLoader();
  // Only the folder is set, so the fake must carry the file name the loader looks for by itself,
  // libswscale.so.6 as the message below shows.
  loader.SetLibraryPath(fake.parent_path().string());
  EXPECT_FALSE(loader.Load(swScale));
  EXPECT_EQ(loader.LastErrMsg(), "Load function sws_alloc_context@libswscale.so.6 error: " +
                                     fake.string() + ": undefined symbol: sws_alloc_context");
  // swscale_version was found before the failure and is reset with the rest.
  EXPECT_EQ(ff::swscale_version, nullptr);
  EXPECT_EQ(ff::swscale_configuration, nullptr);
  EXPECT_EQ(loader.LibraryStatus(swScale).Handle, nullptr);
  EXPECT_FALSE(loader.Loaded(swScale));
}

TEST_F(LoaderTest, SecondLoadFindsThemLoaded) {
  EnsureLibrariesLoaded();
  TFFLoader& loader = FFLoader();
  void* handles[kLibraryCount];
  // Covers every index up to kLibraryCount, the C runtime included, not just the FFmpeg rows.
  // Equal handles afterwards show that nothing was reopened.
  for (int i = 0; i < kLibraryCount; ++i) handles[i] = loader.LibraryStatus(TLibrary(i)).Handle;
  // A folder set now changes nothing for what is loaded.
  loader.SetLibraryPath("/nonexistent");
  EXPECT_TRUE(loader.Load(kFFmpegLibraries));
  EXPECT_NO_THROW(EnsureLibrariesLoaded());
  for (int i = 0; i < kLibraryCount; ++i) {
    EXPECT_EQ(loader.LibraryStatus(TLibrary(i)).Handle, handles[i]);
  }
  EXPECT_NE(ff::avcodec_open2, nullptr);
  EXPECT_NE(ff::av_filter_iterate, nullptr);
  EXPECT_NE(ff::vsnprintf, nullptr);
}

TEST_F(LoaderTest, SettingANameUnloadsThatLibrary) {
  EnsureLibrariesLoaded();
  TFFLoader& loader = FFLoader();
  // The setter itself unloads the library, before any new Load, and leaves the others alone:
  // avCodec stays loaded, and the Load at the end has only avFilter to bring back.
  loader.SetLibraryNames(avFilter, "libavfilter.so.8");
  EXPECT_FALSE(loader.Loaded(avFilter));
  EXPECT_EQ(ff::av_filter_iterate, nullptr);
  EXPECT_TRUE(loader.Loaded(avCodec));
  EXPECT_TRUE(loader.Load(avFilter)) << loader.LastErrMsg();
}

}  // namespace
}  // namespace steadify
