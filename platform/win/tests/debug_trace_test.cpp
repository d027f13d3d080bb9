#include "platform/win/debug_trace.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::win {
namespace {

TEST(DebugTraceTest, CaptureTakesLinesFromEveryThreadAndEndsWithItsScope) {
  {
    ScopedTraceCapture capture;
    OutputDebugString("(1)KVX: first");
    std::thread([] { OutputDebugString("(2)KVX: from a worker"); }).join();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"(1)KVX: first", "(2)KVX: from a worker"}));
  }
  ScopedTraceCapture later;
  EXPECT_TRUE(later.lines().empty());
}

}  // namespace
}  // namespace platform::win
