/*
 * Runs option strings through a small host and checks where the values land, which errors come
 * back and what gets logged. A parse sorts the words into a global and a file group, applies the
 * global group first and then the file group, and writes to host fields, record members or
 * handlers. Log level options are the exception: they take effect before the rest of the string.
 * Further tests call the lookup, single-option and row-checking functions directly. The logger's
 * level and flags are shared by the whole process, so tests that change them restore them.
 */
#include <gtest/gtest.h>

#include "option_test_support.h"
#include "options/error_text.h"

namespace steadify {
namespace {

using testing::TestHost;
using testing::TestRecord;

// The text reported for AVERROR(EINVAL), expected either alone or at the end of a longer message.
const char* const kEinvalText = "Invalid argument / Invalid data found when processing input";

class ParseTest : public testing::HostTest {};

TEST_F(ParseTest, GlobalAndFileOptionsLandInTheirTargets) {
  // Mixes both groups and the value kinds in one string. Times are stored in microseconds, so 1:30
  // is 90 s or 90000000; 0x10 shows that integers may be hexadecimal; the -fs value is the largest
  // that an int64 can hold.
  ASSERT_EQ(host.ParseOutput(rec,
                             "-y -nocopyts -ss 1:30 -c:v libx264 -async 0x10 -c:v mpeg4 -ac:a 2 -q:v 2.5 "
                             "-muxdelay 0.5 -fs 9223372036854775807 -frame_drop_threshold 1.5 -frames:v 12 -c aac "
                             "-f matroska -map 0:v"),
            0);
  EXPECT_EQ(host.file_overwrite, 1);
  EXPECT_EQ(host.copy_ts, 0);
  EXPECT_EQ(host.audio_sync_method, 16);
  EXPECT_FLOAT_EQ(host.frame_drop_threshold, 1.5f);
  EXPECT_EQ(rec.start_time, 90000000);
  EXPECT_EQ(rec.limit_filesize, INT64_MAX);
  EXPECT_FLOAT_EQ(rec.mux_max_delay, 0.5f);
  EXPECT_EQ(rec.format, "matroska");
  EXPECT_EQ(rec.maps, std::vector<std::string>{"0:v"});
  // The second -c:v does not replace the first: both stay, in the order given, and the -c without
  // a specifier has an empty one.
  ASSERT_EQ(rec.codec_names.size(), 3u);
  EXPECT_EQ(rec.codec_names[0].specifier, "v");
  EXPECT_EQ(rec.codec_names[0].u.str, "libx264");
  EXPECT_EQ(rec.codec_names[1].specifier, "v");
  EXPECT_EQ(rec.codec_names[1].u.str, "mpeg4");
  EXPECT_EQ(rec.codec_names[2].specifier, "");
  EXPECT_EQ(rec.codec_names[2].u.str, "aac");
  ASSERT_EQ(rec.audio_channels.size(), 1u);
  EXPECT_EQ(rec.audio_channels[0].specifier, "a");
  EXPECT_EQ(rec.audio_channels[0].u.i, 2);
  ASSERT_EQ(rec.qscale.size(), 1u);
  EXPECT_DOUBLE_EQ(rec.qscale[0].u.dbl, 2.5);
  ASSERT_EQ(rec.max_frames.size(), 1u);
  EXPECT_EQ(rec.max_frames[0].u.i64, 12);
  // The sorting: global options in the global group, per-file ones in the file group.
  const TOptionParseContext& ctx = *host.FOptions.OptionParseContext();
  EXPECT_EQ(ctx.global_opts.nb_opts(), 4);  // y, nocopyts, async, frame_drop_threshold
  // Occurrences are counted, not distinct options: -c:v twice and -c once make three of the
  // eleven.
  EXPECT_EQ(ctx.file_opts.nb_opts(), 11);
  // copy_ts was 0 from the start, so its value proves nothing about -nocopyts. The group shows
  // that the word was recognised: it keeps its "no" spelling and carries the value "0".
  EXPECT_EQ(ctx.global_opts.opts[1].key, "nocopyts");
  EXPECT_EQ(ctx.global_opts.opts[1].val, "0");
}

TEST_F(ParseTest, LaterOccurrenceOverwritesAPlainValue) {
  ASSERT_EQ(host.ParseInput(rec, "-ss 5 -itsscale 2 -ss 00:00:01.5 -stream_loop -1 -find_stream_info"), 0);
  EXPECT_EQ(rec.start_time, 1500000);
  // "-1" is taken as the argument of -stream_loop although it begins with a dash.
  EXPECT_EQ(rec.loop, -1);
  EXPECT_EQ(host.find_stream_info, 1);
  ASSERT_EQ(rec.ts_scale.size(), 1u);
  EXPECT_DOUBLE_EQ(rec.ts_scale[0].u.dbl, 2.0);
  // -find_stream_info is sorted into the file group but written to the engine.
  host.find_stream_info = 7;
  // The 7 is neither switch value, so finding 0 afterwards proves that the parse wrote the field.
  TestRecord rec2 = host.NewRecord();
  ASSERT_EQ(host.ParseInput(rec2, "-nofind_stream_info"), 0);
  EXPECT_EQ(host.find_stream_info, 0);
}

// Values that cannot be converted leave the parse as exceptions, not as return codes. The two
// large numbers are one above the int and int64 maximum. The message names the option as typed,
// specifier included, as in "q:v".
TEST_F(ParseTest, ConversionFailuresRaiseWithTheirTexts) {
  struct Case {
    const char* options;
    const char* what;
  } cases[] = {
      {"-ss abc", "Invalid duration specification for \"ss\": \"abc\""},
      {"-async 2147483648", "Expected integer for \"async\" but found \"2147483648\""},
      {"-async 1.5", "Expected integer for \"async\" but found \"1.5\""},
      {"-fs 9223372036854775808", "Expected int64 for \"fs\" but found \"9223372036854775808\""},
      {"-frame_drop_threshold 1,5", "Expected float for \"frame_drop_threshold\" but found \"1,5\""},
      {"-q:v x", "Expected double for \"q:v\" but found \"x\""},
      {"-ac:a two", "Expected integer for \"ac:a\" but found \"two\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TestRecord r = host.NewRecord();
    // Caught by hand because the exact text matters; an exception of a type not derived from
    // std::runtime_error would escape and fail the test.
    try {
      host.ParseOutput(r, c.options);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST_F(ParseTest, ErrorTextsWithAndWithoutHalting) {
  struct Case {
    const char* name;
    bool input;  // parse as input file (else output)
    const char* options;
    // Applies to the halting run only; without halting, the same input has to return 0.
    int halt_result;
    std::string halt_message;
    std::vector<std::string> log_lines;  // logged in both modes
  } cases[] = {
      {"first word without a dash", false, "out.mkv -y", AVERROR(EINVAL),
       std::string("Failed to parse options on \"out.mkv\"\r\n") + kEinvalText, {}},
      {"unknown option with a value", false, "-bogus 5 -y", AVERROR_OPTION_NOT_FOUND, "Option not found",
       {"Unrecognized option \"bogus\"."}},
      {"missing argument", false, "-y -ss", AVERROR(EINVAL), kEinvalText,
       {"Missing argument for option \"ss\"."}},
      {"input-only option in an output string", false, "-stream_loop 2", AVERROR(EINVAL), kEinvalText,
       {"Option stream_loop (set number of times input stream shall be looped) cannot be applied to output file "
        "out.mp4 -- you are trying to apply an input option to an output file or vice versa. Move this option "
        "before the file it belongs to."}},
      {"output-only option in an input string", true, "-map 0", AVERROR(EINVAL), kEinvalText, {}},
      {"failing handler", false, "-fails x", AVERROR(EINVAL),
       std::string("handler says no\r\nFailed to set value \"x\" for option \"fails\": ") + kEinvalText + "\r\n" +
           kEinvalText,
       {std::string("Failed to set value \"x\" for option \"fails\": ") + kEinvalText}},
  };
  for (const Case& c : cases) {
    // Each input runs in both modes on a new host, so neither options nor error text carry over
    // from one run to the next.
    for (bool halt : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (halt ? " (halting)" : " (not halting)"));
      TestHost h;
      TestRecord r = h.NewRecord();
      h.SetHaltOnInvalidOption(halt);
      // Planted so that the two modes can be told apart: halting must replace this text, while a
      // run without halting must leave it as it is.
      h.RecordFailure("untouched");
      // Lives for one run only: it starts empty and gives the callback back before the next run
      // installs its own.
      testing::LibLogCapture log;
      const int ret = c.input ? h.ParseInput(r, c.options) : h.ParseOutput(r, c.options);
      for (const std::string& line : c.log_lines) EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
      if (halt) {
        EXPECT_EQ(ret, c.halt_result);
        EXPECT_EQ(h.LastError(), c.halt_message);
      } else {
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(h.LastError(), "untouched");
      }
    }
  }
}

TEST_F(ParseTest, WithoutHaltingInvalidWordsAreSkipped) {
  host.SetHaltOnInvalidOption(false);
  testing::LibLogCapture log;
  ASSERT_EQ(host.ParseOutput(rec, "stray -bogus 5 -y"), 0);
  EXPECT_TRUE(log.Has("Invalid option \"stray\" found while parsing options, ignore"));
  EXPECT_TRUE(log.Has("Unrecognized option \"bogus\"."));
  // An unknown option does not claim the word after it, so "5" is judged on its own and skipped as
  // well. Parsing then goes on to -y.
  EXPECT_TRUE(log.Has("Invalid option \"5\" found while parsing options, ignore"));
  EXPECT_EQ(host.file_overwrite, 1);
}

TEST_F(ParseTest, AFailingGroupStopsTheGroupsAfterIt) {
  host.SetHaltOnInvalidOption(false);
  // The global handler fails: neither the rest of the global group nor the file group is applied.
  ASSERT_EQ(host.ParseOutput(rec, "-fails x -y -ss 5"), 0);
  // -y follows -fails in the global group, and -ss belongs to the file group, which comes later.
  // Both targets keep their initial values even though the parse returns 0.
  EXPECT_EQ(host.file_overwrite, 0);
  EXPECT_EQ(rec.start_time, AV_NOPTS_VALUE);
}

TEST_F(ParseTest, AnEmptyStringAppliesOnlyThePresets) {
  // Presets use name=value pairs instead of dashes, and vcodec still goes through its alias into
  // codec_names. They are applied without being sorted into the file group, which therefore stays
  // empty.
  ASSERT_EQ(host.ParseOutput(rec, "", "vcodec=libx264"), 0);
  ASSERT_EQ(rec.codec_names.size(), 1u);
  EXPECT_EQ(rec.codec_names[0].u.str, "libx264");
  EXPECT_EQ(host.FOptions.OptionParseContext()->file_opts.nb_opts(), 0);
}

// ParseOption applies a single option and returns how many argument words it used: 1 for a value,
// 0 for a switch, or a negative error code. The record may be null for an option whose target is a
// host field.
TEST_F(ParseTest, ParseOptionForHandlers) {
  const auto table = host.OptionTable();
  EXPECT_EQ(ParseOption(host, &rec, "codec:a", "aac", table), 1);
  EXPECT_EQ(ParseOption(host, nullptr, "y", nullptr, table), 0);
  EXPECT_EQ(host.file_overwrite, 1);
  EXPECT_EQ(ParseOption(host, nullptr, "nocopyts", nullptr, table), 0);
  EXPECT_EQ(host.copy_ts, 0);
  EXPECT_EQ(ParseOption(host, &rec, "nosuch", "1", table), AVERROR(EINVAL));
  // These texts have no full stop at the end, unlike the log lines that a whole-string parse
  // writes for the same mistakes.
  EXPECT_EQ(LastOptionError, "Unrecognized option \"nosuch\"");
  EXPECT_EQ(ParseOption(host, &rec, "ss", nullptr, table), AVERROR(EINVAL));
  EXPECT_EQ(LastOptionError, "Missing argument for option \"ss\"");
  // Of all the calls above, the first alone added an entry, with "a" split off from "codec:a".
  ASSERT_EQ(rec.codec_names.size(), 1u);
  EXPECT_EQ(rec.codec_names[0].specifier, "a");
}

TEST_F(ParseTest, LocateOptionSkipsArguments) {
  const auto table = host.OptionTable();
  // Positions count from 0: -ss is 0 and takes the "-v" at 1, so the first real -v is at 6.
  const std::vector<std::string> words = {"-ss", "-v", "-y", "-nocopyts", "-unknown", "x", "-v", "debug"};
  // "-v" after -ss is its argument; -unknown takes one word.
  EXPECT_EQ(LocateOption(words, table, "v"), 6);
  // The "no" form counts as a match, so looking for copyts finds "-nocopyts".
  EXPECT_EQ(LocateOption(words, table, "copyts"), 3);
  EXPECT_EQ(LocateOption(words, table, "unknown"), 4);
  // Names are compared, not targets: -v shares its handler with -loglevel but is not reported for
  // it. -1 means not found.
  EXPECT_EQ(LocateOption(words, table, "loglevel"), -1);
}

// The table check behind the compile-time assertion on the engine's table
// and the check before each parse.
TEST(OptionRowProblem, NamesRowsWhoseTargetDoesNotFitTheirFlags) {
  using H = TestHost;
  using R = TestRecord;
  struct Case {
    TOptionDef row;
    const char* problem;  // nullptr: the row is sound
  };
  const Case kCases[] = {
      {{"y", ofBool, EngineField<&H::file_overwrite>(), "h"}, nullptr},
      {{"r", ofHasArg | ofString | ofSpec | ofInput, FileField<&R::frame_rates>(), "h"}, nullptr},
      {{"vcodec", ofHasArg | ofPerFile | ofInput, Alias("codec:v"), "h"}, nullptr},
      {{"map", ofHasArg | ofPerFile, Handler<&ApplyLogLevelOption>(), "h"}, "ofPerFile without ofInput or ofOutput"},
      {{"y", ofBool, {}, "h"}, "a row needs a target"},
      {{"async", ofHasArg | ofInt, EngineField<&H::frame_drop_threshold>(), "h"},
       "engine field does not match the kind bits"},
      {{"f", ofHasArg | ofString, FileField<&R::format>(), "h"}, "engine field does not match the kind bits"},
      {{"ss", ofHasArg | ofTime | ofOffset | ofInput, FileField<&R::loop>(), "h"},
       "record member does not match the kind bits"},
      {{"c", ofHasArg | ofString | ofSpec | ofInput, FileField<&R::format>(), "h"},
       "ofSpec target is not a TSpecifierList member of the record"},
      {{"c", ofHasArg | ofSpec | ofInput, FileField<&R::codec_names>(), "h"}, "ofSpec without a value kind"},
      {{"vf", ofHasArg | ofOutput, FileField<&R::filters>(), "h"},
       "a row without a value kind needs a handler or an alias"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row.name);
    const char* problem = OptionRowProblem(c.row);
    // EXPECT_STREQ accepts two null pointers as equal, so sound rows and faulty ones go through
    // the same check.
    EXPECT_STREQ(problem, c.problem);
  }
  // The last row is the empty end marker, not an option, and is left out.
  for (const TOptionDef& row : TestHost::Table().first(TestHost::Table().size() - 1)) {
    EXPECT_EQ(OptionRowProblem(row), nullptr) << row.name;
  }
}

// Saves the process-wide log flags and level before each test and puts them back afterwards, so
// that the order of tests does not matter.
class LogLevelTest : public testing::WithLibraries {
 protected:
  void SetUp() override {
    saved_flags_ = FFLogger().LogFlags();
    saved_level_ = FFLogger().LogLevel();
  }
  void TearDown() override {
    FFLogger().SetLogFlags(saved_flags_);
    FFLogger().SetLogLevel(saved_level_);
  }
  int saved_flags_ = 0;
  TLogLevel saved_level_ = llInfo;
};

TEST_F(LogLevelTest, Grammar) {
  constexpr int kSkip = AV_LOG_SKIP_REPEATED;
  constexpr int kPrint = AV_LOG_PRINT_LEVEL;
  // A flag without a sign at the start replaces the current flags: "level+warning" drops kSkip,
  // while "+level+error" keeps it. "repeat" works in reverse, since it clears the skip bit and
  // "-repeat" sets it. Numbers between two levels go to the lower one, so 20 becomes error (16,
  // below warning at 24), and 100 ends at trace. An empty argument changes nothing.
  struct Case {
    const char* arg;
    int flags;  // expected flags, starting from kSkip
    int level;  // expected level, starting from info
  } cases[] = {
      {"debug", kSkip, AV_LOG_DEBUG},
      {"quiet", kSkip, AV_LOG_QUIET},
      {"+trace", kSkip, AV_LOG_TRACE},
      {"repeat+info", 0, AV_LOG_INFO},
      {"level+warning", kPrint, AV_LOG_WARNING},
      {"+level+error", kSkip | kPrint, AV_LOG_ERROR},
      {"-repeat+verbose", kSkip, AV_LOG_VERBOSE},
      {"+repeat", 0, AV_LOG_INFO},
      {"-level", kSkip, AV_LOG_INFO},
      {"level-repeat", kPrint | kSkip, AV_LOG_INFO},
      {"20", kSkip, AV_LOG_ERROR},
      {"-8", kSkip, AV_LOG_QUIET},
      {"100", kSkip, AV_LOG_TRACE},
      {"", kSkip, AV_LOG_INFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // Flags and level persist between calls, so each case has to begin from the same state.
    FFLogger().SetLogFlags(kSkip);
    FFLogger().SetLogLevel(llInfo);
    EXPECT_EQ(ApplyLogLevelOption(nullptr, "loglevel", c.arg), 0);
    EXPECT_EQ(FFLogger().LogFlags(), c.flags);
    EXPECT_EQ(LogLevelToAV(FFLogger().LogLevel()), c.level);
    // The libraries must see the new settings too, not just the logger object.
    EXPECT_EQ(ff::av_log_get_flags(), c.flags);
    EXPECT_EQ(ff::av_log_get_level(), c.level);
  }
}

TEST_F(LogLevelTest, UnknownLevelsAreRefusedWithTheList) {
  const std::string list =
      "Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n\"error\"\r\n\"warning\"\r\n"
      "\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\"trace\"\r\n";
  // Names are case-sensitive and must match entirely, and numbers must be whole. A flag followed
  // by a bare "+" is refused, although an entirely empty argument is accepted.
  for (const char* arg : {"Debug", "verbose2", "repeat+", "1.5", "++info"}) {
    SCOPED_TRACE(arg);
    FFLogger().SetLogLevel(llInfo);
    EXPECT_EQ(ApplyLogLevelOption(nullptr, "loglevel", arg), AVERROR(EINVAL));
    EXPECT_EQ(LastOptionError, "Invalid loglevel \"" + std::string(arg) + "\". " + list);
    // A refused argument must leave the level as it was.
    EXPECT_EQ(FFLogger().LogLevel(), llInfo);
  }
}

TEST_F(LogLevelTest, AppliedBeforeAnyOtherOptionOfTheString) {
  // -record_level stands first in each string, yet its handler must already see the new level. In
  // the last case "-loglevel" is the argument of -record_level, so -v error decides.
  struct Case {
    const char* options;
    int level;
  } cases[] = {
      {"-record_level x -loglevel debug", AV_LOG_DEBUG},
      {"-record_level x -v verbose -y", AV_LOG_VERBOSE},
      // -loglevel wins over -v; an option's argument is not mistaken for one.
      {"-record_level x -v error -loglevel warning", AV_LOG_WARNING},
      {"-record_level -loglevel -v error", AV_LOG_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // None of the expected levels is info, so a level option that was not applied cannot pass.
    FFLogger().SetLogLevel(llInfo);
    // A new host starts with level_seen at 0, which matches no expected level, so a handler that
    // did not run is noticed as well.
    TestHost h;
    TestRecord r = h.NewRecord();
    h.ParseOutput(r, c.options);
    EXPECT_EQ(h.level_seen, c.level);
  }
}

}  // namespace
}  // namespace steadify
