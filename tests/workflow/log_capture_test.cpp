// What a set-up failure can add to its message: the error lines the calling
// thread logged meanwhile, through the logger and through the libraries.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/log_capture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace steadify {
namespace {

using Lines = std::vector<std::string>;

TEST(LogCapture, KeepsTheErrorLinesOfItsThreadFromBothEntrances) {
  EnsureLibrariesLoaded();
  Lines outer_lines;
  {
    TLogCapture outer;
    FFLogger().Log(nullptr, llFatal, "engine fatal");
    {
      TLogCapture inner;
      FFLogger().Log(nullptr, llWarning, "a warning is left out");
      FFLogger().LogFmt(nullptr, llError, "engine %s", "error");
      ff::av_log(nullptr, AV_LOG_ERROR, "library line in ");
      ff::av_log(nullptr, AV_LOG_ERROR, "two fragments\n");
      ff::av_log(nullptr, AV_LOG_INFO, "library info is left out\n");
      std::thread([] { FFLogger().Log(nullptr, llError, "another thread's line"); }).join();
      EXPECT_EQ(inner.Lines(), (Lines{"engine error", "library line in two fragments"}));
    }
    ff::av_log(nullptr, AV_LOG_ERROR, "unfinished");
    outer_lines = outer.Lines();
    EXPECT_EQ(outer_lines, Lines{"engine fatal"});
  }
  FFLogger().Log(nullptr, llError, "after every capture");
  TLogCapture verbose(llVerbose);
  FFLogger().Log(nullptr, llInfo, "info");
  EXPECT_EQ(verbose.Lines(), Lines{"info"});
}

// A reporter of library lines: a context whose first member is its class.
struct Reporter {
  const AVClass* cls;
  const char* name;
};

// The reporter of each library line is described while it logs; a line one
// reporter left without its end is not continued by another's.
TEST(LogCapture, KeepsWhoReportedEachLibraryLine) {
  EnsureLibrariesLoaded();
  AVClass cls{};
  cls.class_name = "Reporter";
  cls.item_name = ff::av_default_item_name;
  cls.version = LIBAVUTIL_VERSION_INT;
  Reporter a{&cls, "a"};
  Reporter b{&cls, "b"};
  TLogCapture capture(llError, [](void* context) -> std::string { return static_cast<Reporter*>(context)->name; });
  ff::av_log(&a, AV_LOG_ERROR, "cannot write");
  ff::av_log(&b, AV_LOG_ERROR, "second %s\n", "line");
  ff::av_log(&a, AV_LOG_ERROR, "left ");
  ff::av_log(&a, AV_LOG_ERROR, "open");
  FFLogger().Log(nullptr, llError, "engine line");
  EXPECT_EQ(capture.Lines(), (Lines{"cannot write", "second line", "engine line"}));
  capture.EndPendingLine();
  EXPECT_EQ(capture.Lines(), (Lines{"cannot write", "second line", "engine line", "left open"}));
  EXPECT_EQ(capture.Sources(), (Lines{"a", "b", "", "a"}));
}

}  // namespace
}  // namespace steadify
