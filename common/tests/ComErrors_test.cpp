#include "kvxcommon/ComErrors.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "platform/win/debug_trace.h"

namespace ErrorUtils {
namespace {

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
