/*
 * Static tables tie each request tag to the version that introduced it, each detail tag to the
 * class that holds its content, and each request or response name to a numeric response type. A
 * version check reads the first table. Creating a detail goes from tag to detail row, from the
 * row's class name to a catalog entry, and from that entry's descriptor to a new object; for the
 * built-in catalog both lookups use index arrays computed at compile time. Name lookup searches a
 * sorted copy of the third table, built on the first call. Nothing here changes after that, so
 * calls need no particular order.
 */
#include "posfc/core/request_kinds.h"

#include "posfc/core/families.gen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "posfc/core/core_base.h"
#include "posfc/core/tags.h"

namespace posfc::core {

namespace {

// Each row pairs a request tag with the version it first appears in. The versions used are 1.0,
// 1.1 (the employee requests) and 2.0, and CheckKindVersion tells just these three apart, so a row
// with another version needs a look at its branches too. Row order carries no meaning, because the
// lookup compares tags one by one.
constexpr RequestKind kKinds[] = {
    {tag::VendorAddRq, {1, 0}},
    {tag::ItemInventoryQueryRq, {1, 0}},
    {tag::DataExtDefQueryRq, {1, 0}},
    {tag::DepartmentAddRq, {1, 0}},
    {tag::TaxCodeModRq, {2, 0}},
    {tag::VoucherQueryRq, {1, 0}},
    {tag::PurchaseOrderModRq, {1, 0}},
    {tag::ListDelRq, {1, 0}},
    {tag::CustomerModRq, {1, 0}},
    {tag::InventoryCostAdjustmentQueryRq, {1, 0}},
    {tag::VoucherAddRq, {1, 0}},
    {tag::CustomerQueryRq, {1, 0}},
    {tag::TransferSlipAddRq, {1, 0}},
    {tag::VendorModRq, {1, 0}},
    {tag::EmployeeAddRq, {1, 1}},
    {tag::DataExtDefAddRq, {1, 0}},
    {tag::SalesReceiptQueryRq, {1, 0}},
    {tag::DepartmentModRq, {1, 0}},
    {tag::DataExtDelRq, {1, 0}},
    {tag::TimeEntryQueryRq, {2, 0}},
    {tag::PurchaseOrderQueryRq, {1, 0}},
    {tag::InventoryQtyAdjustmentAddRq, {1, 0}},
    {tag::TaxRecordModRq, {2, 0}},
    {tag::TimeEntryAddRq, {2, 0}},
    {tag::SalesOrderAddRq, {1, 0}},
    {tag::TaxCategoryAddRq, {2, 0}},
    {tag::TransferSlipQueryRq, {1, 0}},
    {tag::VendorQueryRq, {1, 0}},
    {tag::InventoryCostAdjustmentAddRq, {1, 0}},
    {tag::EmployeeModRq, {1, 1}},
    {tag::DataExtDefModRq, {1, 0}},
    {tag::CompanyQueryRq, {1, 0}},
    {tag::ItemInventoryAddRq, {1, 0}},
    {tag::DepartmentQueryRq, {1, 0}},
    {tag::TimeEntryModRq, {2, 0}},
    {tag::TaxCategoryModRq, {2, 0}},
    {tag::DataExtAddRq, {1, 0}},
    {tag::SalesOrderModRq, {1, 0}},
    {tag::EmployeeQueryRq, {1, 1}},
    {tag::InventoryQtyAdjustmentQueryRq, {1, 0}},
    {tag::SalesOrderQueryRq, {1, 0}},
    {tag::ItemInventoryModRq, {1, 0}},
    {tag::TaxCodeAddRq, {2, 0}},
    {tag::PurchaseOrderAddRq, {1, 0}},
    {tag::ListDeletedQueryRq, {2, 0}},
    {tag::DataExtModRq, {1, 0}},
    {tag::SalesReceiptAddRq, {1, 0}},
    {tag::CustomerAddRq, {1, 0}},
    {tag::DataExtDefDelRq, {1, 0}},
};

// Each row gives a tag, the name of the class that models its detail, and the envelope_level flag
// handed back with the created object. The name must match a catalog entry exactly, or no detail
// is created for the tag. Several tags may share a class: CustomerAddRs and CustomerModRs both
// produce CCustomerRet. The flag is true for the query requests and for responses that return a
// RetList; CompanyQueryRs returns a single CCompanyRet and has it false.
constexpr DetailEntry kDetails[] = {
    {tag::CompanyQueryRq, "CCompanyQuery", true},
    {tag::CompanyQueryRs, "CCompanyRet", false},
    {tag::CustomerAddRq, "CCustomerAdd", false},
    {tag::CustomerAddRs, "CCustomerRet", false},
    {tag::CustomerModRs, "CCustomerRet", false},
    {tag::CustomerModRq, "CCustomerMod", false},
    {tag::CustomerQueryRq, "CCustomerQuery", true},
    {tag::CustomerQueryRs, "CCustomerRetList", true},
    {tag::DataExtAddRq, "CDataExtAdd", false},
    {tag::DataExtAddRs, "CDataExtRet", false},
    {tag::DataExtModRs, "CDataExtRet", false},
    {tag::DataExtDefAddRq, "CDataExtDefAdd", false},
    {tag::DataExtDefAddRs, "CDataExtDefRet", false},
    {tag::DataExtDefModRs, "CDataExtDefRet", false},
    {tag::DataExtDefDelRq, "CDataExtDefDel", false},
    {tag::DataExtDefDelRs, "CDataExtDefDelRet", false},
    {tag::DataExtDefModRq, "CDataExtDefMod", false},
    {tag::DataExtDefQueryRq, "CDataExtDefQuery", true},
    {tag::DataExtDefQueryRs, "CDataExtDefRetList", true},
    {tag::DataExtDelRq, "CDataExtDel", false},
    {tag::DataExtDelRs, "CDataExtDelRet", false},
    {tag::DataExtModRq, "CDataExtMod", false},
    {tag::DepartmentAddRq, "CDepartmentAdd", false},
    {tag::DepartmentAddRs, "CDepartmentRet", false},
    {tag::DepartmentModRs, "CDepartmentRet", false},
    {tag::DepartmentModRq, "CDepartmentMod", false},
    {tag::DepartmentQueryRq, "CDepartmentQuery", true},
    {tag::DepartmentQueryRs, "CDepartmentRetList", true},
    {tag::EmployeeAddRq, "CEmployeeAdd", false},
    {tag::EmployeeAddRs, "CEmployeeRet", false},
    {tag::EmployeeModRs, "CEmployeeRet", false},
    {tag::EmployeeModRq, "CEmployeeMod", false},
    {tag::EmployeeQueryRq, "CEmployeeQuery", true},
    {tag::EmployeeQueryRs, "CEmployeeRetList", true},
    {tag::InventoryCostAdjustmentAddRq, "CInventoryCostAdjustmentAdd", false},
    {tag::InventoryCostAdjustmentAddRs, "CInventoryCostAdjustmentRet", false},
    {tag::InventoryCostAdjustmentQueryRq, "CInventoryCostAdjustmentQuery", true},
    {tag::InventoryCostAdjustmentQueryRs, "CInventoryCostAdjustmentRetList", true},
    {tag::InventoryQtyAdjustmentAddRq, "CInventoryQtyAdjustmentAdd", false},
    {tag::InventoryQtyAdjustmentAddRs, "CInventoryQtyAdjustmentRet", false},
    {tag::InventoryQtyAdjustmentQueryRq, "CInventoryQtyAdjustmentQuery", true},
    {tag::InventoryQtyAdjustmentQueryRs, "CInventoryQtyAdjustmentRetList", true},
    {tag::ItemInventoryAddRq, "CItemInventoryAdd", false},
    {tag::ItemInventoryAddRs, "CItemInventoryRet", false},
    {tag::ItemInventoryModRs, "CItemInventoryRet", false},
    {tag::ItemInventoryModRq, "CItemInventoryMod", false},
    {tag::ItemInventoryQueryRq, "CItemInventoryQuery", true},
    {tag::ItemInventoryQueryRs, "CItemInventoryRetList", true},
    {tag::ListDelRq, "CListDel", false},
    {tag::ListDelRs, "CListDelRet", false},
    {tag::ListDeletedQueryRq, "CListDeletedQuery", true},
    {tag::ListDeletedQueryRs, "CListDeletedRetList", true},
    {tag::PurchaseOrderAddRq, "CPurchaseOrderAdd", false},
    {tag::PurchaseOrderAddRs, "CPurchaseOrderRet", false},
    {tag::PurchaseOrderModRs, "CPurchaseOrderRet", false},
    {tag::PurchaseOrderModRq, "CPurchaseOrderMod", false},
    {tag::PurchaseOrderQueryRq, "CPurchaseOrderQuery", true},
    {tag::PurchaseOrderQueryRs, "CPurchaseOrderRetList", true},
    {tag::SalesOrderAddRq, "CSalesOrderAdd", false},
    {tag::SalesOrderAddRs, "CSalesOrderRet", false},
    {tag::SalesOrderModRs, "CSalesOrderRet", false},
    {tag::SalesOrderModRq, "CSalesOrderMod", false},
    {tag::SalesOrderQueryRq, "CSalesOrderQuery", true},
    {tag::SalesOrderQueryRs, "CSalesOrderRetList", true},
    {tag::SalesReceiptAddRq, "CSalesReceiptAdd", false},
    {tag::SalesReceiptAddRs, "CSalesReceiptRet", false},
    {tag::SalesReceiptQueryRq, "CSalesReceiptQuery", true},
    {tag::SalesReceiptQueryRs, "CSalesReceiptRetList", true},
    {tag::TaxCategoryAddRq, "CTaxCategoryAdd", false},
    {tag::TaxCategoryAddRs, "CTaxCategoryRet", false},
    {tag::TaxCategoryModRs, "CTaxCategoryRet", false},
    {tag::TaxCategoryModRq, "CTaxCategoryMod", false},
    {tag::TaxCodeAddRq, "CTaxCodeAdd", false},
    {tag::TaxCodeAddRs, "CTaxCodeRet", false},
    {tag::TaxCodeModRs, "CTaxCodeRet", false},
    {tag::TaxCodeModRq, "CTaxCodeMod", false},
    {tag::TaxRecordModRq, "CTaxRecordMod", false},
    {tag::TaxRecordModRs, "CTaxRecordRet", false},
    {tag::TimeEntryAddRq, "CTimeEntryAdd", false},
    {tag::TimeEntryAddRs, "CTimeEntryRet", false},
    {tag::TimeEntryModRs, "CTimeEntryRet", false},
    {tag::TimeEntryModRq, "CTimeEntryMod", false},
    {tag::TimeEntryQueryRq, "CTimeEntryQuery", true},
    {tag::TimeEntryQueryRs, "CTimeEntryRetList", true},
    {tag::TransferSlipAddRq, "CTransferSlipAdd", false},
    {tag::TransferSlipAddRs, "CTransferSlipRet", false},
    {tag::TransferSlipQueryRq, "CTransferSlipQuery", true},
    {tag::TransferSlipQueryRs, "CTransferSlipRetList", true},
    {tag::VendorAddRq, "CVendorAdd", false},
    {tag::VendorAddRs, "CVendorRet", false},
    {tag::VendorModRs, "CVendorRet", false},
    {tag::VendorModRq, "CVendorMod", false},
    {tag::VendorQueryRq, "CVendorQuery", true},
    {tag::VendorQueryRs, "CVendorRetList", true},
    {tag::VoucherAddRq, "CVoucherAdd", false},
    {tag::VoucherAddRs, "CVoucherRet", false},
    {tag::VoucherQueryRq, "CVoucherQuery", true},
    {tag::VoucherQueryRs, "CVoucherRetList", true},
};

// Requests and responses share one numbering, running from 1001 to 1098 in row order. The numbers
// are written out, not derived from the position, so moving a row does not change its value. Names
// are not in alphabetical order here; GetResponseTypeByName sorts its own copy.
constexpr ResponseTypeName kResponseTypes[] = {
    {"VendorAddRq", 1001},
    {"ItemInventoryQueryRq", 1002},
    {"DataExtDefQueryRq", 1003},
    {"DepartmentAddRq", 1004},
    {"VoucherQueryRq", 1005},
    {"PurchaseOrderModRq", 1006},
    {"ListDelRq", 1007},
    {"CustomerModRq", 1008},
    {"InventoryCostAdjustmentQueryRq", 1009},
    {"VoucherAddRq", 1010},
    {"CustomerQueryRq", 1011},
    {"VendorModRq", 1012},
    {"TransferSlipAddRq", 1013},
    {"DataExtDefAddRq", 1014},
    {"SalesReceiptQueryRq", 1015},
    {"DepartmentModRq", 1016},
    {"DataExtDelRq", 1017},
    {"PurchaseOrderQueryRq", 1018},
    {"InventoryQtyAdjustmentAddRq", 1019},
    {"SalesOrderAddRq", 1020},
    {"TransferSlipQueryRq", 1021},
    {"VendorQueryRq", 1022},
    {"InventoryCostAdjustmentAddRq", 1023},
    {"DataExtDefModRq", 1024},
    {"CompanyQueryRq", 1025},
    {"ItemInventoryAddRq", 1026},
    {"DepartmentQueryRq", 1027},
    {"DataExtAddRq", 1028},
    {"SalesOrderModRq", 1029},
    {"InventoryQtyAdjustmentQueryRq", 1030},
    {"SalesOrderQueryRq", 1031},
    {"ItemInventoryModRq", 1032},
    {"PurchaseOrderAddRq", 1033},
    {"DataExtModRq", 1034},
    {"SalesReceiptAddRq", 1035},
    {"CustomerAddRq", 1036},
    {"DataExtDefDelRq", 1037},
    {"VendorAddRs", 1038},
    {"ItemInventoryQueryRs", 1039},
    {"DataExtDefQueryRs", 1040},
    {"DepartmentAddRs", 1041},
    {"VoucherQueryRs", 1042},
    {"PurchaseOrderModRs", 1043},
    {"ListDelRs", 1044},
    {"CustomerModRs", 1045},
    {"InventoryCostAdjustmentQueryRs", 1046},
    {"VoucherAddRs", 1047},
    {"CustomerQueryRs", 1048},
    {"TransferSlipAddRs", 1049},
    {"VendorModRs", 1050},
    {"DataExtDefAddRs", 1051},
    {"SalesReceiptQueryRs", 1052},
    {"DepartmentModRs", 1053},
    {"DataExtDelRs", 1054},
    {"PurchaseOrderQueryRs", 1055},
    {"InventoryQtyAdjustmentAddRs", 1056},
    {"SalesOrderAddRs", 1057},
    {"TransferSlipQueryRs", 1058},
    {"VendorQueryRs", 1059},
    {"InventoryCostAdjustmentAddRs", 1060},
    {"DataExtDefModRs", 1061},
    {"CompanyQueryRs", 1062},
    {"ItemInventoryAddRs", 1063},
    {"DepartmentQueryRs", 1064},
    {"SalesOrderModRs", 1065},
    {"DataExtAddRs", 1066},
    {"InventoryQtyAdjustmentQueryRs", 1067},
    {"SalesOrderQueryRs", 1068},
    {"ItemInventoryModRs", 1069},
    {"PurchaseOrderAddRs", 1070},
    {"SalesReceiptAddRs", 1071},
    {"DataExtModRs", 1072},
    {"CustomerAddRs", 1073},
    {"DataExtDefDelRs", 1074},
    {"EmployeeAddRq", 1075},
    {"EmployeeModRq", 1076},
    {"EmployeeQueryRq", 1077},
    {"EmployeeAddRs", 1078},
    {"EmployeeModRs", 1079},
    {"EmployeeQueryRs", 1080},
    {"TaxCodeModRq", 1081},
    {"TimeEntryQueryRq", 1082},
    {"TaxRecordModRq", 1083},
    {"TimeEntryAddRq", 1084},
    {"TaxCategoryAddRq", 1085},
    {"TimeEntryModRq", 1086},
    {"TaxCategoryModRq", 1087},
    {"TaxCodeAddRq", 1088},
    {"TaxCodeModRs", 1089},
    {"TimeEntryQueryRs", 1090},
    {"TaxRecordModRs", 1091},
    {"TimeEntryAddRs", 1092},
    {"TaxCategoryAddRs", 1093},
    {"TimeEntryModRs", 1094},
    {"TaxCategoryModRs", 1095},
    {"TaxCodeAddRs", 1096},
    {"ListDeletedQueryRq", 1097},
    {"ListDeletedQueryRs", 1098},
};

}  // namespace

std::span<const RequestKind> RequestKinds() { return kKinds; }

// Scans the table from the start and returns a pointer into it, which stays valid for the life of
// the program and is not the caller's to free. Response tags and unknown tags give null.
const RequestKind* FindRequestKind(std::int32_t rq_tag) {
  for (const auto& k : kKinds) {
    if (k.rq_tag == rq_tag) return &k;
  }
  return nullptr;
}

HRESULT CheckKindVersion(std::int32_t rq_tag, const Version& version) {
  const RequestKind* kind = FindRequestKind(rq_tag);
  if (kind == nullptr) return platform::com::E_INVALIDARG;
  const Version& since = kind->since;
  bool ok = true;
  // Covers the 1.1 kinds. For EmployeeAddRq, version 1.0 is refused because its minor is 0, 1.1
  // passes on the minor, and 2.0 passes on the major alone, without its minor being looked at.
  if (since.major == 1 && since.minor >= 1) {
    ok = version.major > 1 || (version.major == 1 && version.minor > 0);
  } else if (since.major >= 2) {
    // From major 2 on only the major number counts: TimeEntryAddRq, introduced in 2.0, is refused
    // for 1.9 and accepted for 2.0.
    ok = version.major >= since.major;
  }
  return ok ? platform::com::S_OK : KJPOS_E_NOT_IN_VERSION;
}

std::span<const DetailEntry> DetailTable() { return kDetails; }

// Hands out the catalog array itself. IsBuiltIn recognises it by address and size, so returning a
// copy would send every lookup down the slower search by name.
DetailCatalog BuiltInDetailCatalog() { return families::kFamilyCatalog; }

namespace {

// Every envelope of a request set makes its detail, a thousand in a large set: the detail of a
// tag and its class in the built-in catalog are found in tables the compiler builds (a search
// of the catalog by name cost more than the envelope's own parse). Other catalogs are searched.
constexpr std::array<std::int16_t, kTagCount> kDetailOfTag = [] {
  std::array<std::int16_t, kTagCount> at{};
  // Row 0 is a real detail (CompanyQueryRq), so a tag without a detail needs -1, not the zero the
  // array starts with.
  at.fill(-1);
  // The condition tests and then decrements, so the body sees the last row down to row 0 and the
  // unsigned index never wraps inside it.
  for (std::size_t i = std::size(kDetails); i-- > 0;) {
    // As this runs at compile time, a tag outside 0 to kTagCount - 1 in the table breaks the build
    // instead of writing out of bounds.
    at[static_cast<std::size_t>(kDetails[i].tag)] = static_cast<std::int16_t>(i);  // the first wins
  }
  return at;
}();

// Indexed by row of kDetails, giving the position in the built-in catalog of the first class with
// that row's name, or -1 if there is none. Rows with the same class name get the same position, as
// rows 3 and 4 do for CCustomerRet.
constexpr std::array<std::int16_t, std::size(kDetails)> kBuiltInClassOfDetail = [] {
  std::array<std::int16_t, std::size(kDetails)> at{};
  at.fill(-1);
  for (std::size_t i = 0; i < std::size(kDetails); ++i) {
    for (std::size_t c = 0; c < std::size(families::kFamilyCatalog); ++c) {
      if (families::kFamilyCatalog[c].name == kDetails[i].class_name) {
        at[i] = static_cast<std::int16_t>(c);
        break;
      }
    }
  }
  return at;
}();
// Catalog positions are stored as int16_t above; a larger catalog would have its positions
// narrowed to wrong values.
static_assert(std::size(families::kFamilyCatalog) < INT16_MAX);

// Compares identity, not content. The size matters as well as the address: a shorter view starting
// at the same element must not be indexed with positions computed for the whole catalog.
bool IsBuiltIn(DetailCatalog catalog) {
  return catalog.data() == std::data(families::kFamilyCatalog) &&
         catalog.size() == std::size(families::kFamilyCatalog);
}

}  // namespace

// Returns an empty optional when the tag is out of range, has no detail row, names a class the
// catalog lacks, or finds a class without a descriptor. Otherwise the result owns the new object
// and carries the row's envelope_level.
std::optional<CreatedDetail> CreateDetailByTag(std::int32_t tag, bool request_side,
                                               const Version* version, DetailCatalog catalog) {
  // Must come before the array access below, which does no range check of its own.
  if (tag < 0 || tag >= kTagCount) return std::nullopt;
  const std::int16_t detail = kDetailOfTag[static_cast<std::size_t>(tag)];
  if (detail < 0) return std::nullopt;
  const DetailEntry* entry = &kDetails[detail];
  const DetailClass* cls = nullptr;
  if (IsBuiltIn(catalog)) {
    const std::int16_t at = kBuiltInClassOfDetail[static_cast<std::size_t>(detail)];
    if (at >= 0) cls = &catalog[static_cast<std::size_t>(at)];
  } else {
    auto found = std::find_if(catalog.begin(), catalog.end(), [&](const DetailClass& c) {
      return c.name == entry->class_name;
    });
    if (found != catalog.end()) cls = &*found;
  }
  if (cls == nullptr || cls->desc == nullptr) return std::nullopt;
  CreatedDetail created{nullptr, entry->envelope_level};
  // A list class gets an AggregateList built on its descriptor; any other class is built as a
  // single object from the same three arguments.
  if (cls->list) {
    created.detail = std::make_unique<AggregateList>(*cls->desc, request_side, version);
  } else {
    created.detail = KJCoreBase::Create(*cls->desc, request_side, version);
  }
  return created;
}

std::span<const ResponseTypeName> ResponseTypes() { return kResponseTypes; }

// The match is exact and case-sensitive. VendorAddRq gives 1001 and VendorAddRs 1038; a name not
// in the table gives rtNA.
std::int32_t GetResponseTypeByName(std::string_view name) {
  // Sorted once, on the first call; the language makes the initialisation of a local static happen
  // once even when threads race to it.
  static const auto sorted = [] {
    std::array<ResponseTypeName, std::size(kResponseTypes)> names{};
    std::copy(std::begin(kResponseTypes), std::end(kResponseTypes), names.begin());
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return names;
  }();
  // The comparison must follow the same order as the sort above, or the binary search can miss
  // names that are present.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const ResponseTypeName& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not less than the one sought, so equality still has to be
  // checked: VendorAddR lands on VendorAddRq and must yield rtNA.
  return it != sorted.end() && it->name == name ? it->value : rtNA;
}

}  // namespace posfc::core
