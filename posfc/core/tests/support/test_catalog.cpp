/*
 * Lists the test family's class descriptors in one constant table that serves as a detail catalog,
 * and reads the thread's error text for checks.
 */
#include "test_catalog.h"

#include "platform/com/error_info.h"
#include "posfc/core/test_family.gen.h"

namespace posfc::core::testing {

namespace {

// The flag is true only for the list of records.
constexpr DetailClass kClasses[] = {
    {"CCustomerAdd", &kTestCustomerAdd, false},
    {"CCustomerQuery", &kTestCustomerQuery, false},
    {"CCustomerRet", &kTestCustomerRet, false},
    {"CCustomerRetList", &kTestCustomerRetList, true},
    {"CDataExtAdd", &kTestDataExtAdd, false},
    {"CCompanyRet", &kTestCompanyRet, false},
};

}  // namespace

DetailCatalog TestCatalog() { return kClasses; }

std::string TakeErrorDescription() {
  auto info = platform::com::GetErrorInfo();
  if (!info) return {};
  platform::com::Bstr text;
  info->GetDescription(&text);
  return text.ToUtf8();
}

}  // namespace posfc::core::testing
