/*
 * Checks where OutputDebugString sends its lines: to a ScopedTraceCapture while one is in scope,
 * and without one to stderr or nowhere, as KJ_DEBUG_TRACE says. The environment and stderr belong
 * to the whole process, so the second test puts the variable back at its end.
 */
#include "platform/win/debug_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace platform::win {
namespace {

TEST(DebugTraceTest, CaptureTakesLinesFromEveryThreadAndEndsWithItsScope) {
  {
    ScopedTraceCapture capture;
    OutputDebugString("(1)KVX: first");
    // Joining the worker before lines() is read fixes the order of the two captured lines.
    std::thread([] { OutputDebugString("(2)KVX: from a worker"); }).join();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"(1)KVX: first", "(2)KVX: from a worker"}));
  }
  ScopedTraceCapture later;
  EXPECT_TRUE(later.lines().empty());
}

}  // namespace
}  // namespace platform::win

namespace platform::win {
namespace {

TEST(DebugTraceTest, EnvironmentChoosesStderrAndDefaultIsOff) {
  const char* old = std::getenv("KJ_DEBUG_TRACE");
  // Copied now, since setenv and unsetenv below may invalidate the text getenv pointed to;
  // afterwards old is only compared with null.
  const std::string saved = old != nullptr ? old : "";
  struct Case {
    const char* setting;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {nullptr, ""},
      {"stderr", "(7)KVX: to stderr\n"},
      {"STDERR", ""},  // the values are exact
      {"file", ""},
  };
  for (const Case& c : cases) {
    if (c.setting != nullptr) {
      ::setenv("KJ_DEBUG_TRACE", c.setting, 1);
    } else {
      ::unsetenv("KJ_DEBUG_TRACE");
    }
    testing::internal::CaptureStderr();
    OutputDebugString("(7)KVX: to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected)
        << (c.setting ? c.setting : "unset");
  }
  if (old != nullptr) {
    ::setenv("KJ_DEBUG_TRACE", saved.c_str(), 1);
  } else {
    ::unsetenv("KJ_DEBUG_TRACE");
  }
}

}  // namespace
}  // namespace platform::win
