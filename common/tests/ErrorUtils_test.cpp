#include "kvxcommon/ErrorUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win/debug_trace.h"
#include "platform/win/thread_id.h"

namespace ErrorUtils {
namespace {

std::string Prefix() { return "(" + std::to_string(platform::win::GetCurrentThreadId()) + ")"; }

// The tag is process-wide; this is the one test that sees it before anything set it.
TEST(TraceTest, LineBeforeAnyTagHasNothingBetweenParenthesisAndColon) {
  ASSERT_EQ(TraceModule(), "");
  platform::win::ScopedTraceCapture capture;
  Trace("hello %d", 7);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], Prefix() + ": hello 7\n");
}

TEST(TraceTest, LineCarriesThreadIdTagAndOneAddedLineFeed) {
  SetTraceModule("ImageUtil");
  platform::win::ScopedTraceCapture capture;
  Trace("plain");
  Trace("already ends\n");
  std::string worker_prefix;
  std::thread([&] {
    worker_prefix = Prefix();
    Trace("from %s", "worker");
  }).join();
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Prefix() + "ImageUtil: plain\n");
  EXPECT_EQ(lines[1], Prefix() + "ImageUtil: already ends\n\n");
  EXPECT_EQ(lines[2], worker_prefix + "ImageUtil: from worker\n");
  EXPECT_NE(worker_prefix, Prefix());
}

TEST(TraceTest, LongMessageIsCutAt1024CharactersWithPrefixComplete) {
  SetTraceModule("KVXSO");
  platform::win::ScopedTraceCapture capture;
  std::string long_text(3000, 'x');
  Trace("%s", long_text.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], Prefix() + "KVXSO: " + std::string(1024, 'x') + "\n");
}

TEST(TraceTest, FailureTextsNameLineFileAndCode) {
  SetTraceModule("ImageUtil");
  platform::win::ScopedTraceCapture capture;
  const int line = __LINE__ + 1;
  TraceErrorRaised(".\\BitmapUtils.cpp", 0x2a);
  TraceErrorRaised("msg", "dproc", 0x80004005u);
  TraceComErrorRaised("Marshal", 0x80040201u, ComErrorMessage(0x80040201u).c_str());
  TraceUnknownError("ErrorUtils");
  TraceAssertionFailed("KVXSOEvents", 5);
  TraceAssertionFailed("cond", "dproc", 6);
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 6u);
  const std::string p = Prefix() + "ImageUtil: ";
  EXPECT_EQ(lines[0], p + "***ERROR: Error raised at line " + std::to_string(line) +
                          " of .\\BitmapUtils.cpp, rc=0x2a\n\n");
  EXPECT_EQ(lines[1], p + "***ERROR: msg: Error raised at line " + std::to_string(line + 1) +
                          " of dproc, rc=0x80004005\n\n");
  EXPECT_EQ(lines[2], p + "***ERROR: COM error raised at line " + std::to_string(line + 2) +
                          " of Marshal, rc=0x80040201.\n More Info: IDispatch error #1\n\n");
  EXPECT_EQ(lines[3], p + "***ERROR: Unknown error raised at line " + std::to_string(line + 3) +
                          " of ErrorUtils.\n\n");
  EXPECT_EQ(lines[4], p + "Assertion failed at line " + std::to_string(line + 4) +
                          " of KVXSOEvents, rrc=0x5\n\n");
  EXPECT_EQ(lines[5], p + "cond: Assertion failed at line " + std::to_string(line + 5) +
                          " of dproc, rc=0x6\n\n");
}

TEST(TraceTest, ComErrorMessageForms) {
  EXPECT_EQ(ComErrorMessage(0x80040200u), "IDispatch error #0");
  EXPECT_EQ(ComErrorMessage(0x8004FFFFu), "IDispatch error #65023");
  EXPECT_EQ(ComErrorMessage(0x80004005u), "Unknown error 0x80004005");
}

TEST(TraceTest, SettingTheTagFromManyThreadsKeepsAWholeText) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 200; ++k) {
        SetTraceModule("ImageUtil");
        EXPECT_EQ(TraceModule(), "ImageUtil");
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace ErrorUtils
