#include "ErrorUtils.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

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

// ---- RaiseComError ----

constexpr StringResource kStrings[] = {{101, "Scanner Error"}, {102, "Open Failed"}};

std::string Description() {
  platform::com::ComPtr<platform::com::IErrorInfo> info = platform::com::GetErrorInfo();
  if (!info) return "<none>";
  platform::com::Bstr d;
  EXPECT_EQ(info->GetDescription(&d), platform::com::S_OK);
  return d.ToUtf8();
}

TEST(RaiseComErrorTest, DescriptionIsTitleCodeAndTextWithHelpContext) {
  SetTraceModule("KVXCO");
  SetStringTable(kStrings);
  platform::com::SetErrorInfo({});
  ASSERT_EQ(RaiseComError(102, 0x6a, "port %s busy", "COM3"), platform::com::S_OK);
  platform::com::ComPtr<platform::com::IErrorInfo> info = platform::com::GetErrorInfo();
  ASSERT_TRUE(info);
  platform::com::Bstr d;
  ASSERT_EQ(info->GetDescription(&d), platform::com::S_OK);
  EXPECT_EQ(d.ToUtf8(), "Open Failed, rc=0x6a. port COM3 busy");
  auto help = info.As<IErrorHelpContext>();
  ASSERT_TRUE(help);
  uint32_t context = 0;
  ASSERT_EQ(help->GetHelpContext(&context), platform::com::S_OK);
  EXPECT_EQ(context, 102u);
  platform::com::Bstr source;
  ASSERT_EQ(info->GetSource(&source), platform::com::S_OK);
  EXPECT_EQ(source.ToUtf8(), "KVXCO");
}

TEST(RaiseComErrorTest, UnknownResourceGivesEmptyTitleAndLongTextIsCut) {
  SetStringTable(kStrings);
  ASSERT_EQ(RaiseComError(999, 0x10, "x"), platform::com::S_OK);
  EXPECT_EQ(Description(), ", rc=0x10. x");
  const std::string long_text(3000, 'y');
  ASSERT_EQ(RaiseComError(101, 1, "%s", long_text.c_str()), platform::com::S_OK);
  EXPECT_EQ(Description(), "Scanner Error, rc=0x1. " + std::string(1024, 'y'));
}

platform::com::HRESULT FailingFactory(platform::com::ComPtr<ICreateErrorInfo>*) {
  return platform::com::E_OUTOFMEMORY;
}
platform::com::HRESULT ThrowingFactory(platform::com::ComPtr<ICreateErrorInfo>*) {
  throw ComError(platform::com::E_ACCESSDENIED);
}
platform::com::HRESULT ThrowingOtherFactory(platform::com::ComPtr<ICreateErrorInfo>*) {
  throw std::runtime_error("x");
}

// An object that can be written but does not hand out the error-information interface.
class WriteOnlyInfo : public ICreateErrorInfo {
 public:
  void* FindInterface(const platform::com::Guid& iid) {
    return iid == IID_ICreateErrorInfo || iid == platform::com::IID_IUnknown ? this : nullptr;
  }
  platform::com::HRESULT SetSource(std::u16string_view) override { return platform::com::S_OK; }
  platform::com::HRESULT SetDescription(std::u16string_view) override { return platform::com::S_OK; }
  platform::com::HRESULT SetHelpContext(uint32_t) override { return platform::com::S_OK; }
};
platform::com::HRESULT WriteOnlyFactory(platform::com::ComPtr<ICreateErrorInfo>* out) {
  *out = platform::com::ComPtr<ICreateErrorInfo>(platform::com::ComObject<WriteOnlyInfo>::Create());
  return platform::com::S_OK;
}

TEST(RaiseComErrorTest, EachFailureIsTracedAndReturnedAndSetsNothing) {
  SetTraceModule("KVXCO");
  struct Case {
    ErrorInfoFactory factory;
    platform::com::HRESULT result;
    std::string expected_line;  // a regex
  } cases[] = {
      {&FailingFactory, platform::com::E_OUTOFMEMORY,
       R"(\(\d+\)KVXCO: \*\*\*ERROR: Error raised at line \d+ of ErrorUtils, rc=0x8007000e\n\n)"},
      {&WriteOnlyFactory, platform::com::E_NOINTERFACE,
       R"(\(\d+\)KVXCO: \*\*\*ERROR: Error raised at line \d+ of ErrorUtils, rc=0x80004002\n\n)"},
      {&ThrowingFactory, platform::com::E_ACCESSDENIED,
       R"(\(\d+\)KVXCO: \*\*\*ERROR: COM error raised at line \d+ of ErrorUtils, rc=0x80070005.\n More Info: Unknown error 0x80070005\n\n)"},
      {&ThrowingOtherFactory, platform::com::E_FAIL,
       R"(\(\d+\)KVXCO: \*\*\*ERROR: Unknown error raised at line \d+ of ErrorUtils.\n\n)"},
  };
  for (const Case& c : cases) {
    platform::com::SetErrorInfo({});
    ScopedErrorInfoFactory factory(c.factory);
    platform::win::ScopedTraceCapture capture;
    EXPECT_EQ(RaiseComError(101, 5, "text"), c.result);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(capture.lines()[0], std::regex(c.expected_line))) << capture.lines()[0];
    EXPECT_FALSE(platform::com::GetErrorInfo());
  }
}

}  // namespace
}  // namespace ErrorUtils
