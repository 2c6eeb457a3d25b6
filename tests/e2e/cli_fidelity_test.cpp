// What steadify-cli stabilize keeps of its input besides steadiness: every
// picture at its own time (a phone's uneven frame intervals), the input's
// depth, and a word on each change it has to make for vid.stab.
#include <cmath>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/media_probe.h"
#include "workflow/stab_names.h"
#include "runtime/library_setup.h"

namespace steadify::testing {
namespace {

using Strings = std::vector<std::string>;

class CliFidelityTest : public CliTest {
 protected:
  // A video made by the tool's own transcode from a lavfi graph.
  std::string Make(const std::string& name, const std::string& graph, const Strings& options) {
    Strings args = {"transcode", "-v", "error", "-f", "lavfi", "-i", graph};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-y", dir_ / name});
    const CliResult made = RunCli(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return dir_ / name;
  }
};

// The line of `text` that contains `part`, or "".
std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return {};
  const size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

// A phone clip's pictures come 25, 33, 40, 50 and 66 ms apart. Written
// where each picture has a time of its own (mp4, mkv), the result has the
// same pictures at the same times; an avi has a constant rate, so each
// picture takes a slot of it near its time (the gaps hold the picture
// before), and none is added or lost.
TEST_F(CliFidelityTest, UnevenFrameTimesAreKept) {
  EnsureLibrariesLoaded();
  const int kFrames = 60;
  const std::string input = Make("phone.mp4", UnevenTimesGraph(160, 120, kFrames),
                                 {"-vsync", "passthrough", "-enc_time_base", "1/90000", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p"});
  const VideoTrack in = ReadVideoTrack(input);
  ASSERT_EQ(in.pts.size(), static_cast<size_t>(kFrames));
  ASSERT_NEAR(in.Seconds(2) - in.Seconds(1), 0.033, 0.0005);  // uneven indeed

  struct Case {
    const char* output;
    bool slots;  // a constant-rate container
  };
  for (const Case& c : {Case{"phone_steadify.mp4", false}, Case{"out.mkv", false}, Case{"out.avi", true}}) {
    SCOPED_TRACE(c.output);
    Strings args = {"stabilize", input};
    if (std::string(c.output) != "phone_steadify.mp4") args.insert(args.end(), {"--output", dir_ / c.output});
    const CliResult run = Run(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const VideoTrack out = ReadVideoTrack(dir_ / c.output);
    ASSERT_EQ(out.pts.size(), in.pts.size());
    const double tick = static_cast<double>(out.time_base.num) / out.time_base.den;
    for (size_t i = 0; i < in.pts.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      if (c.slots) {
        // A run of short intervals pushes pictures a little past their
        // slot; longer ones bring them back.
        EXPECT_LE(std::fabs(out.Seconds(i) - in.Seconds(i)), 2 * tick);
        if (i > 0) {
          EXPECT_GT(out.pts[i], out.pts[i - 1]);
        }
      } else {
        EXPECT_LE(std::fabs(out.Seconds(i) - in.Seconds(i)), tick * 1.001);
      }
    }
  }
}

// A picture vid.stab cannot take is changed for it, and the tool says how,
// on the file's line and in --json; a 10-bit video comes out 10-bit again
// when the encoder can write it. An ordinary picture is left as it is.
TEST_F(CliFidelityTest, ChangesToThePictureAreToldAndTheDepthKept) {
  EnsureLibrariesLoaded();
  const std::string scene = "testsrc2=s=160x120:r=25:d=1";
  struct Case {
    const char* name;
    std::string graph;
    Strings options;
    const char* output;  // --output, or nullptr for NAME_steadify
    Strings notes;       // the JSON array's strings
    const char* pix_fmt;  // of the result
    int width;
  };
  const Case cases[] = {
      {"ten.mp4", scene, {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, nullptr,
       {"10-bit yuv420p10le reduced to 8-bit yuv420p for the analysis and correction; "
        "the result is written as 10-bit yuv420p10le"},
       "yuv420p10le", 160},
      {"ten.mp4", scene, {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, "ten.avi",
       {"10-bit yuv420p10le reduced to 8-bit yuv420p for the analysis and correction; "
        "the encoder mpeg4 cannot write 10-bit, so the result is 8-bit yuv420p"},
       "yuv420p", 160},
      {"odd.mp4", "testsrc2=s=162x122:r=25:d=1,format=yuv444p,crop=161:121", {"-c:v", "libx264"}, nullptr,
       {"odd size 161\u00d7121 cropped to 160\u00d7120"}, "yuv444p", 160},
      {"rgb.mkv", scene + ",format=rgb24", {"-c:v", "ffv1"}, nullptr,
       {"bgr0 converted to 8-bit planar yuv444p for the analysis and correction"}, "yuv444p", 160},
      {"plain.mp4", scene, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, nullptr, {}, "yuv420p", 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.output ? std::string(" -> ") + c.output : ""));
    const std::string input = Make(c.name, c.graph, c.options);
    Strings args = {"stabilize", "--json", "--overwrite", input};
    std::string output = StabFileNames(input).pass2_output;
    if (c.output != nullptr) {
      output = dir_ / c.output;
      args.insert(args.end(), {"--output", output});
    }
    const CliResult run = Run(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string array = "\"notes\": [";
    for (size_t i = 0; i < c.notes.size(); ++i) array += (i ? ", \"" : "\"") + c.notes[i] + "\"";
    array += "]";
    EXPECT_NE(run.out.find(array), std::string::npos) << run.out;
    // The human-readable line (on stderr beside --json) carries the same.
    const std::string line = LineWith(run.err, " \u2192 " + output);
    ASSERT_FALSE(line.empty()) << run.err;
    if (c.notes.empty()) {
      EXPECT_EQ(line, input + " \u2192 " + output);
    } else {
      EXPECT_NE(line.find(" (" + c.notes[0]), std::string::npos) << line;
    }
    const VideoTrack out = ReadVideoTrack(output);
    EXPECT_EQ(out.pix_fmt, c.pix_fmt);
    EXPECT_EQ(out.width, c.width);
  }
}

}  // namespace
}  // namespace steadify::testing
