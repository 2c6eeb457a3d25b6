/*
 * Feeds presets text, one name=value pair per line, through the option parser, both as a string
 * and as a file named by an option. Results are read back from two places: the codec names
 * collected in the record, and the library options in the file group's codec dictionary. Direct
 * calls report a failure through their return code and LastOptionError, while a whole parse wraps
 * that text into the host's LastError. Whether the host halts on invalid options changes the
 * outcome, so the tests that compare the two modes set it explicitly.
 */
#include <gtest/gtest.h>

#include "option_test_support.h"

namespace steadify {
namespace {

using testing::DictValue;
using testing::TestHost;
using testing::TestRecord;

// Two messages share this error code, hence the slash. In a failed parse it follows the more
// specific text on a line of its own.
const char* const kEinvalText = "Invalid argument / Invalid data found when processing input";

// "specifier=value" for each codec name, in order.
std::vector<std::string> CodecNames(const TestRecord& r) {
  // Order and duplicates are kept, so a test sees which entries were added and in what sequence.
  std::vector<std::string> out;
  for (const TSpecifierValue& v : r.codec_names) out.push_back(v.specifier + "=" + v.u.str);
  return out;
}

class PresetsTest : public testing::HostTest {};

// A line is trimmed, then split at its first equals sign, so "vcodec=a=b=c" gives the value
// "a=b=c". A # starts a comment at the beginning of a line; later in the line it belongs to the
// value. In the first case "\n\r" is two line ends with an empty line between them, which is
// skipped. The <CRLF> marker counts as a line end just in upper case, while codec keys match in
// any case.
TEST_F(PresetsTest, LineEndsMarkersAndComments) {
  struct Case {
    const char* name;
    std::string presets;
    std::vector<std::string> codecs;
    const char* threads;  // the file's codec dictionary entry
  } cases[] = {
      {"every line end", "vcodec=a\r\nacodec=b\nscodec=c\rdcodec=d\n\rvcodec=e", {"v=a", "a=b", "s=c", "d=d", "v=e"},
       "<none>"},
      {"marker", "vcodec=libx264<CRLF>threads=2", {"v=libx264"}, "2"},
      {"lower-case marker is text", "vcodec=libx264<crlf>threads=2", {"v=libx264<crlf>threads=2"}, "<none>"},
      {"comments and blanks", "# a comment\n\n   \t\n  threads=3 # not a comment  \n#vcodec=x", {}, "3 # not a comment"},
      {"value with =", "vcodec=a=b=c", {"v=a=b=c"}, "<none>"},
      {"codec keys in any case", "VCODEC=h264<CRLF>Acodec=aac", {"v=h264", "a=aac"}, "<none>"},
      {"surrounding blanks trimmed", "  \r\n threads=4\t\r\n", {}, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost h;
    TestRecord r = h.NewRecord();
    ASSERT_EQ(h.ParsePresets(&r, c.presets, "output file"), 0) << h.LastError() << LastOptionError;
    EXPECT_EQ(CodecNames(r), c.codecs);
    EXPECT_EQ(DictValue(h.FileGroup().codec_opts, "threads"), c.threads);
  }
}

// When halting, the first bad line ends the parse with its code and text. Otherwise the call
// returns 0 and the lines after it still apply. An empty value differs from an empty name here:
// "vcodec=" still records "v=" without halting, whereas "=value" records nothing. Blanks around
// the equals sign are not trimmed, so "threads = 2" looks up the name "threads " with its trailing
// blank and finds no option.
TEST_F(PresetsTest, FailuresWithAndWithoutHalting) {
  struct Case {
    const char* presets;
    int halt_result;
    std::string halt_error;                // LastOptionError when halting
    std::vector<std::string> codecs_free;  // codec names applied without halting
  } cases[] = {
      {"justaname\nvcodec=x", AVERROR(EINVAL), "Invalid syntax: \"justaname\"", {"v=x"}},
      {"vcodec=\nacodec=y", AVERROR(EINVAL), "Invalid syntax: \"vcodec=\"", {"v=", "a=y"}},
      {"=value\nacodec=y", AVERROR(EINVAL), "Invalid syntax: \"=value\"", {"a=y"}},
      {"threads = 2\nacodec=y", AVERROR_OPTION_NOT_FOUND,
       "Invalid option or argument: \"threads = 2\", parsed as \"threads \" = \" 2\"", {"a=y"}},
      {"srcw=5\nacodec=y", AVERROR(EINVAL),
       "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt "
       "options\r\nInvalid option or argument: \"srcw=5\", parsed as \"srcw\" = \"5\"",
       {"a=y"}},
  };
  for (const Case& c : cases) {
    for (bool halt : {true, false}) {
      SCOPED_TRACE(std::string(c.presets) + (halt ? " halting" : ""));
      TestHost h;
      TestRecord r = h.NewRecord();
      h.SetHaltOnInvalidOption(halt);
      const int ret = h.ParsePresets(&r, c.presets, "output file");
      if (halt) {
        EXPECT_EQ(ret, c.halt_result);
        EXPECT_EQ(LastOptionError, c.halt_error);
      } else {
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(CodecNames(r), c.codecs_free);
      }
    }
  }
}

// The message about the bad line comes first, and the text for the returned code follows after a
// line break.
TEST_F(PresetsTest, FailingPresetsFailTheParseWithTheirText) {
  ASSERT_EQ(host.ParseOutput(rec, "-y", "nonsense"), AVERROR(EINVAL));
  EXPECT_EQ(host.LastError(), std::string("Invalid syntax: \"nonsense\"\r\n") + kEinvalText);
}

// An empty string is skipped before anything is logged. Text holding just blanks and comments is
// parsed and logs its heading once, but must not create a codec dictionary: the pointer stays null
// instead of pointing to an empty one.
TEST_F(PresetsTest, EmptyPresetsChangeNothing) {
  testing::LoggerCapture log;
  EXPECT_EQ(host.ParseInput(rec, "", ""), 0);
  EXPECT_EQ(log.Count("ParseOptions for"), 0);
  EXPECT_EQ(log.Count("ParsePresets for"), 0);
  EXPECT_EQ(host.ParsePresets(&rec, "  \n# only comments\r\t", "input file"), 0);
  EXPECT_EQ(log.Count("ParsePresets for input file:"), 1) << log.All();
  EXPECT_TRUE(rec.codec_names.empty());
  EXPECT_EQ(host.FileGroup().codec_opts.get(), nullptr);
}

TEST_F(PresetsTest, PrecedenceAgainstTheOptionString) {
  testing::TempDir dir;
  const std::string file = testing::WriteFile(dir, "fast.ffpreset", "threads=3\nvcodec=fromfile\n");
  // Direct library options < presets string < the file's own options, in the order written.
  ASSERT_EQ(host.ParseOutput(rec, "-threads 1 -bf 2 -c:v mpeg4", "threads=2\nvcodec=libx264\nbf=4"), 0);
  // All three sources are in play: threads is 1 in the option string and 2 in the presets, so the
  // presets win; bf goes from 2 to 4 in the same way. Codec names are appended, so mpeg4 from the
  // option string lands after libx264 and is the one used.
  EXPECT_EQ(DictValue(host.FileGroup().codec_opts, "threads"), "2");
  EXPECT_EQ(DictValue(host.FileGroup().codec_opts, "bf"), "4");
  EXPECT_EQ(CodecNames(rec), (std::vector<std::string>{"v=libx264", "v=mpeg4"}));  // the last match wins

  // A preset file wins over everything applied before its occurrence.
  TestRecord r2 = host.NewRecord();
  // The file's threads=3 beats both 1 and 2. Its codec name lands where -vpre stands, after mpeg4
  // and before aac. The path goes in unquoted, so a blank in the temporary directory's name would
  // split it.
  ASSERT_EQ(host.ParseOutput(r2, "-threads 1 -c:v mpeg4 -vpre " + file + " -c:a aac", "threads=2"), 0);
  EXPECT_EQ(DictValue(host.FileGroup().codec_opts, "threads"), "3");
  EXPECT_EQ(CodecNames(r2), (std::vector<std::string>{"v=mpeg4", "v=fromfile", "a=aac"}));
}

TEST_F(PresetsTest, PresetFilesByPath) {
  using namespace std::string_literals;
  testing::TempDir dir;
  struct Case {
    const char* name;
    // Raw file content. The UTF-16 rows need the s suffix, because a plain literal would end at
    // its first zero byte. In the little-endian row the bytes E9 00 are U+00E9, which must arrive
    // as the UTF-8 bytes C3 A9.
    std::string bytes;
    std::vector<std::string> codecs;
    const char* threads;
  } cases[] = {
      {"bom and crlf", "\xEF\xBB\xBF# comment\r\nvcodec=libx264\r\nthreads=2\r\n", {"v=libx264"}, "2"},
      {"cr only", "acodec=aac\rthreads=5", {"a=aac"}, "5"},
      {"marker has no meaning", "vcodec=a<CRLF>threads=2\n", {"v=a<CRLF>threads=2"}, "<none>"},
      {"utf-16le", "\xFF\xFEv\0c\0o\0d\0e\0c\0=\0\xE9\0\n\0"s, {"v=\xC3\xA9"}, "<none>"},
      {"utf-16be", "\xFE\xFF\0a\0c\0o\0d\0e\0c\0=\0x"s, {"a=x"}, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one host, and the third expects no threads entry after the second set it to
    // 5, so each round has to begin with an empty file group.
    TestRecord r = host.NewRecord();
    const std::string path = testing::WriteFile(dir, "p.ffpreset", c.bytes);
    ASSERT_EQ(host.ApplyPresetFile(&r, "fpre", path.c_str()), 0) << LastOptionError;
    EXPECT_EQ(CodecNames(r), c.codecs);
    EXPECT_EQ(DictValue(host.FileGroup().codec_opts, "threads"), c.threads);
  }
}

TEST_F(PresetsTest, PresetFileErrors) {
  testing::TempDir dir;
  const std::string bad = testing::WriteFile(dir, "bad.ffpreset", "vcodec=ok\nbroken\nthreads = 2\n");
  host.SetHaltOnInvalidOption(true);
  EXPECT_EQ(host.ApplyPresetFile(&rec, "vpre", bad.c_str()), AVERROR(EINVAL));
  EXPECT_EQ(LastOptionError, bad + ": Invalid syntax: \"broken\"");

  // The same file now returns 0: the broken line and the "threads = 2" line are passed over, and
  // the codec name before them stays.
  host.SetHaltOnInvalidOption(false);
  TestRecord r = host.NewRecord();
  EXPECT_EQ(host.ApplyPresetFile(&r, "vpre", bad.c_str()), 0);
  EXPECT_EQ(CodecNames(r), std::vector<std::string>{"v=ok"});

  const std::string refused = testing::WriteFile(dir, "refused.ffpreset", "threads = 2\n");
  host.SetHaltOnInvalidOption(true);
  EXPECT_EQ(host.ApplyPresetFile(&r, "vpre", refused.c_str()), AVERROR_OPTION_NOT_FOUND);
  // A refused option is reported with the bare file name, unlike the syntax error above, which
  // carries the path as it was passed.
  EXPECT_EQ(LastOptionError,
            "refused.ffpreset: Invalid option or argument: \"threads = 2\", parsed as \"threads \" = \" 2\"");
}

TEST_F(PresetsTest, MissingPresetFileFailsTheOptionWhateverTheHaltSetting) {
  const std::string missing = "/nonexistent/dir/x.ffpreset";
  const std::string not_found = "Preset file \"" + missing + "\" not found";
  for (bool halt : {true, false}) {
    SCOPED_TRACE(halt);
    TestHost h;
    TestRecord r = h.NewRecord();
    h.SetHaltOnInvalidOption(halt);
    EXPECT_EQ(h.ApplyPresetFile(&r, "vpre", missing.c_str()), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError, not_found);

    // Plants a known text so that the case without halting can show that the parse left LastError
    // alone.
    h.RecordFailure("untouched");
    TestRecord r2 = h.NewRecord();
    const int ret = h.ParseOutput(r2, "-vpre " + missing + " -ss 5");
    EXPECT_EQ(r2.start_time, AV_NOPTS_VALUE);  // options after the failing one are not applied
    if (halt) {
      EXPECT_EQ(ret, AVERROR(EINVAL));
      // Three lines, from the inside out: the cause, the option with its value, and the text for
      // the returned code.
      EXPECT_EQ(h.LastError(), not_found + "\r\nFailed to set value \"" + missing + "\" for option \"vpre\": " +
                                   kEinvalText + "\r\n" + kEinvalText);
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(h.LastError(), "untouched");
    }
  }
  // A directory is no preset file.
  testing::TempDir dir;
  EXPECT_EQ(host.ApplyPresetFile(&rec, "fpre", dir.path().c_str()), AVERROR(EINVAL));
}

// LastError has no "not found" line although x.ffpreset is just a bare name, so the option is
// refused for an input before its file is looked up.
TEST_F(PresetsTest, PresetFileOptionsAreOutputOnly) {
  EXPECT_EQ(host.ParseInput(rec, "-vpre x.ffpreset"), AVERROR(EINVAL));
  EXPECT_EQ(host.LastError(), kEinvalText);
}

}  // namespace
}  // namespace steadify
