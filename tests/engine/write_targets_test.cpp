// Files the engine writes never overwrite a file it reads: an output, a
// -progress, -vstats_file or -sdp_file target, a two-pass log or an
// attachment dump that reaches an opened input is refused, whatever name
// reaches it; a target named before the input is refused when the input is
// opened; and nothing is created or truncated before the run.
#include <filesystem>
#include <fstream>

#include "options/option_parser.h"
#include "output_test_support.h"

namespace steadify {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::OutputTest;

// A 4x4 grey picture.
void WritePgm(const fs::path& path) {
  // The header ends after 255, and the 16 bytes that follow are the 4 x 4 pixels, one byte each
  // because the maximum value fits in a byte.
  std::ofstream(path, std::ios::binary) << "P5\n4 4\n255\n" << std::string(16, '\x80');
}

// Makes one real media file, the victim, which the tests open as an input and also name as a write
// target. Its bytes are copied in the constructor, before a test body links or opens it, so a
// truncation or overwrite during the test shows up in the comparison.
class WriteTargets : public OutputTest {
 protected:
  WriteTargets() {
    testing::MediaFixture fixture = testing::SampleVideo();
    fixture.seconds = 1;
    victim_ = Fixture("victim.mkv", fixture);
    bytes_ = FileBytes(victim_);
  }
  // The input keeps every byte it had.
  void ExpectVictimKept() { EXPECT_EQ(FileBytes(victim_), bytes_) << victim_ << " changed"; }

  std::string victim_;
  std::string bytes_;
};

TEST_F(WriteTargets, EveryWriterRefusesAnOpenedInput) {
  fs::create_symlink(victim_, dir_ / "link.mkv");
  // A hard link is a name of its own that resolves to no other path, so comparing resolved paths
  // alone would miss it.
  fs::create_hard_link(victim_, dir_ / "hard.mkv");
  const std::string relative = fs::relative(victim_).string();
  const std::string names[] = {victim_,  dir_ / "link.mkv", dir_ / "hard.mkv", "file:" + victim_,
                               "cache:" + victim_, "async:cache:" + victim_, relative};
  ASSERT_EQ(Open("", victim_), 0) << engine_.LastError();

  struct Case {
    const char* what;
    const char* option;  // names the target; none: the output itself
  };
  const Case kCases[] = {
      {"Output", nullptr},
      {"Progress target", "-progress"},
      {"Video statistics file", "-vstats_file"},
      {"SDP file", "-sdp_file"},
  };
  for (const Case& c : kCases) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(c.what) + " " + name);
      // The name becomes one word of an option string that is split again, hence the quoting; an
      // output name is passed on its own and stays as it is.
      const std::string options = c.option != nullptr ? std::string(c.option) + " " + QuoteWord(name) : "";
      // With an option under test the output is the harmless out.mkv, so only the option's target
      // can cause the refusal.
      EXPECT_LT(Output(options, c.option != nullptr ? dir_ / "out.mkv" : name), 0);
      // The message has to repeat the name as it was given, prefix or link included, not the path
      // it resolves to.
      EXPECT_TRUE(engine_.LastError().starts_with(std::string(c.what) + " " + name + " same as Input #0 - refused."))
          << engine_.LastError();
      EXPECT_EQ(engine_.Fnb_output_files(), 0);
      EXPECT_FALSE(fs::exists(dir_ / "out.mkv"));
      ExpectVictimKept();
    }
  }

  // Pass-1 statistics: the name the encoder would write, through a link too.
  for (const char* link : {"stats-0.log", "other-0.log"}) {
    SCOPED_TRACE(link);
    if (std::string(link) == "stats-0.log") {
      fs::create_hard_link(victim_, dir_ / link);
    } else {
      fs::create_symlink(victim_, dir_ / link);
    }
    // The option takes only the prefix, to which "-0.log" is added: "stats-0.log" is cut at the
    // dash to "stats", which leads back to the link.
    const std::string prefix = dir_ / std::string(link).substr(0, std::string(link).find('-'));
    // This refusal arrives as an exception, unlike the negative return of the targets above.
    EXPECT_THROW(Output("-map 0:v -c:v mpeg4 -pass 1 -passlogfile " + prefix, dir_ / "out.mkv"), FFmpegException);
    EXPECT_EQ(engine_.LastError(), "Two-pass log file " + (dir_ / link) + " same as Input #0 - refused.");
    EXPECT_FALSE(fs::exists(dir_ / "out.mkv"));
    ExpectVictimKept();
  }
}

TEST_F(WriteTargets, TargetsNamedBeforeAnInputAreRefusedWhenItOpens) {
  // Global options of the input's own string are applied before it is open.
  for (const std::string what : {"-progress", "-vstats_file", "-sdp_file"}) {
    SCOPED_TRACE(what);
    // A fresh engine for each option, so a target left from the round before cannot be what
    // refuses the input.
    TCustomFFmpeg engine;
    EXPECT_EQ(testing::OpenInput(engine, what + " " + victim_, victim_), AVERROR(EINVAL));
    EXPECT_TRUE(engine.LastError().ends_with(" " + victim_ + " same as Input #0 - refused.")) << engine.LastError();
    // The refused input must be taken back completely, leaving neither a file nor its streams
    // counted.
    EXPECT_EQ(engine.Fnb_input_files(), 0);
    EXPECT_EQ(engine.Fnb_input_streams(), 0);
    ExpectVictimKept();
  }

  // An output opened before (as a dry run opens it, without truncating).
  ASSERT_EQ(OpenLavfi(), 0);
  // Without truncation the victim keeps its content and can still be opened as an input below.
  ASSERT_EQ(Output("-truncate 0", victim_), 0) << engine_.LastError();
  EXPECT_EQ(Open("", victim_), AVERROR(EINVAL));
  // The lavfi input is #0, so the victim would have become #1.
  EXPECT_EQ(engine_.LastError(), "Output " + victim_ + " same as Input #1 - refused.");
  EXPECT_EQ(engine_.Fnb_input_files(), 1);

  // A queued attachment dump.
  engine_.CleanupEngine();
  testing::MediaFixture attached = testing::SampleVideo();
  attached.attachments = {{"notes.txt", "text/plain", "hello"}};
  const std::string mkv = Fixture("attached.mkv", attached);
  // The dump is only queued here, so the victim is still intact when it is opened next;
  // attached.mkv is Input #0 after the cleanup.
  ASSERT_EQ(Open("-y -dump_attachment:t " + victim_, mkv), 0) << engine_.LastError();
  EXPECT_EQ(Open("", victim_), AVERROR(EINVAL));
  EXPECT_EQ(engine_.LastError(), "Attachment dump " + victim_ + " same as Input #1 - refused.");
  engine_.CleanupEngine();
  // Compared after the cleanup, so anything written while the engine lets go of its files would
  // count too.
  ExpectVictimKept();
}

TEST_F(WriteTargets, NothingIsCreatedOrTruncatedBeforeTheRun) {
  const std::string progress = dir_ / "progress.txt";
  const std::string fresh = dir_ / "fresh.txt";
  const std::string stats = dir_ / "stats-0.log";
  // Old content in both files makes a truncation visible, which a mere check for existence would
  // not.
  std::ofstream(progress) << "old progress";
  std::ofstream(stats) << "old stats";
  testing::MediaFixture attached = testing::SampleVideo();
  attached.attachments = {{"notes.txt", "text/plain", "hello"}};
  const std::string mkv = Fixture("attached.mkv", attached);
  const std::string dump = dir_ / "notes.txt";

  ASSERT_EQ(Open("-dump_attachment:t " + dump, mkv), 0) << engine_.LastError();
  ASSERT_EQ(Output("-progress " + progress + " -c:v mpeg4 -pass 1 -passlogfile " + (dir_ / "stats"), dir_ / "a.mkv"),
            0)
      << engine_.LastError();
  // The second output gets index 1, and its -progress replaces the target named by the first.
  ASSERT_EQ(Output("-progress " + fresh + " -map 0:v -c:v mpeg4", dir_ / "b.mkv"), 1) << engine_.LastError();
  EXPECT_EQ(FileBytes(progress), "old progress");
  EXPECT_EQ(FileBytes(stats), "old stats");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(dump));
  EXPECT_EQ(engine_.FOpts.Fprogress_avio.get(), nullptr);

  // The run opens them.
  ASSERT_EQ(engine_.OpenProgressTarget(), 0) << engine_.LastError();
  EXPECT_NE(engine_.FOpts.Fprogress_avio.get(), nullptr);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(FileBytes(progress), "old progress") << "the second -progress replaced the first";
  std::FILE* log = engine_.OpenTwoPassLog(Ost(0));
  ASSERT_NE(log, nullptr);
  // A second opening for writing would empty the log again, so the same handle has to come back.
  EXPECT_EQ(engine_.OpenTwoPassLog(Ost(0)), log) << "opened once";
  // Opening the log for pass 1 drops the "old stats" kept until now.
  EXPECT_EQ(fs::file_size(stats), 0u);
  EXPECT_EQ(engine_.OpenTwoPassLog(Ost(1)), nullptr) << "the audio stream has no pass";
  engine_.DumpAttachments();
  EXPECT_EQ(FileBytes(dump), "hello");
  EXPECT_TRUE(engine_.FOpts.Fattachment_dumps.empty());
}

TEST_F(WriteTargets, ImageFilesReadByNameOrPatternAreInputs) {
  WritePgm(dir_ / "img.pgm");
  WritePgm(dir_ / "img001.pgm");
  WritePgm(dir_ / "img002.pgm");
  const std::string img = dir_ / "img.pgm";
  struct Case {
    std::string input;
    std::string output;  // refused
    std::string kept;    // another name that is no input
  };
  // A pattern covers the numbered names it can produce: img%03d.pgm reaches img002.pgm with number
  // 2, but not img.pgm, which has no number, nor names with another stem or extension.
  const Case kCases[] = {
      {img, img, dir_ / "img%03d.pgm"},
      {dir_ / "img002.pgm", dir_ / "img%03d.pgm", dir_ / "pic%03d.pgm"},
      {dir_ / "img%03d.pgm", dir_ / "img001.pgm", img},
      {dir_ / "img%03d.pgm", "file:" + (dir_ / "img%03d.pgm"), dir_ / "img%03d.png"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    TCustomFFmpeg engine;
    // All three pictures were written with the same bytes, so this copy serves for img.pgm as
    // well.
    const std::string before = FileBytes(dir_ / "img001.pgm");
    ASSERT_EQ(testing::OpenInput(engine, "", c.input), 0) << engine.LastError();
    EXPECT_EQ(testing::OpenOutput(engine, "", c.output), -1);
    EXPECT_EQ(engine.LastError(), "Output " + c.output + " same as Input #0 - refused.");
    // Index 0 shows that the refused output took no place, and the engine remains usable after a
    // refusal. In the first row this pattern covers existing pictures, which opening must leave
    // unchanged.
    EXPECT_EQ(testing::OpenOutput(engine, "", c.kept), 0) << engine.LastError();
    EXPECT_EQ(FileBytes(dir_ / "img001.pgm"), before);
    EXPECT_EQ(FileBytes(img), before);
  }
}

}  // namespace
}  // namespace steadify
