// steadify-cli stabilize on file names that are legal but unusual: names
// that read like another protocol, names near the file system's length
// limit, names that are not UTF-8. Each is the user's file, read and written
// as such, and named in the messages and the JSON line as given.
#include <algorithm>

#include "cli_fixture.h"
#include "json_line.h"

namespace steadify::testing {
namespace {

using Strings = std::vector<std::string>;

// Relative names are the ones the libraries could take for a protocol's
// URL: the tool runs in the videos' folder.
TEST_F(CliTest, NamesThatReadLikeProtocolsAreLocalFiles) {
  const struct {
    std::string input;
    Strings options;
    std::string result;
  } kCases[] = {
      {"colon:file.mp4", {}, "colon:file_steadify.mp4"},
      {"http:clip.mp4", {"-o", "pipe:1.mp4"}, "pipe:1.mp4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const TempDir folder;
    ClipIn(folder.path(), c.input);
    Strings args = {"stabilize"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.input);
    const CliResult run = RunCli(args, {tmp_.path(), false, {}, {}, folder.path()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.input + " \u2192 " + c.result + "\n");
    Strings expected = {c.input, c.result};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(folder.path()), expected);
    EXPECT_EQ(ReadMediaFacts(folder / c.result).video_frames, kClipFrames);
    ExpectNoTemporaryFiles();
  }
}

// The result is written under a hidden name beside it until it is
// complete: a result's name that the folder takes never fails for that
// name's sake, and one it does not take is refused before the analysis.
TEST_F(CliTest, ResultNamesUpToTheFoldersLimitWorkAndLongerOnesAreRefusedFirst) {
  std::string cjk;
  while (cjk.size() + 3 <= 234) cjk += "\u6296";  // three bytes each
  const struct {
    std::string input;  // its result adds 9 bytes ("_steadify")
    const char* refusal;  // nullptr: it works
  } kCases[] = {
      {std::string(236, 'a') + ".mp4", nullptr},
      {"'q' \"d\": " + cjk.substr(0, 225) + ".mp4", nullptr},
      {std::string(243, 'c') + ".mp4", "_steadify.mp4 is 256 bytes long; its folder "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.input.size()) + " bytes");
    const TempDir folder;
    const std::string input = ClipIn(folder.path(), c.input);
    const CliResult run = RunCli({"stabilize", input}, {tmp_.path(), false, {}, {}});
    const std::string result = c.input.substr(0, c.input.size() - 4) + "_steadify.mp4";
    if (c.refusal == nullptr) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      Strings expected = {c.input, result};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(FolderNames(folder.path()), expected);
    } else {
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("started"), std::string::npos) << run.err;
      EXPECT_EQ(FolderNames(folder.path()), Strings{c.input});
    }
    EXPECT_EQ(run.err.find(".steadify-"), std::string::npos) << run.err;
    ExpectNoTemporaryFiles();
  }
}

// A name is any bytes: the JSON line stays valid UTF-8 and carries the
// exact bytes beside the readable name.
TEST_F(CliTest, JsonLineIsValidUtf8ForAnyFileName) {
  const std::string name = "clip\xff\xfe \xe6\x8a.mp4";
  const std::string input = Clip(name);
  const CliResult run = Run({"stabilize", "--json", input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(cli::IsValidUtf8(run.out)) << run.out;
  EXPECT_NE(run.out.find("clip\\ufffd\\ufffd \\ufffd\\ufffd.mp4\""), std::string::npos) << run.out;
  std::string bytes;
  for (const char c : input) bytes += (bytes.empty() ? "" : ", ") + std::to_string(static_cast<unsigned char>(c));
  EXPECT_NE(run.out.find("\"input_bytes\": [" + bytes + "]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"output_bytes\": ["), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "clip\xff\xfe \xe6\x8a_steadify.mp4"));
}

}  // namespace
}  // namespace steadify::testing
