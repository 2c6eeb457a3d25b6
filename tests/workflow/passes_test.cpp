// One pass as a task of an encoder: what a bad input or output gets, the
// safety steps in front of vid.stab (every decodable picture survives them;
// an even yuv420p picture passes them untouched), each probed in a child
// process so that a library abort is seen, not suffered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../loader/temp_dir.h"
#include "common/media_fixture.h"
#include "common/media_probe.h"
#include "runtime/library_setup.h"
#include "workflow/stab_passes.h"
#include "workflow_support.h"

extern char** environ;

namespace steadify {
namespace {

namespace fs = std::filesystem;
using testing::Listing;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// workflow_child with these arguments: its exit status, or minus the signal
// that ended it. `out` gets what it printed.
int RunChild(const std::vector<std::string>& args, const std::string& log, std::string* out) {
  std::vector<std::string> words = {WORKFLOW_CHILD};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1000;
  int status = 0;
  waitpid(pid, &status, 0);
  *out = ReadFile(log);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

class PassesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureLibrariesLoaded(); }
  testing::TempDir dir_;
};

TEST_F(PassesTest, BadInputsAndOutputsAreRefusedWithTheirReason) {
  const std::string clip = dir_ / "clip.xyz";  // an mp4 under a name no muxer claims
  testing::WriteLavfi("testsrc2=s=64x48:r=10:d=0.5", clip, "-f mp4");
  fs::create_directory(dir_ / "folder.mp4");
  std::ofstream(dir_ / "empty.mp4");
  std::ofstream(dir_ / "text.mp4") << "not a video\n";
  testing::WriteMediaFile(dir_ / "tone.wav", testing::SampleAudio());
  testing::WriteLavfi("color=s=1x1:r=10:d=0.3,format=yuv444p", dir_ / "dot.nut", "-c:v rawvideo");
  const std::set<std::string> inputs = Listing(dir_.path());

  struct Case {
    const char* name;
    TPassFailure failure;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {"missing.mp4", TPassFailure::InputMissing, "输入的文件不存在"},
      {"folder.mp4", TPassFailure::InputMissing, "输入的文件不存在"},
      {"empty.mp4", TPassFailure::OpenInput, "empty.mp4"},
      {"text.mp4", TPassFailure::OpenInput, "Invalid data found when processing input"},
      {"tone.wav", TPassFailure::NoVideo, kMsgNoVideo},
      {"dot.nut", TPassFailure::PictureTooSmall, "(1x1 < 2x2)"},
      // The library's own reason comes with the engine's message.
      {"clip.xyz", TPassFailure::OpenOutput, "Unable to find a suitable output format"},
  };
  TFFEncoder encoder;
  for (const Case& c : cases) {
    for (const TStabPass pass : {TStabPass::Analyse, TStabPass::Process}) {
      SCOPED_TRACE(std::string(c.name) + (pass == TStabPass::Analyse ? " pass 1" : " pass 2"));
      const TPassSetupResult r = AddStabPass(encoder, pass, StabFileNames(dir_ / c.name), {});
      EXPECT_FALSE(r);
      EXPECT_EQ(static_cast<int>(r.failure), static_cast<int>(c.failure));
      EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
      EXPECT_EQ(encoder.TasksCount(), 0);
      EXPECT_EQ(Listing(dir_.path()), inputs);
    }
  }
  TStabSettings wrong;
  wrong.smoothing = -1;
  EXPECT_EQ(AddStabPass(encoder, TStabPass::Analyse, StabFileNames(clip), wrong).failure, TPassFailure::BadSettings);
}

// For an even-sized yuv420p video the safety steps change nothing: the same
// transforms file (also when pass 1 encodes nothing) and the same frames out
// of pass 2 as the bare filter texts give. Each run has a fresh process:
// vid.stab's transform rounds a few pixels differently from one run to the
// next within one process.
TEST_F(PassesTest, SafetyStepsLeaveEvenYuv420pUntouched) {
  const std::string clip = dir_ / "clip.mp4";
  testing::WriteLavfi(testing::ShakyGraph(320, 240, 2), clip, "-pix_fmt yuv420p");
  const std::string log = dir_ / "child.log";
  auto convert = [&](const std::string& output, const std::string& options) {
    std::string out;
    EXPECT_EQ(RunChild({"raw", clip, output, options}, log, &out), 0) << options << "\n" << out;
  };
  const std::string bare_trf = dir_ / "bare.trf";
  convert("-", "-an -f null -vf vidstabdetect=shakiness=5:accuracy=15:show=0:result=\"" + bare_trf + "\"");
  TStabSettings null_pass;
  null_pass.analyse_only_null_output = true;
  const std::string null_trf = dir_ / "null.trf";
  convert("-", Pass1Options(null_pass, null_trf));
  const std::string window_trf = dir_ / "window.trf";
  convert(dir_ / "clip_dfix.mp4", Pass1Options({}, window_trf));
  ASSERT_FALSE(ReadFile(bare_trf).empty());
  EXPECT_EQ(ReadFile(null_trf), ReadFile(bare_trf));
  EXPECT_EQ(ReadFile(window_trf), ReadFile(bare_trf));

  const std::string bare_md5 = dir_ / "bare.md5";
  const std::string safe_md5 = dir_ / "safe.md5";
  convert(bare_md5,
          "-an -f framemd5 -vf vidstabtransform=smoothing=10:input=\"" + bare_trf + "\",unsharp=5:5:0.8:3:3:0.4");
  convert(safe_md5, "-an -f framemd5 " + Pass2Options({}, bare_trf));
  const std::string bare = ReadFile(bare_md5);
  EXPECT_GT(std::count(bare.begin(), bare.end(), '\n'), 50);
  EXPECT_EQ(ReadFile(safe_md5), bare);
}

// vid.stab aborts the process on packed RGB pictures and on odd sizes in
// most planar formats. Through the pass texts every such file is
// stabilised, and a picture too small to crop to even sizes is refused.
TEST_F(PassesTest, AnyDecodablePictureSurvivesBothPasses) {
  struct Case {
    const char* pix_fmt;
    const char* size;
    int status;  // of both passes
  };
  const Case cases[] = {
      {"rgb24", "65x49", 0},   {"bgr0", "64x48", 0},    {"rgba", "65x49", 0},        {"pal8", "65x49", 0},
      {"gbrp", "65x49", 0},    {"gray", "65x49", 0},    {"ya8", "65x49", 0},         {"yuv420p10le", "65x49", 0},
      {"yuv422p", "65x49", 0}, {"yuv444p", "65x49", 0}, {"yuv440p", "65x49", 0},     {"yuv411p", "65x49", 0},
      {"yuva420p", "65x49", 0}, {"nv12", "64x48", 0},   {"yuv444p", "3x3", 0},       {"yuv444p", "1x1", 4},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.pix_fmt) + " " + c.size;
    SCOPED_TRACE(label);
    const std::string input = dir_ / "in.nut";
    testing::WriteLavfi(std::string("color=c=gray:s=") + c.size + ":r=10:d=0.5,drawgrid=w=8:h=8,format=" + c.pix_fmt,
                        input, "-c:v rawvideo");
    std::string out;
    EXPECT_EQ(RunChild({"pass", "12", input}, dir_ / "child.log", &out), c.status) << out;
    if (c.status == 4) {
      EXPECT_NE(out.find(kMsgPictureTooSmall), std::string::npos) << out;
    } else {
      EXPECT_TRUE(fs::exists(dir_ / "in_steadify.nut"));
    }
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
  }
}

// Both passes as the window runs them write each picture of a phone clip
// (uneven frame intervals) once, at its own time, in every container that
// stores a time per picture; a clip of constant rate keeps its times too.
TEST_F(PassesTest, BothPassesKeepEachPicturesOwnTime) {
  const int kFrames = 60;
  const std::string uneven = testing::UnevenTimesGraph(160, 120, kFrames);
  const std::string uneven_options = "-vsync passthrough -enc_time_base 1/90000 -c:v libx264 -pix_fmt yuv420p";
  struct Case {
    const char* name;
    std::string graph;
    std::string options;
  };
  const Case cases[] = {
      {"phone.mp4", uneven, uneven_options},
      {"phone.mov", uneven, uneven_options},
      {"phone.mkv", uneven, uneven_options},
      {"steady.mp4", testing::ShakyGraph(160, 120, 2), "-c:v libx264 -pix_fmt yuv420p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TStabFileNames names = StabFileNames(dir_ / c.name);
    testing::WriteLavfi(c.graph, names.input, c.options);
    const testing::VideoTrack in = testing::ReadVideoTrack(names.input);
    ASSERT_GE(in.pts.size(), 50u);
    // Pass 1's throw-away video is deleted by pass 2: look at it first.
    for (const char* pass : {"1", "2"}) {
      std::string out;
      ASSERT_EQ(RunChild({"pass", pass, names.input}, dir_ / "child.log", &out), 0) << out;
      const std::string written = std::string(pass) == "1" ? names.pass1_output : names.pass2_output;
      SCOPED_TRACE(written);
      const testing::VideoTrack result = testing::ReadVideoTrack(written);
      ASSERT_EQ(result.pts.size(), in.pts.size());
      const double tick = static_cast<double>(result.time_base.num) / result.time_base.den;
      for (size_t i = 0; i < in.pts.size(); ++i) {
        EXPECT_LE(std::fabs(result.Seconds(i) - in.Seconds(i)), tick * 1.001) << "picture " << i;
      }
    }
  }
}

// The options that keep times and depth change nothing for an ordinary
// clip (8-bit yuv420p at a constant rate): the same pictures at the same
// times as pass 2's bare filter text writes.
TEST_F(PassesTest, OrdinaryClipComesOutAsTheBareFilterTextWritesIt) {
  const TStabFileNames names = StabFileNames(dir_ / "clip.mp4");
  testing::WriteLavfi(testing::ShakyGraph(160, 120, 2), names.input, "-c:v libx264 -pix_fmt yuv420p");
  std::string out;
  ASSERT_EQ(RunChild({"pass", "1", names.input}, dir_ / "child.log", &out), 0) << out;
  const std::string bare = dir_ / "bare.mp4";
  ASSERT_EQ(RunChild({"raw", names.input, bare, Pass2Options({}, names.transforms)}, dir_ / "child.log", &out), 0)
      << out;
  ASSERT_EQ(RunChild({"pass", "2", names.input}, dir_ / "child.log", &out), 0) << out;
  auto frames = [&](const std::string& video) {
    const std::string md5 = video + ".md5";
    std::string log;
    EXPECT_EQ(RunChild({"raw", video, md5, "-an -f framemd5"}, dir_ / "child.log", &log), 0) << log;
    return ReadFile(md5);
  };
  const std::string expected = frames(bare);
  EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 50);
  EXPECT_EQ(frames(names.pass2_output), expected);
  EXPECT_EQ(testing::ReadVideoTrack(names.pass2_output).pts, testing::ReadVideoTrack(bare).pts);
}

// Pass 2 as the window runs it writes a picture deeper than 8 bits at its
// depth again when the container's encoder can (libx264), else 8-bit.
TEST_F(PassesTest, PassTwoWritesTheInputsDepthWhenTheEncoderCan) {
  struct Case {
    const char* name;
    const char* options;
    const char* result;  // pixel format
  };
  const Case cases[] = {
      {"ten.mp4", "-c:v libx264 -pix_fmt yuv420p10le", "yuv420p10le"},
      {"ten422.mkv", "-c:v libx264 -pix_fmt yuv422p10le", "yuv422p10le"},
      {"ten.nut", "-c:v ffv1 -pix_fmt yuv420p10le", "yuv420p"},  // nut's encoder is mpeg4: 8 bits only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TStabFileNames names = StabFileNames(dir_ / c.name);
    testing::WriteLavfi(testing::ShakyGraph(160, 120, 1), names.input, c.options);
    std::string out;
    ASSERT_EQ(RunChild({"pass", "12", names.input}, dir_ / "child.log", &out), 0) << out;
    EXPECT_EQ(testing::ReadVideoTrack(names.pass2_output).pix_fmt, c.result);
  }
}

// What a pass's set-up tells of the picture: sizes as the engine turns the
// picture upright, the formats on the way, and what the output keeps.
TEST_F(PassesTest, SetUpTellsWhatHappensToThePicture) {
  testing::MediaFixture turned = testing::SampleVideo();
  turned.width = 65;
  turned.height = 49;
  turned.rotation = 90;
  testing::WriteMediaFile(dir_ / "turned.mp4", turned);
  testing::MediaFixture deep = testing::SampleVideo();
  deep.video_codec = "ffv1";
  deep.pix_fmt = AV_PIX_FMT_YUV420P10LE;
  testing::WriteMediaFile(dir_ / "deep.mkv", deep);

  struct Case {
    const char* input;
    const char* output;  // pass 2's
    int width, height, work_width, work_height;
    const char* work_format;
    const char* output_format;
    const char* pix_fmt;  // asked for
    bool own_times;
  };
  const Case cases[] = {
      {"turned.mp4", "turned_steadify.mp4", 49, 65, 48, 64, "yuv420p", "yuv420p", "", true},
      {"deep.mkv", "deep_steadify.mkv", 64, 48, 64, 48, "yuv420p", "yuv420p10le", "yuv420p10le", true},
      {"deep.mkv", "deep.avi", 64, 48, 64, 48, "yuv420p", "yuv420p", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    TFFEncoder encoder;
    TStabFileNames names = StabFileNames(dir_ / c.input);
    names.pass2_output = dir_ / c.output;
    const TPassSetupResult r = AddStabPass(encoder, TStabPass::Process, names, {});
    ASSERT_TRUE(r) << r.message;
    const TPictureChange& p = r.output.picture;
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.work_width, c.work_width);
    EXPECT_EQ(p.work_height, c.work_height);
    EXPECT_EQ(p.work_format, c.work_format);
    EXPECT_EQ(p.output_format, c.output_format);
    EXPECT_EQ(r.output.keep.pix_fmt, c.pix_fmt);
    EXPECT_EQ(r.output.keep.own_times, c.own_times);
  }
}

}  // namespace
}  // namespace steadify
