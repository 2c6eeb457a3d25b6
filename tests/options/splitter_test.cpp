/*
 * Tests the helpers beneath the option parser, without parsing a full set of options: cutting a
 * command line into words and quoting them back, finding an option's row, converting text to
 * numbers, guessing an image codec from a file name, naming error codes and growing arrays. The
 * splitter and QuoteWord belong together, since whatever one quotes the other must read back
 * unchanged. Bad numbers give an empty optional, a missing row gives null, and an oversized array
 * throws.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cerrno>

#include "options/error_text.h"
#include "options/file_names.h"
#include "options/grow_array.h"
#include "options/option_parser.h"
#include "options/value_text.h"
#include "option_test_support.h"

namespace steadify {
namespace {

using Words = std::vector<std::string>;

// The quotes open in the middle of a word. They are removed, the blank between them does not
// split, and the text after the closing quote, such as ",unsharp=...", still belongs to the same
// word.
TEST(SplitCommandLine, StabiliserPassStringsWithABlankInThePath) {
  const std::string trf = "/home/user/My Videos/clip.trf";
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"-vf vidstabdetect=shakiness=5:accuracy=15:result=\"" + trf + "\"",
       {"-vf", "vidstabdetect=shakiness=5:accuracy=15:result=" + trf}},
      {"-vf vidstabtransform=smoothing=30:input=\"" + trf + "\",unsharp=5:5:0.8:3:3:0.4",
       {"-vf", "vidstabtransform=smoothing=30:input=" + trf + ",unsharp=5:5:0.8:3:3:0.4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommandLine(c.text), c.words);
  }
}

// Any word, quoted for the splitter, reads back as it was.
TEST(QuoteWord, SplitterReadsEveryWordBack) {
  const Words words = {"",        "plain",     "a b\tc",  "\"",      "\\",       "\\\"",  "a\\",
                       "a\\\\\"b", "\"\"",       "'single'", "tr\xc3\xa4ume", "end\\\\", "x=\"a \"\" b\""};
  std::string line;
  // The separator depends on whether the length so far is odd, which mixes blanks and tabs. The
  // line also ends with a separator, which must not produce an extra empty word.
  for (const std::string& word : words) line += QuoteWord(word) + (line.size() % 2 ? " " : "\t");
  EXPECT_EQ(SplitCommandLine(line), words);
  EXPECT_EQ(QuoteWord(""), "\"\"");
  // Backslashes are doubled when a quote follows, and one more escapes the quote itself, so the
  // one before the inner quote becomes three. The final backslash is doubled too, or it would
  // escape the closing quote.
  EXPECT_EQ(QuoteWord("a\\\"b\\"), "\"a\\\\\\\"b\\\\\"");
}

// Backslashes are plain text unless a run of them meets a quote. Then each pair gives one
// backslash, and an odd one left over makes the quote literal. Inside quotes a doubled quote gives
// one quote and also ends the quoted part, so "a""b c" splits into a"b and c. Outside quotes a
// pair adds nothing to the word. Blanks and tabs separate words, but line breaks do not, and an
// unclosed quote runs to the end of the text.
TEST(SplitCommandLine, QuotingRules) {
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"  a \t b\tc  ", {"a", "b", "c"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"a b\"\tc", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {R"(a\b)", {R"(a\b)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\"b")", {R"(a"b)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("a""b c")", {R"(a"b)", "c"}},
      {R"(a""b)", {"ab"}},
      {R"("""")", {R"(")"}},
      {R"("a\\""b")", {R"(a\"b)"}},
      {R"(abc\)", {R"(abc\)"}},
      {R"(abc\\)", {R"(abc\\)"}},
      {"\"open quote", {"open quote"}},
      {"a\nb\vc\rd", {"a\nb\vc\rd"}},
      {"-metadata title=\"Grüße 世界\" é", {"-metadata", "title=Grüße 世界", "é"}},
      {"\xE4\xB8\\\"", {"\xE4\xB8\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommandLine(c.text), c.words);
  }
}

// The part before the first colon has to equal the row's name as a whole: "c:v" finds c, but "cc"
// does not, and "filter_complex" must not be taken for filter.
TEST(FindOption, NameIsFollowedByEndOrColon) {
  testing::TestHost host;
  const auto table = host.OptionTable();
  struct Case {
    const char* name;
    const char* found;  // nullptr: not found
  } cases[] = {
      {"c", "c"},          {"c:v", "c"},          {"codec:a:0", "codec"}, {"filter:v", "filter"},
      {"filter_complex", nullptr}, {"cc", nullptr}, {"-help", "-help"},   {"help", "help"},
      {"", nullptr},       {"vcodec", "vcodec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TOptionDef* po = FindOption(table, c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(po, nullptr);
    } else {
      ASSERT_NE(po, nullptr);
      EXPECT_STREQ(po->name, c.found);
    }
  }
  // A table without its closing row works the same.
  EXPECT_NE(FindOption(table.first(table.size() - 1), "y"), nullptr);
}

// Blanks may come before the number but not after it. Hexadecimal starts with $ or 0x, after any
// sign, so "-$10" is -16. A value outside the range is refused instead of wrapped: 0x80000000 is
// 2147483648, one more than INT_MAX.
TEST(ValueText, Integers) {
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"42", 42},           {"  42", 42},          {"\t-7", -7},          {"+7", 7},
      {"$1F", 31},          {"0x1f", 31},          {"0X1F", 31},          {"-$10", -16},
      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"0x7FFFFFFF", INT_MAX},
      {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"0x80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},  {"", std::nullopt},  {" ", std::nullopt}, {"12 ", std::nullopt},
      {"1e3", std::nullopt}, {"0x", std::nullopt}, {"$", std::nullopt}, {"--1", std::nullopt},
      {"- 1", std::nullopt}, {"1.0", std::nullopt}, {"0xg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToInt(c.text), c.value);
  }
  EXPECT_EQ(TextToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(TextToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TextToInt64("0x7fffffffffffffff"), INT64_MAX);
  EXPECT_EQ(TextToInt64("9223372036854775808"), std::nullopt);
  // This is 2 to the power 32, which would come out as 0 if it passed through a 32-bit integer.
  EXPECT_EQ(TextToInt64("4294967296"), 4294967296LL);
}

// Unlike the integers, reals accept blanks on both sides. A decimal comma, hexadecimal, inf, nan
// and values too large for a double all give an empty optional.
TEST(ValueText, RealsUseAPointWhateverTheLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.7", 0.7},   {"-1.5e3", -1500.0}, {"+2", 2.0},          {" 3.5\t", 3.5},       {".5", 0.5},
      {"1,5", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"+-1", std::nullopt}, {"1e999", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToDouble(c.text), c.value);
  }
  EXPECT_EQ(TextToFloat("0.25"), 0.25f);
  EXPECT_EQ(TextToFloat("1e50"), std::nullopt);  // beyond a float
  EXPECT_EQ(TextToDouble("1e50"), 1e50);
}

TEST(GuessImageCodec, ExtensionTable) {
  for (const char* name : {"a.jpg", "b.JPEG", "dir/x.Png", "seq.mpg1-img", "f.y", "p.pgmyuv", "s.im24", "w.xwd",
                           "v.svgz", "t.TIF"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(GuessImageCodec(name), 0);
  }
  // A result of 0 means no image codec. The extension has to match completely, so "jpgx" fails,
  // and a dot in a directory name does not count.
  for (const char* name : {"clip.mp4", "noext", "", "dir.png/file", "a.", "x.jpgx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GuessImageCodec(name), 0);
  }
  EXPECT_EQ(LibraryFileName("/tmp/Grüße.png"), "/tmp/Grüße.png");
  EXPECT_EQ(FileNameFromLibrary("/tmp/Grüße.png"), "/tmp/Grüße.png");
}

// Codes are negated errno values. The row for ENOTBLK has its number written out, so it holds
// where that symbol is 15, and it shows the fallback for an errno without a text of its own.
TEST(AVErrorText, RuntimeNumbersBySymbol) {
  struct Case {
    const char* prefix;
    int code;
    const char* text;
  } cases[] = {
      {"", -99999, "Error number -99999 occurred"},
      {"clip.mp4", -ENOENT, "clip.mp4: No such file or directory"},
      {"", AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
      {"", -ENAMETOOLONG, "File name too long"},
      {"", -ETIMEDOUT, "Connection timed out"},
      {"", -ECONNREFUSED, "Connection refused"},
      {"", -EAGAIN, "Resource temporarily unavailable / Try again"},
      {"", -ESTALE, "Stale NFS file handle"},
      {"", -ENOTBLK, "Error number -15 occurred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(AVErrorText(c.prefix, c.code), c.text);
  }
}

// New elements start out zeroed and a smaller count leaves the array as it is. The limit itself is
// already refused: INT_MAX divided by the element size throws.
TEST(GrowArray, GrowsZeroedAndRefusesHugeCounts) {
  struct Rec {
    int a;
    double b;
  };
  std::vector<Rec> arr;
  GrowArray(arr, 3);
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[2].a, 0);
  EXPECT_EQ(arr[2].b, 0.0);
  arr[0].a = 7;
  GrowArray(arr, 1);  // never shrinks
  EXPECT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[0].a, 7);
  try {
    GrowArray(arr, INT_MAX / sizeof(Rec));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Array too big.");
  }
}

}  // namespace
}  // namespace steadify
