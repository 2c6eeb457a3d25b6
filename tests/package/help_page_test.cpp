// Reading steadify-cli's help layout back: the entries the manual page and
// the completion are made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help_page.h"
#include "roff.h"

namespace steadify::docgen {
namespace {

// Flattens a list into one string so a table row can hold the whole expected result. A name with a
// value "PATH" becomes "-o=PATH;", one without a value stays "--tripod;", and an empty list gives
// "", which is how the rows say that a name holds no options.
std::string Options(const std::vector<HelpOption>& options) {
  std::string text;
  for (const HelpOption& option : options) text += option.name + (option.value.empty() ? "" : "=" + option.value) + ";";
  return text;
}

TEST(HelpPageTest, EntryNamesGiveTheirOptionsAndValues) {
  struct Case {
    const char* name;
    const char* options;
  };
  // A value is shared by the names before it that have none of their own, so "-o, --output PATH"
  // gives PATH to both, while in the --zoom row each option keeps its own. A trailing comma adds
  // no empty option, and text that doesn't start with a dash yields nothing.
  const Case cases[] = {
      {"--tripod", "--tripod;"},
      {"--crop keep|black", "--crop=keep|black;"},
      {"-o, --output PATH", "-o=PATH;--output=PATH;"},
      {"--zoom P, --optzoom M, --crop keep|black", "--zoom=P;--optzoom=M;--crop=keep|black;"},
      {"--help, -h", "--help;-h;"},
      {"--codecs, --decoders,", "--codecs;--decoders;"},
      {"--plot=FILE", "--plot=FILE;"},
      {"stabilize", ""},
      {"steadify-cli stabilize clip.mp4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Options(EntryOptions(c.name)), c.options);
  }
  EXPECT_EQ(ValueChoices("keep|black"), (std::vector<std::string>{"keep", "black"}));
  // Without a "|" the value is a placeholder, so the result is empty and not a list of one.
  EXPECT_TRUE(ValueChoices("PATH").empty());
}

TEST(HelpPageTest, LayoutOfSectionsParagraphsAndEntries) {
  const HelpPage page = ParseHelpPage(
      "usage: tool [global options] cmd [OPTIONS] FILE...\n"
      "       tool --help\n"
      "do a thing\n"
      "\n"
      "A paragraph that\n"
      "goes on.\n"
      "\n"
      "  --a N   first; 5       --b N   second\n"
      "  --c     third, which\n"
      "          wraps\n"
      "  --d, --e,\n"
      "  --f\n"
      "          shared\n"
      "Trailing text.\n"
      "\n"
      "Exit codes:\n"
      "  0  fine\n");
  EXPECT_EQ(page.usage, (std::vector<std::string>{"tool [global options] cmd [OPTIONS] FILE...", "tool --help"}));
  ASSERT_EQ(page.sections.size(), 2u);
  const std::vector<HelpBlock>& blocks = page.sections[0].blocks;
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].paragraph, "do a thing");
  EXPECT_EQ(blocks[1].paragraph, "A paragraph that goes on.");
  ASSERT_EQ(blocks[2].entries.size(), 4u);
  EXPECT_EQ(blocks[2].entries[0].name, "--a N");
  EXPECT_EQ(blocks[2].entries[0].text, "first; 5");
  EXPECT_EQ(blocks[2].entries[1].name, "--b N");
  EXPECT_EQ(blocks[2].entries[1].text, "second");
  EXPECT_EQ(blocks[2].entries[2].text, "third, which wraps");
  // Names that wrap over two lines are joined into one entry, and the indented line below them is
  // their text.
  EXPECT_EQ(blocks[2].entries[3].name, "--d, --e, --f");
  EXPECT_EQ(blocks[2].entries[3].text, "shared");
  EXPECT_EQ(blocks[3].paragraph, "Trailing text.");
  EXPECT_EQ(page.sections[1].title, "Exit codes");
  ASSERT_EQ(page.sections[1].blocks.size(), 1u);
  EXPECT_EQ(page.sections[1].blocks[0].entries[0].name, "0");
  // Options come in page order over all sections. The exit code entry "0" adds none.
  EXPECT_EQ(Options(PageOptions(page)), "--a=N;--b=N;--c;--d;--e;--f;");
}

TEST(HelpPageTest, RoffKeepsDashesAndRequestsOutOfTheText) {
  // A dash that begins a word is escaped, one inside a word (see "well-known" below) is not.
  EXPECT_EQ(RoffText("use --crop=keep, not -1"), "use \\-\\-crop=keep, not \\-1");
  // roff takes a line starting with "." or "'" as a request; the zero-width \& in front keeps it
  // text.
  EXPECT_EQ(RoffText(".trf files"), "\\&.trf files");
  EXPECT_EQ(RoffText("'quoted' a\\b"), "\\&'quoted' a\\eb");
  EXPECT_EQ(RoffText("well-known"), "well-known");
  EXPECT_EQ(RoffEntryName("-o, --crop keep|black"), "\\fB\\-o\\fR, \\fB\\-\\-crop\\fR \\fIkeep\\fR|\\fIblack\\fR");
}

}  // namespace
}  // namespace steadify::docgen
