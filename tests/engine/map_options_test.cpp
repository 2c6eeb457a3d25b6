// The output options that look at the opened inputs: -map, -map_channel
// and the norm of -target, on live inputs opened by the input opener.
#include <string>
#include <vector>

#include "input_test_support.h"

namespace steadify {
namespace {

using testing::InputTest;

constexpr char kNoStreams[] = "\r\nTo ignore this, add a trailing \"?\" to the map.";

class MapTest : public InputTest {
 protected:
  // Parses an output option string with the opened inputs; the record is
  // kept for inspection until the next call.
  int ParseOutput(const std::string& options) {
    engine_.FreeOptionsContext(o_);
    engine_.InitOptionsContext(o_);
    return engine_.ParseOptions(&o_, options, "", "output file", "out.mkv", ofOutput);
  }
  // The engine error a parse raises ("" when it raised none).
  std::string ParseError(const std::string& options) {
    try {
      ParseOutput(options);
    } catch (const FFmpegException& e) {
      EXPECT_EQ(engine_.LastError(), e.what());
      return e.what();
    }
    return "";
  }
  // The maps as "file:stream(sync file:sync stream)", "-" marking disabled ones.
  std::string Maps() const {
    std::string all;
    for (const TStreamMap& m : o_.stream_maps) {
      if (!all.empty()) all += " ";
      if (m.disabled) all += "-";
      all += std::to_string(m.file_index) + ":" + std::to_string(m.stream_index) + "(" +
             std::to_string(m.sync_file_index) + ":" + std::to_string(m.sync_stream_index) + ")";
    }
    return all;
  }
  std::string ChannelMaps() const {
    std::string all;
    for (const TAudioChannelMap& m : o_.audio_channel_maps) {
      if (!all.empty()) all += " ";
      all += std::to_string(m.file_idx) + "." + std::to_string(m.stream_idx) + "." + std::to_string(m.channel_idx) +
             ":" + std::to_string(m.ofile_idx) + "." + std::to_string(m.ostream_idx);
    }
    return all;
  }

  TOptionsContext o_;
};

// The per-stream choices of the handlers on hand-built records are tested
// with the option table; here the inputs are opened for real, the second
// one with its audio disabled by -an.
TEST_F(MapTest, MapsRespectStreamsTheInputDisabled) {
  ASSERT_EQ(OpenLavfi(), 0) << engine_.LastError();
  ASSERT_EQ(OpenLavfi("-an"), 1) << engine_.LastError();
  ASSERT_EQ(engine_.Fnb_input_streams(), 4);

  ASSERT_EQ(ParseOutput("-map 1 -map 0:a,0:v -map 1:a?"), 0) << engine_.LastError();
  EXPECT_EQ(Maps(), "1:0(1:0) 0:1(0:0)") << "the disabled stream is left out";
  ASSERT_EQ(ParseOutput("-map_channel 0.1.1 -map_channel -1:0.1 -map_channel 0.1.2?"), 0) << engine_.LastError();
  EXPECT_EQ(ChannelMaps(), "0.1.1:-1.-1 -1.-1.-1:0.1");

  struct Case {
    const char* options;
    std::string error;
  };
  const Case kCases[] = {
      {"-map 1:a", std::string("Stream map \"1:a\" matches disabled streams.") + kNoStreams},
      {"-map 0:v,1:a", "Sync stream specification in map 0:v,1:a matches a disabled input stream."},
      {"-map 2", "Invalid input file index: 2."},
      {"-map_channel 1.1.0", "mapchan: invalid audio channel #1.1.0"},
      {"-map_channel 0.1.-3", "mapchan: invalid audio channel #0.1.-3"},
      {"-map_channel 0.1.0:1", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(ParseError(c.options), c.error);
  }
}

TEST_F(MapTest, TargetTakesItsNormFromTheInputs) {
  EXPECT_EQ(ParseError("-target dvd"),
            "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
            "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
            "or set a framerate with \"-r xxx\".");

  ASSERT_EQ(testing::OpenInput(engine_, "-f lavfi", "anullsrc=d=1"), 0) << "no video";
  ASSERT_EQ(testing::OpenInput(engine_, "-f lavfi", "testsrc=size=64x48:rate=30000/1001:d=1"), 1) << engine_.LastError();
  ASSERT_EQ(ParseOutput("-target dvd"), 0) << engine_.LastError();
  EXPECT_TRUE(log_.Has("Assuming NTSC for target.")) << log_.All();
  EXPECT_EQ(o_.format, "dvd");
  ASSERT_EQ(o_.frame_sizes.size(), 1u);
  EXPECT_EQ(o_.frame_sizes[0].u.str, "720x480");
  ASSERT_EQ(o_.frame_rates.size(), 1u);
  EXPECT_EQ(o_.frame_rates[0].u.str, "30000/1001");
  ASSERT_EQ(o_.frame_pix_fmts.size(), 1u);
  EXPECT_EQ(o_.frame_pix_fmts[0].u.str, "yuv420p");
  ASSERT_EQ(o_.audio_sample_rate.size(), 1u);
  EXPECT_EQ(o_.audio_sample_rate[0].u.i, 48000);
  ASSERT_EQ(o_.codec_names.size(), 2u);
  EXPECT_EQ(o_.codec_names[0].specifier + "=" + o_.codec_names[0].u.str, "v=mpeg2video");
  EXPECT_EQ(o_.codec_names[1].specifier + "=" + o_.codec_names[1].u.str, "a=ac3");
  const std::vector<std::pair<const char*, const char*>> codec = {
      {"g", "18"},         {"b:v", "6000000"},       {"maxrate:v", "9000000"},
      {"minrate:v", "0"},  {"bufsize:v", "1835008"}, {"b:a", "448000"}};
  for (const auto& [key, value] : codec) EXPECT_STREQ(o_.g->codec_opts.Value(key), value) << key;
  EXPECT_STREQ(o_.g->format_opts.Value("packetsize"), "2048");
  EXPECT_STREQ(o_.g->format_opts.Value("muxrate"), "10080000");

  // A value given before -target wins over the target's.
  ASSERT_EQ(ParseOutput("-g 25 -target ntsc-dvd"), 0) << engine_.LastError();
  EXPECT_STREQ(o_.g->codec_opts.Value("g"), "25");
}

}  // namespace
}  // namespace steadify
