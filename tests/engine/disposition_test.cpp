// -disposition on output streams, read back from the written file: every
// form of the value (names, "+"/"-" changes to the source's flags, "0",
// numbers, a bad name) on streams of index 0 and beyond.
#include <stdexcept>

#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

// The dispositions of every stream of `path`, as its demuxer reads them.
std::vector<int> ReadDispositions(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
  AVInputFormatContextPtr ic(raw);
  std::vector<int> dispositions;
  for (unsigned i = 0; i < ic->nb_streams; ++i) dispositions.push_back(ic->streams[i]->disposition);
  return dispositions;
}

constexpr int kDefault = AV_DISPOSITION_DEFAULT;
constexpr int kForced = AV_DISPOSITION_FORCED;
constexpr int kComment = AV_DISPOSITION_COMMENT;
constexpr int kOriginal = AV_DISPOSITION_ORIGINAL;
constexpr int kHearing = AV_DISPOSITION_HEARING_IMPAIRED;

class DispositionTest : public WithLibraries {
 protected:
  // One picture stream and two sound streams, each from a lavfi input.
  ConversionResult Convert(const std::vector<ConversionInput>& inputs, const std::string& options,
                           const std::string& output) {
    TCustomFFmpeg engine;
    return RunConversion(engine, inputs, "-c:v rawvideo -c:a pcm_s16le " + options, output);
  }
  std::vector<ConversionInput> Generated() const {
    return {{"-f lavfi", "testsrc2=d=0.2:s=32x32"}, {"-f lavfi", "sine=d=0.2"}, {"-f lavfi", "sine=d=0.2:f=880"}};
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  LogCapture log_;
  TempDir dir_;
};

TEST_F(DispositionTest, EveryFormIsWrittenToItsStreams) {
  // A source whose streams carry flags of their own, for the "+"/"-" forms.
  const std::string source = Path("source.mkv");
  ASSERT_TRUE(Convert(Generated(),
                      "-map 0 -map 1 -map 2 -disposition:v 0 -disposition:a:0 default+forced "
                      "-disposition:a:1 comment",
                      source)
                  .finished)
      << log_.All();
  ASSERT_EQ(ReadDispositions(source), (std::vector<int>{0, kDefault | kForced, kComment}));

  const struct {
    const char* options;
    bool from_source;
    std::vector<int> expected;  // video, first sound, second sound
  } kCases[] = {
      // One name replaces what the source gave, on streams of every index.
      {"-disposition:v default", false, {kDefault, 0, 0}},
      {"-disposition:a:1 default", false, {0, 0, kDefault}},
      {"-disposition:a:0 forced", true, {0, kForced, kComment}},
      // Several names at once, on every stream a specifier matches.
      {"-disposition:a forced+comment", false, {0, kForced | kComment, kForced | kComment}},
      {"-disposition:v original+hearing_impaired -disposition:a:1 visual_impaired+comment", false,
       {kOriginal | kHearing, 0, AV_DISPOSITION_VISUAL_IMPAIRED | kComment}},
      // "+" adds to and "-" takes from the source's flags.
      {"-disposition:a:0 +comment", true, {0, kDefault | kForced | kComment, kComment}},
      {"-disposition:a:0 -forced", true, {0, kDefault, kComment}},
      {"-disposition:a:0 -default+original-forced -disposition:a:1 +default-comment", true,
       {0, kOriginal, kDefault}},
      // A name first, then changes to it.
      {"-disposition:a:0 comment+default-comment", true, {0, kDefault, kComment}},
      // 0 clears, a number is the flags themselves.
      {"-disposition:a 0", true, {0, 0, 0}},
      {"-disposition:a:1 65", true, {0, kDefault | kForced, kDefault | kForced}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    log_.Clear();
    const std::string output = Path("out.mkv");
    const std::vector<ConversionInput> inputs =
        c.from_source ? std::vector<ConversionInput>{{"", source}} : Generated();
    const std::string maps = c.from_source ? "-map 0 " : "-map 0 -map 1 -map 2 ";
    const ConversionResult run = Convert(inputs, maps + c.options, output);
    ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
    EXPECT_EQ(ReadDispositions(output), c.expected);
  }
}

// A name the stream class does not know fails the stream's set-up with the
// engine's message and the library's line naming the value; nothing is
// half-applied and the process lives on.
TEST_F(DispositionTest, UnknownNameFailsTheRun) {
  for (const char* options : {"-disposition:v nosuchflag", "-disposition:a:1 default+nosuchflag",
                              "-disposition:a:0 +", "-disposition:a:1 forced-"}) {
    SCOPED_TRACE(options);
    log_.Clear();
    const ConversionResult run =
        Convert(Generated(), std::string("-map 0 -map 1 -map 2 ") + options, Path("bad.mkv"));
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(log_.Has("av_opt_eval_flags() failed()")) << log_.All();
    EXPECT_TRUE(log_.Has("Invalid disposition")) << log_.All();
  }
}

}  // namespace
}  // namespace steadify::testing
