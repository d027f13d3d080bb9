// The failure table and its one way to a COM client: every row reaches the client as its code
// for the HRESULT, with the member's prefix and the row's text as the error description.
#include <gtest/gtest.h>

#include <set>

#include "TiffFailures.h"
#include "platform/com/error_info.h"

namespace kvxtiff::test {
namespace {

using namespace platform::com;

TEST(TiffFailures, EveryRowReachesTheClientAsItsCodeWithPrefixAndText) {
  for (const FailureRow& row : FailureTable()) {
    SetErrorInfo({});
    const HRESULT hr = ReportFailure(MemberPrefix("TiffImageAdd"), Fail(row.failure));
    EXPECT_EQ(hr, row.code) << row.text;
    ComPtr<IErrorInfo> info = GetErrorInfo();
    ASSERT_TRUE(info) << row.text;
    Bstr description, source;
    Guid iid = IID_IDispatch;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    ASSERT_EQ(info->GetSource(&source), S_OK);
    ASSERT_EQ(info->GetGUID(&iid), S_OK);
    EXPECT_EQ(description.ToUtf8(), std::string("[CTIFF::TiffImageAdd()] ") + row.text);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(iid, IID_NULL);
  }
}

TEST(TiffFailures, TheTableHoldsEachCodeOfTheObject) {
  // The object's codes, -13004 to -13044 with gaps, as clients test for them.
  const std::set<std::int32_t> expected = {-13004, -13005, -13009, -13011, -13016, -13020, -13022,
                                           -13023, -13025, -13030, -13031, -13034, -13035, -13036,
                                           -13040, -13041, -13042, -13043, -13044};
  std::set<std::int32_t> codes;
  for (const FailureRow& row : FailureTable()) codes.insert(row.code);
  EXPECT_EQ(codes, expected);
}

TEST(TiffFailures, DetailsAndNestedPrefixesFollowTheText) {
  const Status s = Nested("File_WriteImage - ",
                          Nested("File_Create - ", Fail(TiffFailure::kCreateFailed,
                                                        SystemErrorText(2))));
  EXPECT_EQ(s.code(), -13009);
  EXPECT_EQ(s.description(),
            "File_WriteImage - File_Create - ERROR CODE = 2\n ERROR DESCRIPTION = No such file or "
            "directory");
  SetErrorInfo({});
  EXPECT_EQ(ReportFailure("[CTIFF::TiffTagValue(274)] ", Fail(TiffFailure::kMismatchShort)),
            -13023);
  Bstr description;
  ASSERT_EQ(GetErrorInfo()->GetDescription(&description), S_OK);
  EXPECT_EQ(description.ToUtf8(),
            "[CTIFF::TiffTagValue(274)] Variant_GetValue - Type Missmatch[Expected VT_I2, VT_UI2].");
}

}  // namespace
}  // namespace kvxtiff::test
