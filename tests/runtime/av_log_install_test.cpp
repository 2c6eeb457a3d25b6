// The entrance installed into the real avutil: its av_log reaches our lines.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "logger_fixture.h"
#include "runtime/ffapi.h"

namespace steadify {
namespace {

using testing::Body;

// Binds the few avutil functions this test needs; the loader does this for
// the program.
class AVLogInstallTest : public testing::LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    const std::string soname = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    avutil_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(avutil_, nullptr) << dlerror();
    Bind(ff::av_log, "av_log");
    Bind(ff::av_log_set_callback, "av_log_set_callback");
    Bind(ff::av_log_set_level, "av_log_set_level");
    Bind(ff::av_log_get_level, "av_log_get_level");
    Bind(ff::av_log_set_flags, "av_log_set_flags");
    Bind(ff::av_log_get_flags, "av_log_get_flags");
    Bind(ff::av_log_default_callback, "av_log_default_callback");
  }

  void TearDown() override {
    if (ff::av_log_set_callback) ff::av_log_set_callback(ff::av_log_default_callback);
    ff::av_log = nullptr;
    ff::av_log_set_callback = nullptr;
    ff::av_log_set_level = nullptr;
    ff::av_log_get_level = nullptr;
    ff::av_log_set_flags = nullptr;
    ff::av_log_get_flags = nullptr;
    ff::av_log_default_callback = nullptr;
    LoggerFixture::TearDown();  // avutil stays loaded, as the program keeps it
  }

  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(avutil_, name));
    ASSERT_NE(fn, nullptr) << name;
  }

  void* avutil_ = nullptr;
};

TEST_F(AVLogInstallTest, LibraryMessagesBecomeLinesAndSettingsReachTheLibrary) {
  logger_->SetLogLevel(llVerbose);
  InstallAVLogCallback();
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_VERBOSE);
  EXPECT_EQ(ff::av_log_get_flags(), AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL);

  ff::av_log(nullptr, AV_LOG_ERROR, "real %s %d\n", "avutil", 51);
  ff::av_log(nullptr, AV_LOG_DEBUG, "above the level\n");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"[Error] real avutil 51"}));

  // Later changes are passed on while avutil is bound.
  logger_->SetLogLevel(llDebug);
  logger_->SetLogFlags(AV_LOG_SKIP_REPEATED);
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_DEBUG);
  EXPECT_EQ(ff::av_log_get_flags(), AV_LOG_SKIP_REPEATED);
  ff::av_log(nullptr, AV_LOG_DEBUG, "now %s\n", "shown");
  EXPECT_EQ(Bodies().back(), "now shown");
}

}  // namespace
}  // namespace steadify
