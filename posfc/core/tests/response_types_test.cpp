// The envelopes' ENResponseType values: the name map (which gives a request's and a response's
// Type object its value) and the list in value order (which the type library's enumeration is
// made from), each against the published table, written out here on its own.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "posfc/core/request_kinds.h"

namespace posfc::core {
namespace {

// "value name" pairs, comma-separated, in value order.
constexpr const char* kPublished =
    "1001 VendorAddRq, 1002 ItemInventoryQueryRq, 1003 DataExtDefQueryRq, 1004 DepartmentAddRq,"
    "1005 VoucherQueryRq, 1006 PurchaseOrderModRq, 1007 ListDelRq, 1008 CustomerModRq,"
    "1009 InventoryCostAdjustmentQueryRq, 1010 VoucherAddRq, 1011 CustomerQueryRq,"
    "1012 VendorModRq, 1013 TransferSlipAddRq, 1014 DataExtDefAddRq, 1015 SalesReceiptQueryRq,"
    "1016 DepartmentModRq, 1017 DataExtDelRq, 1018 PurchaseOrderQueryRq,"
    "1019 InventoryQtyAdjustmentAddRq, 1020 SalesOrderAddRq, 1021 TransferSlipQueryRq,"
    "1022 VendorQueryRq, 1023 InventoryCostAdjustmentAddRq, 1024 DataExtDefModRq,"
    "1025 CompanyQueryRq, 1026 ItemInventoryAddRq, 1027 DepartmentQueryRq, 1028 DataExtAddRq,"
    "1029 SalesOrderModRq, 1030 InventoryQtyAdjustmentQueryRq, 1031 SalesOrderQueryRq,"
    "1032 ItemInventoryModRq, 1033 PurchaseOrderAddRq, 1034 DataExtModRq,"
    "1035 SalesReceiptAddRq, 1036 CustomerAddRq, 1037 DataExtDefDelRq, 1038 VendorAddRs,"
    "1039 ItemInventoryQueryRs, 1040 DataExtDefQueryRs, 1041 DepartmentAddRs,"
    "1042 VoucherQueryRs, 1043 PurchaseOrderModRs, 1044 ListDelRs, 1045 CustomerModRs,"
    "1046 InventoryCostAdjustmentQueryRs, 1047 VoucherAddRs, 1048 CustomerQueryRs,"
    "1049 TransferSlipAddRs, 1050 VendorModRs, 1051 DataExtDefAddRs, 1052 SalesReceiptQueryRs,"
    "1053 DepartmentModRs, 1054 DataExtDelRs, 1055 PurchaseOrderQueryRs,"
    "1056 InventoryQtyAdjustmentAddRs, 1057 SalesOrderAddRs, 1058 TransferSlipQueryRs,"
    "1059 VendorQueryRs, 1060 InventoryCostAdjustmentAddRs, 1061 DataExtDefModRs,"
    "1062 CompanyQueryRs, 1063 ItemInventoryAddRs, 1064 DepartmentQueryRs, 1065 SalesOrderModRs,"
    "1066 DataExtAddRs, 1067 InventoryQtyAdjustmentQueryRs, 1068 SalesOrderQueryRs,"
    "1069 ItemInventoryModRs, 1070 PurchaseOrderAddRs, 1071 SalesReceiptAddRs,"
    "1072 DataExtModRs, 1073 CustomerAddRs, 1074 DataExtDefDelRs, 1075 EmployeeAddRq,"
    "1076 EmployeeModRq, 1077 EmployeeQueryRq, 1078 EmployeeAddRs, 1079 EmployeeModRs,"
    "1080 EmployeeQueryRs, 1081 TaxCodeModRq, 1082 TimeEntryQueryRq, 1083 TaxRecordModRq,"
    "1084 TimeEntryAddRq, 1085 TaxCategoryAddRq, 1086 TimeEntryModRq, 1087 TaxCategoryModRq,"
    "1088 TaxCodeAddRq, 1089 TaxCodeModRs, 1090 TimeEntryQueryRs, 1091 TaxRecordModRs,"
    "1092 TimeEntryAddRs, 1093 TaxCategoryAddRs, 1094 TimeEntryModRs, 1095 TaxCategoryModRs,"
    "1096 TaxCodeAddRs, 1097 ListDeletedQueryRq, 1098 ListDeletedQueryRs,";

std::vector<std::pair<std::int32_t, std::string>> Published() {
  std::vector<std::pair<std::int32_t, std::string>> out;
  std::istringstream in(kPublished);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::istringstream pair(item);
    std::int32_t value = 0;
    std::string name;
    pair >> value >> name;
    out.emplace_back(value, name);
  }
  return out;
}

TEST(ResponseTypes, EveryEnvelopeHasItsPublishedValue) {
  const auto published = Published();
  ASSERT_EQ(published.size(), 98u);
  for (const auto& [value, name] : published) {
    EXPECT_EQ(GetResponseTypeByName(name), value) << name;
  }
  // The list the enumeration is made from: the same pairs, in the same order.
  const auto listed = ResponseTypes();
  ASSERT_EQ(listed.size(), published.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].value, published[i].first) << i;
    EXPECT_EQ(listed[i].name, published[i].second) << i;
  }
  EXPECT_EQ(rtNA, -1);
  EXPECT_EQ(rtThisIsNotTheLast_MoreToComeInTheFuture, 1099);
}

}  // namespace
}  // namespace posfc::core
