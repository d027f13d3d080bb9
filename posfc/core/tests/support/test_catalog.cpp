#include "test_catalog.h"

#include "posfc/core/test_family.gen.h"

namespace posfc::core::testing {

namespace {

constexpr DetailClass kClasses[] = {
    {"CCustomerAdd", &kTestCustomerAdd, false},
    {"CCustomerQuery", &kTestCustomerQuery, false},
    {"CCustomerRet", &kTestCustomerRet, false},
    {"CCustomerRetList", &kTestCustomerRet, true},
    {"CCompanyRet", &kTestCompanyRet, false},
};

}  // namespace

DetailCatalog TestCatalog() { return kClasses; }

}  // namespace posfc::core::testing
