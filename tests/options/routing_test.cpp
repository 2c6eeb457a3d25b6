/*
 * Checks where an option ends up after parsing and what each stream later receives from it. The
 * parser collects library options in working dictionaries in FOptions and hands them to the file
 * group at the end of a string, after which the working ones start over. The stream helpers then
 * pick entries for one stream by the specifier after the colon. Those tests use a small context
 * with video as stream 0 and audio as stream 1. Bad specifiers are reported by exceptions, while
 * parse failures come back as negative codes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "option_test_support.h"
#include "options/ffmpeg_exception.h"
#include "options/error_text.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

using testing::DictValue;
using testing::TestHost;
using testing::TestRecord;

class RoutingTest : public testing::HostTest {};

TEST_F(RoutingTest, LibraryOptionsLandInTheFileDictionaries) {
  ASSERT_EQ(host.ParseOutput(rec,
                             "-threads 4 -vb 1M -b:a 128k -movflags +faststart -movflags +frag_keyframe "
                             "-flags +global_header -flags +bitexact -sws_dither bayer -dither_method triangular "
                             "-y"),
            0);
  const TOptionGroup& g = host.FileGroup();
  struct Case {
    const OwnedDict* dict;
    const char* key;
    const char* value;
  } cases[] = {
      {&g.codec_opts, "threads", "4"},
      {&g.codec_opts, "vb", "1M"},  // v-prefixed codec option, kept under its written name
      {&g.codec_opts, "b:a", "128k"},
      {&g.codec_opts, "flags", "+global_header+bitexact"},
      {&g.format_opts, "movflags", "+faststart+frag_keyframe"},
      {&g.sws_dict, "sws_dither", "bayer"},
      {&g.sws_dict, "flags", "bicubic"},
      {&g.swr_opts, "dither_method", "triangular"},
      {&g.format_opts, "threads", "<none>"},
      {&g.codec_opts, "movflags", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(DictValue(*c.dict, c.key), c.value);
  }
  EXPECT_EQ(host.file_overwrite, 1);
  // The parser's working dictionaries start over for the next string.
  EXPECT_EQ(DictValue(host.FOptions.codec_opts(), "threads"), "<none>");
  EXPECT_EQ(DictValue(host.FOptions.sws_dict(), "flags"), "bicubic");
}

// Both the codec and the muxer layer know this name, so the value has to be stored twice; stopping
// at the first match would leave the muxer without it.
TEST_F(RoutingTest, AnOptionOfCodecAndFormatGoesToBoth) {
  testing::LibLogCapture log;
  ASSERT_EQ(host.ParseOutput(rec, "-strict experimental"), 0);
  EXPECT_EQ(DictValue(host.FileGroup().codec_opts, "strict"), "experimental");
  EXPECT_EQ(DictValue(host.FileGroup().format_opts, "strict"), "experimental");
  EXPECT_TRUE(log.Has("Routing option \"strict\" to both codec and muxer layer"));
}

TEST_F(RoutingTest, ScalerNamesAndValuesAreChecked) {
  struct Case {
    const char* options;
    // Code expected when halting. A 0 means that the exact code is left open and the result just
    // has to be negative.
    int result;
    const char* last_option_error;
  } cases[] = {
      {"-srcw 100", AVERROR(EINVAL),
       "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options"},
      {"-dst_format yuv420p", AVERROR(EINVAL),
       "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options"},
      {"-sws_dither nonsense", 0, "Error setting option \"sws_dither\""},
      {"-dither_method nonsense", 0, "Error setting option \"dither_method\""},
  };
  for (const Case& c : cases) {
    for (bool halt : {true, false}) {
      SCOPED_TRACE(std::string(c.options) + (halt ? " halting" : ""));
      TestHost h;
      TestRecord r = h.NewRecord();
      h.SetHaltOnInvalidOption(halt);
      testing::LibLogCapture log;
      const int ret = h.ParseOutput(r, c.options);
      // The library log carries the text in both modes, so this check comes before the early exit
      // for the case without halting.
      EXPECT_TRUE(log.Has(c.last_option_error)) << log.All();
      if (!halt) {
        EXPECT_EQ(ret, 0);
        continue;
      }
      // The refusal ends the parse whatever the halt setting; only the result shows it when halting.
      EXPECT_LT(ret, 0);
      if (c.result != 0) {
        EXPECT_EQ(ret, c.result);
      }
      // Searching backwards from position 0 can match nowhere but at the start, so this tests that
      // LastError begins with the text and a line break.
      EXPECT_EQ(h.LastError().rfind(std::string(c.last_option_error) + "\r\n", 0), 0u) << h.LastError();
    }
  }
}

TEST_F(RoutingTest, NoPrefixOnlyForBooleansAfterRoutingFailed) {
  host.SetHaltOnInvalidOption(true);
  // Names the libraries do not know fall back to the "no" form of a boolean row only.
  ASSERT_EQ(host.ParseOutput(rec, "-nocopyts"), 0);
  EXPECT_EQ(host.copy_ts, 0);
  // The row for async is not a boolean, so "noasync" has no "no" form to fall back to. Halting is
  // on, which lets the failure show in the return value.
  TestRecord r2 = host.NewRecord();
  EXPECT_EQ(host.ParseOutput(r2, "-noasync 1"), AVERROR_OPTION_NOT_FOUND);
}

// Entries are planted on both sides first. The file's threads=1 must be replaced by 8, and the
// parser's "working" entry must survive all three calls, including the one that fails, without
// picking up threads itself.
TEST_F(RoutingTest, OptDefaultForFileAddsToTheFileAndKeepsTheWorkingDictionaries) {
  ff::av_dict_set(host.FOptions.codec_opts().addr(), "working", "1", 0);
  ff::av_dict_set(host.FileGroup().codec_opts.addr(), "threads", "1", 0);
  EXPECT_EQ(host.OptDefaultForFile(&rec, "threads", "8"), 0);
  EXPECT_EQ(host.OptDefaultForFile(&rec, "movflags", "+faststart"), 0);
  EXPECT_EQ(host.OptDefaultForFile(&rec, "nosuchoption", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(DictValue(host.FileGroup().codec_opts, "threads"), "8");
  EXPECT_EQ(DictValue(host.FileGroup().format_opts, "movflags"), "+faststart");
  EXPECT_EQ(DictValue(host.FOptions.codec_opts(), "working"), "1");
  EXPECT_EQ(DictValue(host.FOptions.codec_opts(), "threads"), "<none>");
}

// Turns the text of the sws_flags entry into a bit mask: "lanczos+accurate_rnd" becomes the two
// constants combined with or. A flag name that the scaler does not know gives a negative result.
TEST_F(RoutingTest, FetchSwsFlags) {
  EXPECT_EQ(host.FOptions.sws_flags(), 4u);
  ff::av_dict_set(host.FOptions.sws_dict().addr(), "sws_flags", "lanczos+accurate_rnd", 0);
  EXPECT_EQ(host.FOptions.FetchSwsFlags(), 0);
  EXPECT_EQ(host.FOptions.sws_flags(), static_cast<std::uint32_t>(SWS_LANCZOS | SWS_ACCURATE_RND));
  ff::av_dict_set(host.FOptions.sws_dict().addr(), "sws_flags", "nosuchflag", 0);
  EXPECT_LT(host.FOptions.FetchSwsFlags(), 0);
}

// An output (muxer) or input-side context with one video and one audio stream.
class StreamContext {
 public:
  // The output form gets the Matroska muxer, the input form a bare context without a format. Video
  // has to be created first: the accessors below and specifiers such as "ac:1" rely on it having
  // index 0 and audio index 1.
  explicit StreamContext(bool output) {
    if (output) {
      ff::avformat_alloc_output_context2(&ctx_, nullptr, "matroska", nullptr);
    } else {
      ctx_ = ff::avformat_alloc_context();
    }
    AVStream* v = ff::avformat_new_stream(ctx_, nullptr);
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_H264;
    AVStream* a = ff::avformat_new_stream(ctx_, nullptr);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_AAC;
  }
  // Frees the streams and their side data as well, so pointers from video() and audio() must not
  // outlive this object.
  ~StreamContext() { ff::avformat_free_context(ctx_); }
  // A copy would hold the same context and free it a second time.
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;

  AVFormatContext* get() const { return ctx_; }
  AVStream* video() const { return ctx_->streams[0]; }
  AVStream* audio() const { return ctx_->streams[1]; }

 private:
  AVFormatContext* ctx_ = nullptr;
};

// A key with a specifier is kept when the specifier matches the stream, and loses it on the way:
// "b:v" becomes "b" for video and is dropped for audio, where "b:a" supplies the value. Keys
// without a specifier still have to mean something to the codec, which is why crf reaches the x264
// stream and not the audio one.
TEST_F(RoutingTest, FilterCodecOptionsPerStream) {
  OwnedDict opts;
  // The first element fixes the pair type; the other braces have no type of their own and take it
  // from there.
  for (auto [k, v] : {std::pair{"b:v", "1M"}, {"b:a", "128k"}, {"threads", "2"}, {"vqmin", "5"},
                      {"crf", "20"}, {"ar:a", "48000"}, {"ac:1", "2"}}) {
    ff::av_dict_set(opts.addr(), k, v, 0);
  }
  StreamContext out(true);
  const AVCodec* x264 = ff::avcodec_find_encoder_by_name("libx264");
  // The test needs a libavcodec built with libx264, since crf is one of that encoder's private
  // options.
  ASSERT_NE(x264, nullptr);
  OwnedDict video = FilterCodecOptions(opts.get(), AV_CODEC_ID_H264, out.get(), out.video(), x264);
  EXPECT_EQ(DictValue(video, "b"), "1M");
  EXPECT_EQ(DictValue(video, "threads"), "2");
  EXPECT_EQ(DictValue(video, "crf"), "20");  // the encoder's private option
  EXPECT_EQ(DictValue(video, "qmin"), "5");  // v-prefixed codec option, shortened
  EXPECT_EQ(DictValue(video, "vqmin"), "<none>");
  EXPECT_EQ(DictValue(video, "ar"), "<none>");
  EXPECT_EQ(DictValue(video, "ac"), "<none>");  // specifier "1" is the audio stream
  OwnedDict audio = FilterCodecOptions(opts.get(), AV_CODEC_ID_AAC, out.get(), out.audio(), nullptr);
  EXPECT_EQ(DictValue(audio, "b"), "128k");
  EXPECT_EQ(DictValue(audio, "ar"), "48000");
  EXPECT_EQ(DictValue(audio, "ac"), "2");
  EXPECT_EQ(DictValue(audio, "qmin"), "<none>");
  EXPECT_EQ(DictValue(audio, "crf"), "<none>");

  // The malformed key stays in the dictionary and makes the filter throw, so this step has to come
  // last.
  ff::av_dict_set(opts.addr(), "b:zz", "1", 0);
  try {
    FilterCodecOptions(opts.get(), AV_CODEC_ID_H264, out.get(), out.video(), x264);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid stream specification");
  }
}

TEST_F(RoutingTest, StreamInfoOptionsHasOneDictionaryPerStream) {
  OwnedDict opts;
  ff::av_dict_set(opts.addr(), "threads:a", "3", 0);
  StreamContext in(false);
  DictArray per_stream = StreamInfoOptions(in.get(), opts.get());
  ASSERT_EQ(per_stream.size(), 2u);
  // "threads:a" does not match the video stream, whose slot stays a null dictionary. The slot is
  // still there, because the array is indexed by stream number. A context without streams gives an
  // empty array.
  EXPECT_EQ(per_stream[0], nullptr);
  ASSERT_NE(per_stream[1], nullptr);
  EXPECT_STREQ(ff::av_dict_get(per_stream[1], "threads", nullptr, 0)->value, "3");
  AVFormatContext* empty = ff::avformat_alloc_context();
  EXPECT_TRUE(StreamInfoOptions(empty, opts.get()).empty());
  ff::avformat_free_context(empty);
}

// Position in the list decides, not how specific the specifier is. Video matches entries 0, 2 and
// 3 and takes the last. Audio matches 1 and 2, so it gets "all"; after the cut to two entries it
// gets "only-a", and with just "v" left it gets null.
TEST_F(RoutingTest, PerStreamValueIsTheLastMatch) {
  StreamContext out(true);
  TSpecifierList list(4);
  const char* specs[] = {"v", "a", "", "v:0"};
  const char* values[] = {"first-v", "only-a", "all", "last-v"};
  for (int i = 0; i < 4; ++i) {
    list[i].specifier = specs[i];
    list[i].u.str = values[i];
  }
  ASSERT_NE(host.MatchPerStream(list, out.get(), out.video()), nullptr);
  EXPECT_EQ(host.MatchPerStream(list, out.get(), out.video())->u.str, "last-v");
  EXPECT_EQ(host.MatchPerStream(list, out.get(), out.audio())->u.str, "all");
  list.resize(2);
  EXPECT_EQ(host.MatchPerStream(list, out.get(), out.audio())->u.str, "only-a");
  list.resize(1);
  EXPECT_EQ(host.MatchPerStream(list, out.get(), out.audio()), nullptr);
  list[0].specifier = "zz";
  // A malformed specifier throws instead of counting as no match, and the same text is left in
  // LastError.
  try {
    host.MatchPerStream(list, out.get(), out.audio());
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    const std::string text = "check_stream_specifier: Invalid argument / Invalid data found when processing input";
    EXPECT_EQ(e.what(), text);
    EXPECT_EQ(host.LastError(), text);
  }
}

TEST_F(RoutingTest, DisplayRotation) {
  struct Case {
    double set;  // angle given to av_display_rotation_set; NAN: no side data
    double expected;
    bool odd;
  } cases[] = {
      {NAN, 0, false},     {90, 90, false}, {-90, 270, false},    {180, 180, false}, {-180, 180, false},
      {359.5, -0.5, false}, {45, 45, true},  {-1.5, 358.5, false}, {93, 93, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    StreamContext in(false);
    if (!std::isnan(c.set)) {
      // The display matrix is nine 32-bit integers. The stream owns this memory, so it is not
      // freed here.
      auto* m = reinterpret_cast<int32_t*>(
          ff::av_stream_new_side_data(in.video(), AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      ff::av_display_rotation_set(m, c.set);
    }
    testing::LibLogCapture log;
    // The matrix stores fixed-point numbers, so the angle read back is not exact and needs a
    // tolerance.
    EXPECT_NEAR(DisplayRotation(in.video()), c.expected, 1e-3);
    EXPECT_EQ(log.All().find("Odd rotation angle.") != std::string::npos, c.odd);
  }
}

// An empty prefix leaves out the colon too; otherwise the text reads "prefix: message".
TEST_F(RoutingTest, LibraryErrorTexts) {
  EXPECT_EQ(AVErrorText("", AVERROR_OPTION_NOT_FOUND), "Option not found");
  EXPECT_EQ(AVErrorText("", AVERROR_EOF), "End of file");
  EXPECT_EQ(AVErrorText("open", AVERROR_HTTP_NOT_FOUND), "open: Server returned 404 Not Found");
  EXPECT_EQ(AVErrorText("", AVERROR_EXPERIMENTAL), "Experimental feature");
}

}  // namespace
}  // namespace steadify
