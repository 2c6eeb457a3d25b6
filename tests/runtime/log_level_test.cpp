/*
 * Pins the mapping between TLogLevel and the libavutil level numbers in both directions, and the
 * parsing of a level given as text. Library levels lie 8 apart, so numbers in between have to be
 * assigned to a neighbour. Text goes through the same rounding and clamping once it is read as a
 * number.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "runtime/logger.h"

namespace steadify {
namespace {

TEST(LogLevel, TableOfLevelsNamesAndLibraryLevels) {
  struct Row {
    TLogLevel level;
    int av;
    const char* name;
  };
  const Row rows[] = {
      {llQuiet, -8, "Quiet"},  {llPanic, 0, "Panic"},      {llFatal, 8, "Fatal"},
      {llError, 16, "Error"},  {llWarning, 24, "Warning"}, {llInfo, 32, "Info"},
      {llVerbose, 40, "Verbose"}, {llDebug, 48, "Debug"},  {llTrace, 56, "Trace"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LogLevelToAV(row.level), row.av);
    EXPECT_EQ(AVLevelToLogLevel(row.av), row.level);
    EXPECT_STREQ(LogLevelName(row.level), row.name);
  }
  EXPECT_EQ(sizeof(TLogLevel), 1u);
}

TEST(LogLevel, LibraryLevelsInBetweenTruncateTowardZeroAndClamp) {
  // Division by 8 drops the fraction: 20 / 8 gives 2, llError, and -1 / 8 gives 0, llPanic, where
  // rounding down would give llQuiet. 100 / 8 gives 12 and is clamped to llTrace.
  const std::pair<int, TLogLevel> cases[] = {
      {INT_MIN, llQuiet}, {-9, llQuiet},   {-1, llPanic},   {7, llPanic},
      {20, llError},      {31, llWarning}, {55, llDebug},   {100, llTrace}, {INT_MAX, llTrace},
  };
  for (const auto& [av, level] : cases) {
    SCOPED_TRACE(av);
    EXPECT_EQ(AVLevelToLogLevel(av), level);
  }
}

TEST(LogLevel, OptLogLevelTakesWordsAndNumbers) {
  TFFLogger& logger = FFLogger();
  const std::pair<const char*, TLogLevel> cases[] = {
      {"WARNING", llWarning}, {"quiet", llQuiet}, {"Trace", llTrace}, {"20", llError},
      {"-9", llQuiet},        {"100", llTrace},   {"+32", llInfo},    {"-8", llQuiet},
  };
  for (const auto& [text, level] : cases) {
    SCOPED_TRACE(text);
    // No case expects llDebug, so a call that changed nothing would fail.
    logger.SetLogLevel(llDebug);
    logger.OptLogLevel(text);
    EXPECT_EQ(logger.LogLevel(), level);
  }
  for (const char* bad : {"", "warn", "12x", " 5", "0x10", "99999999999"}) {
    SCOPED_TRACE(bad);
    logger.SetLogLevel(llVerbose);
    EXPECT_THROW(logger.OptLogLevel(bad), std::invalid_argument);
    EXPECT_EQ(logger.LogLevel(), llVerbose);
  }
  // This logger outlives the test, so its level is put back for later ones.
  logger.SetLogLevel(llInfo);
}

}  // namespace
}  // namespace steadify
