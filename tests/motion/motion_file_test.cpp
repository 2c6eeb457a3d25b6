// The motion file: written and read back bit for bit, every kind of damage
// refused with a message that names the file, the line and the fault, the
// atomic write, and ScaledTo.
#include "motion/motion_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace steadify::motion {
namespace {

namespace fs = std::filesystem;

// A folder of its own under STEADIFY_TEST_TMP (or the system's temporary
// folder), emptied first.
fs::path TestFolder(const std::string& name) {
  // An unset variable gives null, which is tested before a path is built from it.
  const char* root = std::getenv("STEADIFY_TEST_TMP");
  // The test's name keeps the tests of one process apart, and the process id keeps apart processes
  // that run at the same time.
  fs::path folder = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) /
                    ("motion_file_" + name + "_" + std::to_string(::getpid()));
  // Removing a folder that isn't there is no error. Emptying matters because several tests count
  // the entries of their folder, and a leftover from an earlier process with the same id would
  // spoil the count.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Reads in binary so that the bytes come back untouched, line ends included. A file that cannot be
// opened gives an empty string, so a comparison with expected text then fails by itself.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The stream flushes and closes as it goes out of scope, so the
// text is on disk before the caller reads the path.
void Spit(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file with every kind of frame and awkward numbers: values that need all
// 17 digits, tiny and huge exponents, negative zero, large times.
MotionFile Sample() {
  // Other tests reach into these frames by index: 1 is measured with three bands, 3 is the cut
  // that opens segment 1, and 4 is the last measured one. The sample also has to obey the format's
  // own rules (rising times, a segment that grows only at a cut, no motion except in measured
  // frames), or the writer would refuse it.
  MotionFile file;
  file.width = 1920;
  file.height = 1080;
  file.analysis_width = 960;
  file.analysis_height = 540;
  file.bands = 3;
  FrameEstimate first;
  // A first frame may lie before zero; only the order of the times is checked, so the next frame
  // can sit at 0.
  first.pts_us = -41708;
  first.kind = FrameKind::kFirst;
  file.frames.push_back(first);
  FrameEstimate measured;
  measured.pts_us = 0;
  measured.kind = FrameKind::kMeasured;
  measured.confidence = 0.1 + 0.2;  // 0.30000000000000004
  measured.to_previous = {0.99998765432101234, 1.0 / 3.0, 1.25e-300, -7.0000000000000009};
  measured.tracks = 412;
  measured.inliers = 398;
  // nextafter gives the double just above 0.01, which a writer that rounds would turn into 0.01.
  // 5e-324 is the smallest positive double. The third band has no tracks, so its motion has to
  // stay zero.
  measured.bands = {{std::nextafter(0.01, 1.0), -0.02, 51}, {-0.0, 5e-324, 7}, {0, 0, 0}};
  file.frames.push_back(measured);
  FrameEstimate unreliable;
  unreliable.pts_us = 33367;
  // Tracks were seen but no motion is claimed, so to_previous keeps its default, as a frame that
  // is not measured must.
  unreliable.kind = FrameKind::kUnreliable;
  unreliable.tracks = 5;
  file.frames.push_back(unreliable);
  FrameEstimate cut;
  cut.pts_us = 66733;
  cut.kind = FrameKind::kCut;
  // The cut itself already belongs to the new segment, and the frame after it stays in segment 1.
  cut.segment = 1;
  cut.tracks = 3;
  file.frames.push_back(cut);
  FrameEstimate after = measured;
  // This is 4611686018427387903, far above 2^53, so a time that passed through a double on its way
  // would come back changed.
  after.pts_us = std::numeric_limits<std::int64_t>::max() / 2;
  after.segment = 1;
  after.confidence = 1;
  // Values just inside the limits for a 1920x1080 picture: a scale just under 2, a tx just under 4
  // × 1920 = 7680 and a ty within 4 × 1080 = 4320.
  after.to_previous = {1.9999999999999998, -1e-12, 7679.999999999999, -4319.5};
  after.bands = {{-1e-17, 3.3333333333333335, 2}, {0.5, -0.5, 1}, {123.456, -654.321, 9}};
  file.frames.push_back(after);
  return file;
}

// Compares the bit patterns, since == takes -0.0 and 0.0 for equal although their sign bits
// differ. memcpy is the defined way to look at a double's bits.
void ExpectBitEqual(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  EXPECT_EQ(x, y) << a << " vs " << b;
}

TEST(MotionFile, RoundTripIsBitExact) {
  const fs::path folder = TestFolder("round_trip");
  const MotionFile file = Sample();
  const std::string path = (folder / "clip.motion").string();
  WriteMotionFile(file, path);
  const MotionFile back = ReadMotionFile(path);
  EXPECT_EQ(back.width, file.width);
  EXPECT_EQ(back.height, file.height);
  EXPECT_EQ(back.analysis_width, file.analysis_width);
  EXPECT_EQ(back.analysis_height, file.analysis_height);
  EXPECT_EQ(back.scan_columns, file.scan_columns);
  EXPECT_EQ(back.bands, file.bands);
  // Stops the test on a mismatch, because the loop below indexes both lists by the length of the
  // first.
  ASSERT_EQ(back.frames.size(), file.frames.size());
  for (size_t i = 0; i < file.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const FrameEstimate &a = file.frames[i], &b = back.frames[i];
    EXPECT_TRUE(a == b);
    for (const auto& [x, y] : {std::pair{a.confidence, b.confidence}, std::pair{a.to_previous.a, b.to_previous.a},
                               std::pair{a.to_previous.b, b.to_previous.b}, std::pair{a.to_previous.tx, b.to_previous.tx},
                               std::pair{a.to_previous.ty, b.to_previous.ty}}) {
      ExpectBitEqual(x, y);
    }
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (size_t k = 0; k < a.bands.size(); ++k) {
      ExpectBitEqual(a.bands[k].dx, b.bands[k].dx);
      ExpectBitEqual(a.bands[k].dy, b.bands[k].dy);
    }
  }
  // Written again, the same bytes; nothing else left in the folder.
  const std::string again = (folder / "again.motion").string();
  // Writes what was read and not the original, so anything lost in the reading would show as a
  // difference in the bytes. The count of 2 stands for clip.motion and again.motion; a temporary
  // file left behind would make it 3.
  WriteMotionFile(back, again);
  EXPECT_EQ(Slurp(path), Slurp(again));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Pins the exact text, so a change of order, spacing or number format fails here even if reader
// and writer still agree with each other. A frame line holds index, time, kind, confidence,
// segment, a, b, tx, ty, tracks and inliers, then after the bar dx, dy and tracks for each band.
TEST(MotionFile, TheDocumentedLayout) {
  const fs::path folder = TestFolder("layout");
  MotionFile file;
  file.width = 1920;
  file.height = 1080;
  file.analysis_width = 960;
  file.analysis_height = 540;
  file.scan_columns = true;
  file.bands = 2;
  // Left at its defaults, which have to come out as a valid frame 0: kind first, time 0, the
  // identity motion 1 0 0 0, and no bar because it has no bands.
  FrameEstimate first;
  FrameEstimate second;
  second.pts_us = 33367;
  second.kind = FrameKind::kMeasured;
  // Expected in the text as 0.93, not as seventeen digits, while the round trip demands the same
  // bits: numbers are written as briefly as exact reading back allows.
  second.confidence = 0.93;
  second.to_previous = {0.99998, 0.00012, 1.25, -0.5};
  second.tracks = 412;
  second.inliers = 398;
  second.bands = {{0.01, -0.02, 51}, {0, 0, 0}};
  file.frames = {first, second};
  const std::string path = (folder / "clip.motion").string();
  WriteMotionFile(file, path);
  EXPECT_EQ(Slurp(path),
            "STEADIFY-MOTION 1\n"
            "picture 1920 1080\n"
            "analysis 960 540\n"
            "scan columns\n"
            "bands 2\n"
            "frames 2\n"
            "F 0 0 first 0 0 1 0 0 0 0 0\n"
            "F 1 33367 measured 0.93 0 0.99998 0.00012 1.25 -0.5 412 398 | 0.01 -0.02 51 0 0 0\n");
  // Comments, blank lines and extra spaces are read past.
  Spit(path,
       "STEADIFY-MOTION 1\n# made by hand\npicture 1920 1080\n\nanalysis 960 540\nscan columns\n"
       "bands 2\n  # two frames\nframes 2\nF 0 0 first 0 0 1 0 0 0 0 0\n"
       "F  1 33367 measured 0.93 0 0.99998 0.00012 1.25 -0.5 412 398 |  0.01 -0.02 51 0 0 0 \r\n");
  // The expected value is still the frames built above, so the comments, the gaps and the carriage
  // return at the end of the last line must leave no trace in the numbers.
  EXPECT_TRUE(ReadMotionFile(path).frames == file.frames);
}

// A sound file as text, with `edit` applied to it.
std::string SoundText() {
  return "STEADIFY-MOTION 1\n"             // line 1
         "picture 1280 720\n"              // 2
         "analysis 640 360\n"              // 3
         "scan rows\n"                     // 4
         "bands 2\n"                       // 5
         "frames 4\n"                      // 6
         "F 0 0 first 0 0 1 0 0 0 0 0\n"   // 7
         "F 1 40000 measured 0.9 0 1.001 0.002 3.5 -1.25 300 280 | 0.1 0 140 -0.1 0 140\n"  // 8
         "F 2 80000 cut 0 1 1 0 0 0 12 0\n"                                                  // 9
         "F 3 120000 measured 0.8 1 0.999 -0.001 -2 4 250 200 | 0 0.05 90 0 -0.05 110\n";   // 10
}

// Changes the first occurrence only, so `from` must be long enough to hit the intended line. If it
// isn't found, the test fails here and the text goes back unchanged, which keeps an outdated case
// from passing unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(MotionFile, DamageIsRefusedWithTheLineAndTheFault) {
  const fs::path folder = TestFolder("damage");
  const std::string path = (folder / "clip.motion").string();
  Spit(path, SoundText());
  // The undamaged text has to be read first; otherwise a case could be refused for a fault that
  // all of them share.
  ASSERT_EQ(ReadMotionFile(path).frames.size(), 4u);

  const std::string sound = SoundText();
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // the whole message after "PATH: "
  } kCases[] = {
      {"empty", "", "the file is empty (cut off before its first line)"},
      {"another format", "VID.STAB 1\n", "line 1: not a Steadify motion file (it should begin with \"STEADIFY-MOTION 1\")"},
      {"another version", Replace(sound, "STEADIFY-MOTION 1", "STEADIFY-MOTION 2"),
       "line 1: a motion file of version 2; this program reads version 1"},
      {"a version that is no number", Replace(sound, "STEADIFY-MOTION 1", "STEADIFY-MOTION one"),
       "line 1: the version \"one\" is not a whole number"},
      {"header out of order", Replace(sound, "picture 1280 720\nanalysis 640 360\n", "analysis 640 360\npicture 1280 720\n"),
       "line 2: \"picture\" expected, found \"analysis\""},
      {"a size missing", Replace(sound, "picture 1280 720", "picture 1280"),
       "line 2: \"picture\" takes 2 values, this line has 1"},
      {"zero width", Replace(sound, "analysis 640 360", "analysis 0 360"),
       "line 3: the analysis width 0 is out of range (1 to 65536)"},
      {"odd scan order", Replace(sound, "scan rows", "scan diagonals"),
       "line 4: the scan order is \"rows\" or \"columns\", not \"diagonals\""},
      {"a missing frame", Replace(sound, "F 1 40000 measured 0.9 0 1.001 0.002 3.5 -1.25 300 280 | 0.1 0 140 -0.1 0 140\n", ""),
       "line 8: frame 1 is missing (found frame 2)"},
      {"a repeated frame", Replace(sound, "F 2 80000 cut", "F 1 80000 cut"),
       "line 9: frame 1 again (frame 2 expected next): a repeated or misplaced frame"},
      {"time standing still", Replace(sound, "F 2 80000", "F 2 40000"),
       "line 9: time 40000 µs is not after the previous frame's 40000 µs"},
      {"time going back", Replace(sound, "F 3 120000", "F 3 70000"),
       "line 10: time 70000 µs is not after the previous frame's 80000 µs"},
      {"NaN", Replace(sound, "3.5 -1.25", "nan -1.25"), "line 8: tx is not a finite number (nan)"},
      {"infinity", Replace(sound, "1.001 0.002", "inf 0.002"), "line 8: a is not a finite number (inf)"},
      {"NaN confidence", Replace(sound, "measured 0.9", "measured nan"), "line 8: the confidence is not a finite number (nan)"},
      {"confidence above 1", Replace(sound, "measured 0.9", "measured 1.5"), "line 8: the confidence 1.5 is outside 0 to 1"},
      {"scale out of range", Replace(sound, "1.001 0.002", "2.5 0"), "line 8: the scale 2.5 is outside 0.5 to 2"},
      {"a shift of many pictures", Replace(sound, "3.5 -1.25", "3.5 -3000"),
       "line 8: ty -3000 is beyond 2880 px (4 picture sizes)"},
      {"garbage number", Replace(sound, "3.5 -1.25", "3.5x -1.25"), "line 8: tx \"3.5x\" is not a number"},
      {"NaN in a band", Replace(sound, "| 0.1 0 140", "| nan 0 140"), "line 8: a band's dx is not a finite number (nan)"},
      {"a band missing", Replace(sound, "| 0.1 0 140 -0.1 0 140", "| 0.1 0 140"),
       "line 8: 3 band values; the file declares 2 bands of three (dx dy tracks)"},
      {"a band too many", Replace(sound, "| 0.1 0 140 -0.1 0 140", "| 0.1 0 140 -0.1 0 140 0 0 0"),
       "line 8: 9 band values; the file declares 2 bands of three (dx dy tracks)"},
      {"bands without their bar", Replace(sound, "| 0.1 0 140 -0.1 0 140", "0.1 0 140 -0.1 0 140"),
       "line 8: \"|\" expected before the bands, found \"0.1\""},
      {"too few values", Replace(sound, "300 280 |", "300 |"), "line 8: the inlier count \"|\" is not a whole number"},
      {"a short frame line", Replace(sound, "F 2 80000 cut 0 1 1 0 0 0 12 0", "F 2 80000 cut 0 1 1 0 0 0"),
       "line 9: a frame line has 11 values before its bands; this one has 9"},
      {"unknown kind", Replace(sound, "cut 0 1", "jump 0 1"),
       "line 9: unknown kind \"jump\" (first, measured, unreliable or cut)"},
      {"a cut carrying a motion", Replace(sound, "cut 0 1 1 0 0 0", "cut 0 1 1 0 2 0"),
       "line 9: a frame of the kind \"cut\" carries a motion (only \"measured\" frames do; the others hold 1 0 0 0)"},
      {"frame 0 not first", Replace(sound, "F 0 0 first", "F 0 0 unreliable"),
       "line 7: frame 0 is not of the kind \"first\""},
      {"a second first", Replace(sound, "F 2 80000 cut 0 1", "F 2 80000 first 0 1"),
       "line 9: only frame 0 may be of the kind \"first\""},
      {"segment not grown at a cut", Replace(sound, "cut 0 1 1", "cut 0 0 1"),
       "line 9: segment 0 where 1 follows (segments start at 0 and grow by one at each cut, and only there)"},
      {"segment grown without a cut", Replace(sound, "measured 0.9 0 1.001", "measured 0.9 1 1.001"),
       "line 8: segment 1 where 0 follows (segments start at 0 and grow by one at each cut, and only there)"},
      {"more inliers than tracks", Replace(sound, "300 280", "300 301"), "line 8: 301 inliers among 300 tracks"},
      {"a negative track count", Replace(sound, "300 280", "-300 280"),
       "line 8: the track count -300 is out of range (0 to 2147483647)"},
      {"a band without tracks moving", Replace(sound, "| 0 0.05 90", "| 0 0.05 0"),
       "line 10: a band without tracks carries a motion"},
      {"truncated mid-line", sound.substr(0, sound.size() - 20),
       "line 10: the file is cut off in the middle of this line"},
      {"truncated after a line", sound.substr(0, sound.find("F 2 ")),
       "line 9: the file is cut off: it ends after 2 of the 4 frames it declares"},
      {"truncated in the header", sound.substr(0, sound.find("bands")),
       "line 5: the file is cut off before its \"bands\" line"},
      {"fewer frames declared", Replace(sound, "frames 4", "frames 3"),
       "line 10: one frame more than the 3 the file declares"},
      {"more frames declared", Replace(sound, "frames 4", "frames 5"),
       "line 11: the file is cut off: it ends after 4 of the 5 frames it declares"},
      {"a stray line", sound + "G 4\n", "line 11: a frame line (\"F ...\") expected, found \"G\""},
  };
  // The cases share one path, and Spit truncates it, so nothing of the previous case remains.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Spit(path, c.text);
    // Only MotionFileError counts as a refusal. An exception of another type leaves the test body,
    // which gtest reports as a failure, and the remaining cases do not run.
    try {
      ReadMotionFile(path);
      ADD_FAILURE() << "read without complaint";
    } catch (const MotionFileError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.expected);
    }
  }
}

TEST(MotionFile, MissingFileNamesTheFileAndTheReason) {
  const fs::path folder = TestFolder("missing");
  const std::string path = (folder / "nowhere.motion").string();
  try {
    ReadMotionFile(path);
    ADD_FAILURE() << "read a missing file";
  } catch (const MotionFileError& e) {
    // There is no line to name here, so the system's own reason follows the path; the wording is
    // the one for ENOENT on Linux.
    EXPECT_EQ(std::string(e.what()), path + ": cannot open the motion file: No such file or directory");
  }
}

TEST(MotionFile, WriteFailsCleanly) {
  const fs::path folder = TestFolder("write_fails");
  const MotionFile file = Sample();
  // Into a folder that does not exist: the system's reason, nothing left.
  const std::string nowhere = (folder / "missing" / "clip.motion").string();
  // Here the path stands inside the sentence, unlike the reader's messages, which begin with it.
  try {
    WriteMotionFile(file, nowhere);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write the motion file " + nowhere + ": No such file or directory");
  }
  // Over a folder: the rename fails, and the temporary file goes.
  const fs::path taken = folder / "taken.motion";
  // A file cannot be renamed over a folder, so the write gets as far as its last step before it
  // fails. The count of 1 below is taken.motion itself; a temporary file left beside it would make
  // 2.
  fs::create_directories(taken / "inside");
  EXPECT_THROW(WriteMotionFile(file, taken.string()), std::runtime_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // An existing file is replaced whole.
  const fs::path old = folder / "old.motion";
  // The old text is shorter and no motion file, so reading the frames back shows that nothing of
  // it survived. The folder then holds taken.motion and old.motion, hence 2.
  Spit(old, "old contents\n");
  WriteMotionFile(file, old.string());
  EXPECT_TRUE(ReadMotionFile(old.string()).frames == file.frames);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Contents that break the format's rules are a caller's mistake and raise invalid_argument, where
// a failing disk operation raises runtime_error. The message names the frame by index, as no line
// exists yet.
TEST(MotionFile, WriteRefusesWhatCouldNotBeReadBack) {
  const fs::path folder = TestFolder("write_refuses");
  const std::string path = (folder / "clip.motion").string();
  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer. Each breaks one
    // thing in the sample: frame 1 drops from 3 bands to 2, or the cut at frame 3 goes back to
    // segment 0.
    void (*damage)(MotionFile&);
    std::string expected;
  } kCases[] = {
      {"NaN", [](MotionFile& f) { f.frames[1].to_previous.tx = std::nan(""); }, "frame 1: tx is not a finite number (nan)"},
      {"wrong band count", [](MotionFile& f) { f.frames[1].bands.pop_back(); }, "frame 1: 2 bands; the file declares 3"},
      {"segments", [](MotionFile& f) { f.frames[3].segment = 0; },
       "frame 3: segment 0 where 1 follows (segments start at 0 and grow by one at each cut, and only there)"},
      {"no picture", [](MotionFile& f) { f.width = 0; }, "picture size 0x1080 out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh sample for each case, so the damage of one does not reach the next.
    MotionFile file = Sample();
    c.damage(file);
    try {
      WriteMotionFile(file, path);
      ADD_FAILURE() << "wrote it";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "WriteMotionFile " + path + ": " + c.expected);
    }
    // The refusal has to come before anything stands under the final name; the cases share the
    // path, so a file from one would show in the next as well.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(MotionFile, ScaledToThePicture) {
  // Only the picture size is halved; the motions keep their numbers and now count as pixels of a
  // 960x540 picture. Scaling to 1920x1080 then doubles each shift.
  MotionFile file = Sample();
  file.width = 960;
  file.height = 540;
  const MotionFile full = ScaledTo(file, 1920, 1080);
  EXPECT_EQ(full.width, 1920);
  EXPECT_EQ(full.height, 1080);
  EXPECT_EQ(full.analysis_width, 960);
  EXPECT_EQ(full.analysis_height, 540);
  ASSERT_EQ(full.frames.size(), file.frames.size());
  const FrameEstimate &a = file.frames[1], &b = full.frames[1];
  // a and b hold turn and zoom, which have no unit of pixels, so they stay as they are. Exact
  // equality is fair for the shifts too, because doubling a binary number of this size rounds
  // nothing.
  EXPECT_EQ(b.to_previous.a, a.to_previous.a);
  EXPECT_EQ(b.to_previous.b, a.to_previous.b);
  EXPECT_EQ(b.to_previous.tx, 2 * a.to_previous.tx);
  EXPECT_EQ(b.to_previous.ty, 2 * a.to_previous.ty);
  EXPECT_EQ(b.bands[0].dx, 2 * a.bands[0].dx);
  EXPECT_EQ(b.bands[0].dy, 2 * a.bands[0].dy);
  EXPECT_EQ(b.bands[0].tracks, a.bands[0].tracks);
  EXPECT_EQ(b.confidence, a.confidence);
  EXPECT_EQ(b.kind, a.kind);
  // Each axis by its own ratio.
  const MotionFile odd = ScaledTo(file, 1440, 1620);
  // 1440 / 960 = 1.5 across and 1620 / 540 = 3 down. These products can round, so the comparison
  // allows the few last-place units of EXPECT_DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(odd.frames[4].to_previous.tx, 1.5 * file.frames[4].to_previous.tx);
  EXPECT_DOUBLE_EQ(odd.frames[4].to_previous.ty, 3 * file.frames[4].to_previous.ty);
  EXPECT_DOUBLE_EQ(odd.frames[4].bands[2].dx, 1.5 * file.frames[4].bands[2].dx);
  EXPECT_DOUBLE_EQ(odd.frames[4].bands[2].dy, 3 * file.frames[4].bands[2].dy);
  // And back.
  const MotionFile back = ScaledTo(full, 960, 540);
  // Halving undoes the doubling exactly, even for the band shift of 5e-324, so whole frames can be
  // compared with no tolerance.
  EXPECT_TRUE(back.frames == file.frames);
  // A target side of zero or less is refused and not scaled to.
  EXPECT_THROW(ScaledTo(file, 0, 540), std::invalid_argument);
  EXPECT_THROW(ScaledTo(file, 960, -1), std::invalid_argument);
}

}  // namespace
}  // namespace steadify::motion
