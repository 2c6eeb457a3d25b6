/*
 * Runs the current test again in a child process and turns the child's exit status into a check in
 * the parent. An environment variable holding the full test name tells the two apart: the child
 * finds its own name there and goes on to the body, while the parent spawns, waits and returns
 * false whatever the outcome.
 */
#include "fresh_process.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace steadify::testing {
namespace {

constexpr const char* kChildVariable = "STEADIFY_FRESH_PROCESS_TEST";

}  // namespace

bool InFreshProcess() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = std::string(info->test_suite_name()) + "." + info->name();
  if (const char* child = std::getenv(kChildVariable); child != nullptr && test == child) {
    return true;
  }

  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  env_strings.push_back(std::string(kChildVariable) + "=" + test);
  // The pointers are taken only once env_strings is complete, since a later push_back could move
  // the strings. The closing null ends the array for posix_spawn.
  std::vector<char*> env;
  for (std::string& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);

  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data());
  EXPECT_EQ(spawn_error, 0) << "cannot start the child process";
  if (spawn_error != 0) return false;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code and fails the first half of the condition.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed in its own process (output above), wait status " << status;
  return false;
}

}  // namespace steadify::testing
