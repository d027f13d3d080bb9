// The families built into the library, checked from their own rows: for every request class of
// the built-in catalog, what an empty request writes and what Verify says of it (the text of
// each required row), and the version gate of each row newer than 1.0; then golden writes of
// filled requests, and the filter lines' classes.
#include <string>

#include <gtest/gtest.h>

#include "posfc/core/core_base.h"
#include "posfc/core/families.gen.h"
#include "posfc/core/families_checks.gen.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"
#include "family_helpers.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;
using testing::Append;
using testing::Child;
using testing::Name;
using testing::TextOf;
using testing::VerifiedXml;
using testing::Xml;

std::string Description() { return testing::TakeErrorDescription(); }

bool Newer(Version since, Version set) {
  return since.major > set.major || (since.major == set.major && since.minor > set.minor);
}

// The request classes of the built-in catalog with their request tags, from the detail table.
struct RequestClass {
  std::int32_t rq_tag;
  const ClassDesc* desc;
};
std::vector<RequestClass> BuiltInRequestClasses() {
  std::vector<RequestClass> out;
  for (const DetailEntry& e : DetailTable()) {
    if (!Name(e.tag).ends_with("Rq")) continue;
    for (const DetailClass& c : BuiltInDetailCatalog()) {
      if (c.name == e.class_name) out.push_back({e.tag, c.desc});
    }
  }
  return out;
}

TEST(BuiltInFamilies, EveryRequestClassWritesVerifiesAndGatesByItsRows) {
  const auto classes = BuiltInRequestClasses();
  // Company and customers 4, data extensions 7, departments 3, employees 3, inventory
  // adjustments 4, inventory items 3, list deletion 2, taxes 5, time entries 3; purchase orders 3,
  // sales orders 3, sales receipts 2, transfer slips 2, vendors 3, vouchers 2.
  ASSERT_EQ(classes.size(), 49u);
  for (const RequestClass& rc : classes) {
    const std::string rq = Name(rc.rq_tag);
    SCOPED_TRACE(rq);
    // Empty: the envelope alone; Verify names each required row, or says the object is empty.
    CMsgSetRequest set({2, 0});
    KJCoreBase* detail = Append(set, rc.rq_tag);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(&detail->desc(), rc.desc);
    EXPECT_NE(Xml(set).find("<" + rq + " requestID = \"0\"/>"), std::string::npos) << Xml(set);
    std::string error;
    bool ok = true;
    set.Verify(error, ok);
    std::string expected;
    for (const ChildDesc& c : rc.desc->children) {
      if (c.required) expected += Name(c.tag) + ": required field is missing\r\n";
    }
    const bool query = rc.desc->kind == ObjectKind::kDetail;
    if (expected.empty() && !query) expected = "Required object is empty\r\n";
    EXPECT_EQ(ok, expected.empty()) << error;
    if (!expected.empty()) {
      EXPECT_NE(error.find(expected), std::string::npos) << error;
    }

    // The version gate of every row: refused on each older set, nothing made; taken from its own
    // version on.
    for (Version v : {Version{1, 0}, Version{1, 1}, Version{2, 0}}) {
      CMsgSetRequest old(v);
      if (old.CheckRequestVersion(rc.rq_tag) != S_OK) {  // the request itself is newer
        (void)Description();
        continue;
      }
      KJCoreBase* d = Append(old, rc.rq_tag);
      ASSERT_NE(d, nullptr);
      for (const ChildDesc& c : d->desc().children) {
        Member* m = nullptr;
        if (Newer(c.since, v)) {
          EXPECT_EQ(d->Get(c.tag, m), KJPOS_E_NOT_IN_VERSION) << Name(c.tag);
          EXPECT_EQ(Description(),
                    "This feature is not supported in the specified version of kjposXML.");
        } else {
          EXPECT_EQ(d->Get(c.tag, m), S_OK) << Name(c.tag);
          EXPECT_NE(m, nullptr);
        }
      }
    }
  }
}

// Fills every row of an object: each value with its type's sample text (as a parse sets it), one
// item in each list, an OR choice's first alternative only.
void FillEveryRow(KJCoreBase& object) {
  const ClassDesc& desc = object.desc();
  for (std::size_t i = 0; i < desc.children.size(); ++i) {
    if (desc.kind == ObjectKind::kOrChoice && i > 0) break;
    const ChildDesc& row = desc.children[i];
    SCOPED_TRACE(Name(row.tag));
    std::string_view sample;
    for (const auto& s : families::kGoldenSamples) {
      if (s.type == row.type) sample = s.text;
    }
    if (row.type == ValueType::kEnum || row.type == ValueType::kEnumList) {
      sample = *EnumNameTable::ValueToName(static_cast<EnumId>(row.enum_id), 0);
    }
    switch (row.registration) {
      case Registration::kElement:
      case Registration::kAttribute:
        Child<BasicPropertyType>(object, row.tag)->SetFromString(sample);
        break;
      case Registration::kValueList:
        if (row.type == ValueType::kEnumList) {
          ASSERT_EQ(Child<EnumValueList>(object, row.tag)->AddAsString(sample), S_OK);
        } else {
          ASSERT_EQ(Child<ValueList>(object, row.tag)->Add(sample), S_OK);
        }
        break;
      case Registration::kAggregate:
        FillEveryRow(*Child<KJCoreBase>(object, row.tag));
        break;
      case Registration::kAggregateList: {
        KJCoreBase* item = nullptr;
        ASSERT_EQ(Child<AggregateList>(object, row.tag)->Append(item), S_OK);
        FillEveryRow(*item);
        break;
      }
    }
  }
}

// Every request class written empty (its envelope alone) and with every row filled, against the
// text the generator writes from the same rows by the writing rules.
TEST(BuiltInFamilies, EveryRequestClassWritesItsGoldenEmptyAndFullText) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
      "<KJPOSXML>\r\n<KJPOSXMLMsgsRq onError = \"stopOnError\">\r\n";
  const std::string tail = "</KJPOSXMLMsgsRq>\r\n</KJPOSXML>\r\n";
  std::size_t checked = 0;
  for (const RequestClass& rc : BuiltInRequestClasses()) {
    const std::string rq = Name(rc.rq_tag);
    SCOPED_TRACE(rq);
    const families::GoldenWrite* golden = nullptr;
    for (const auto& g : families::kGoldenWrites) {
      if (g.class_name == rc.desc->element) golden = &g;
    }
    ASSERT_NE(golden, nullptr);
    CMsgSetRequest empty({2, 0});
    ASSERT_NE(Append(empty, rc.rq_tag), nullptr);
    EXPECT_EQ(Xml(empty), head + "<" + rq + " requestID = \"0\"/>\r\n" + tail);

    CMsgSetRequest full({2, 0});
    KJCoreBase* detail = Append(full, rc.rq_tag);
    ASSERT_NE(detail, nullptr);
    FillEveryRow(*detail);
    EXPECT_EQ(Xml(full), head + "<" + rq + " requestID = \"0\"" +
                             std::string(golden->envelope_attributes) + ">\r\n" +
                             std::string(golden->text) + "</" + rq + ">\r\n" + tail);
    ++checked;
  }
  EXPECT_EQ(checked, 49u);
}

// Filled requests, written as the application reads them.
TEST(BuiltInFamilies, FilledDepartmentRequestsWriteTheirGoldenText) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* add = Append(set, tag::DepartmentAddRq);
  ASSERT_EQ(Child<CKJIntType>(*add, tag::DefaultMarginPercent)->SetValue(-5), S_OK);
  ASSERT_EQ(Child<CKJIntType>(*add, tag::DefaultMarkupPercent)->SetValue(140), S_OK);
  EXPECT_EQ(Child<CKJStringType>(*add, tag::DepartmentCode)->SetValue("SHOE"), KJPOS_E_TOO_LONG);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::DepartmentCode)->SetValue("SHO"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::DepartmentName)->SetValue("Shoes & Boots"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::TaxCode)->SetValue("T"), S_OK);
  ASSERT_EQ(Child<CBSTRList>(*add, tag::IncludeRetElement)->Add("ListID"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::defMacro)->SetValue("shoes"), S_OK);

  KJCoreBase* mod = Append(set, tag::DepartmentModRq);
  ASSERT_EQ(Child<CKJIDType>(*mod, tag::ListID)->SetValueUseMacro("shoes"), S_OK);
  Child<CKJStringType>(*mod, tag::DepartmentName)->SetEmpty();

  KJCoreBase* query = Append(set, tag::DepartmentQueryRq);
  ASSERT_EQ(Child<CKJENType>(*query, tag::iterator)->SetAsString("Start"), S_OK);
  ASSERT_EQ(Child<CKJIntType>(*query, tag::MaxReturned)->SetValue(10), S_OK);
  auto* codes = Child<KJCoreBase>(*query, tag::ORDepartmentCodeFilters);
  auto* filter = Child<KJCoreBase>(*codes, tag::DepartmentCodeFilter);
  ASSERT_EQ(Child<CKJENType>(*filter, tag::MatchStringCriterion)->SetAsString("StartsWith"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*filter, tag::DepartmentCode)->SetValue("S"), S_OK);
  auto* created = Child<KJCoreBase>(*query, tag::ORTimeCreatedFilters);
  auto* range = Child<KJCoreBase>(*created, tag::TimeCreatedRangeFilter);
  ASSERT_EQ(Child<CKJDateTimeType>(*range, tag::FromTimeCreated)->SetValue(46023.0, kFalse), S_OK);
  ASSERT_EQ(Child<CKJDateTimeType>(*range, tag::ToTimeCreated)->SetValue(46024.5, kFalse), S_OK);
  ASSERT_EQ(set.Attributes().PutOnError(roeContinue), S_OK);

  EXPECT_EQ(VerifiedXml(set),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n<KJPOSXML>\r\n"
            "<KJPOSXMLMsgsRq onError = \"continueOnError\">\r\n"
            "<DepartmentAddRq requestID = \"0\">\r\n<DepartmentAdd defMacro = \"shoes\">\r\n"
            "<DefaultMarginPercent>-5</DefaultMarginPercent>\r\n"
            "<DefaultMarkupPercent>140</DefaultMarkupPercent>\r\n"
            "<DepartmentCode>SHO</DepartmentCode>\r\n"
            "<DepartmentName>Shoes &amp; Boots</DepartmentName>\r\n<TaxCode>T</TaxCode>\r\n"
            "</DepartmentAdd>\r\n<IncludeRetElement>ListID</IncludeRetElement>\r\n"
            "</DepartmentAddRq>\r\n"
            "<DepartmentModRq requestID = \"1\">\r\n<DepartmentMod>\r\n"
            "<ListID useMacro = \"shoes\"/>\r\n<DepartmentName/>\r\n</DepartmentMod>\r\n"
            "</DepartmentModRq>\r\n"
            "<DepartmentQueryRq requestID = \"2\" iterator = \"Start\">\r\n"
            "<MaxReturned>10</MaxReturned>\r\n<TimeCreatedRangeFilter>\r\n"
            "<FromTimeCreated>2026-01-01T00:00:00</FromTimeCreated>\r\n"
            "<ToTimeCreated>2026-01-02T12:00:00</ToTimeCreated>\r\n</TimeCreatedRangeFilter>\r\n"
            "<DepartmentCodeFilter>\r\n<MatchStringCriterion>StartsWith</MatchStringCriterion>\r\n"
            "<DepartmentCode>S</DepartmentCode>\r\n</DepartmentCodeFilter>\r\n"
            "</DepartmentQueryRq>\r\n</KJPOSXMLMsgsRq>\r\n</KJPOSXML>\r\n");
}

KJCoreBase* ParsedDetail(std::unique_ptr<CMsgSetRequest>& parsed, const std::string& text,
                         std::int32_t index) {
  EXPECT_EQ(ParseRequestText(text, {2, 0}, parsed), S_OK) << testing::TakeErrorDescription();
  CRequest* request = nullptr;
  if (!parsed || parsed->RequestList().GetAt(index, request) != S_OK) return nullptr;
  return dynamic_cast<KJCoreBase*>(request->Detail());
}

// The routings the families mark: the data-extension owner written at its place in the request
// without elements of its own and read back into the choice, its list record and the reference;
// the list deletion written straight into its envelope and read back; the tax record modify,
// whose record takes its own content and beside which a stray value is ignored.
TEST(BuiltInFamilies, SpecialRoutingsWriteAndReadBack) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* add = Append(set, tag::DataExtAddRq);
  ASSERT_EQ(Child<CKJGUIDType>(*add, tag::OwnerID)->SetValue("0"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::DataExtName)->SetValue("Shoe size"), S_OK);
  auto* owner = Child<KJCoreBase>(*add, tag::ORDataExtOwner);
  EXPECT_EQ(owner->IndexOfElement(owner->current_tag()), -1);
  auto* record = Child<KJCoreBase>(*owner, tag::ListDataExt);
  EXPECT_EQ(owner->IndexOfElement(owner->current_tag()), 0);
  ASSERT_EQ(Child<CKJENType>(*record, tag::ListDataExtType)->SetAsString("Customer"), S_OK);
  auto* ref = Child<KJCoreBase>(*record, tag::ListObjRef);
  ASSERT_EQ(Child<CKJIDType>(*ref, tag::ListID)->SetValue("80000001-1700000000"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::DataExtValue)->SetValue("9"), S_OK);

  KJCoreBase* del = Append(set, tag::ListDelRq);
  ASSERT_EQ(Child<CKJENType>(*del, tag::ListDelType)->SetAsString("Customer"), S_OK);
  ASSERT_EQ(Child<CKJIDType>(*del, tag::ListID)->SetValue("80000002-1700000000"), S_OK);

  KJCoreBase* tax = Append(set, tag::TaxRecordModRq);
  auto* tax_record = Child<KJCoreBase>(*tax, tag::TaxRecord);
  ASSERT_EQ(Child<CKJIDType>(*tax_record, tag::TaxCategoryListID)->SetValue("80000003-1700000000"), S_OK);
  ASSERT_EQ(Child<CKJIDType>(*tax_record, tag::POSTaxCodeListID)->SetValue("80000004-1700000000"), S_OK);
  ASSERT_EQ(Child<CKJPercentType>(*tax_record, tag::TaxPercent)->SetValue(7.5), S_OK);
  ASSERT_EQ(set.Attributes().PutOnError(roeContinue), S_OK);

  const std::string xml = VerifiedXml(set);
  EXPECT_NE(xml.find("<DataExtAddRq requestID = \"0\">\r\n<DataExtAdd>\r\n<OwnerID>0</OwnerID>\r\n"
                     "<DataExtName>Shoe size</DataExtName>\r\n<ListDataExtType>Customer</ListDataExtType>\r\n"
                     "<ListObjRef>\r\n<ListID>80000001-1700000000</ListID>\r\n</ListObjRef>\r\n"
                     "<DataExtValue>9</DataExtValue>\r\n</DataExtAdd>\r\n</DataExtAddRq>\r\n"
                     "<ListDelRq requestID = \"1\">\r\n<ListDelType>Customer</ListDelType>\r\n"
                     "<ListID>80000002-1700000000</ListID>\r\n</ListDelRq>\r\n"
                     "<TaxRecordModRq requestID = \"2\">\r\n<TaxRecordMod>\r\n<TaxRecord>\r\n"
                     "<TaxCategoryListID>80000003-1700000000</TaxCategoryListID>\r\n"
                     "<POSTaxCodeListID>80000004-1700000000</POSTaxCodeListID>\r\n"
                     "<TaxPercent>7.5</TaxPercent>\r\n</TaxRecord>\r\n</TaxRecordMod>\r\n"
                     "</TaxRecordModRq>\r\n"),
            std::string::npos) << xml;

  std::unique_ptr<CMsgSetRequest> parsed;
  KJCoreBase* add_back = ParsedDetail(parsed, xml, 0);
  ASSERT_NE(add_back, nullptr);
  auto* owner_back = Child<KJCoreBase>(*add_back, tag::ORDataExtOwner);
  EXPECT_EQ(owner_back->IndexOfElement(owner_back->current_tag()), 0);
  auto* record_back = Child<KJCoreBase>(*owner_back, tag::ListDataExt);
  EXPECT_EQ(TextOf(*record_back, tag::ListDataExtType), "Customer");
  EXPECT_EQ(TextOf(*Child<KJCoreBase>(*record_back, tag::ListObjRef), tag::ListID),
            "80000001-1700000000");
  EXPECT_EQ(TextOf(*add_back, tag::DataExtValue), "9");
  CRequest* del_back = nullptr;
  ASSERT_EQ(parsed->RequestList().GetAt(1, del_back), S_OK);
  auto* list_del = dynamic_cast<KJCoreBase*>(del_back->Detail());
  ASSERT_NE(list_del, nullptr);
  EXPECT_EQ(TextOf(*list_del, tag::ListDelType), "Customer");
  EXPECT_EQ(TextOf(*list_del, tag::ListID), "80000002-1700000000");
  EXPECT_EQ(Xml(*parsed), xml);

  // The other owner: OtherDataExtType at the choice's place; both owners set is refused.
  std::string error;
  bool ok = true;
  auto* other = Child<CKJENType>(*owner, tag::OtherDataExtType);
  EXPECT_EQ(owner->IndexOfElement(owner->current_tag()), 1);
  ASSERT_EQ(other->SetAsString("Company"), S_OK);
  (void)Child<KJCoreBase>(*owner, tag::ListDataExt);
  EXPECT_EQ(owner->IndexOfElement(owner->current_tag()), 1);
  set.Verify(error, ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("DataExtAdd\r\nORDataExtOwner:\r\nOR object has multiple values\r\n"
                       "End of ORDataExtOwner\r\nEnd of DataExtAdd\r\n"),
            std::string::npos) << error;

  // A stray value directly inside TaxRecordMod is ignored; the record reads its own content.
  const std::string stray =
      "<?xml version=\"1.0\"?><?kjposxml version=\"2.0\"?><KJPOSXML><KJPOSXMLMsgsRq "
      "onError=\"stopOnError\"><TaxRecordModRq requestID=\"0\"><TaxRecordMod><TaxPercent>9</TaxPercent>"
      "<TaxRecord><TaxCategory>Food</TaxCategory><TaxPercent>7.5</TaxPercent></TaxRecord>"
      "</TaxRecordMod></TaxRecordModRq></KJPOSXMLMsgsRq></KJPOSXML>";
  std::unique_ptr<CMsgSetRequest> stray_set;
  KJCoreBase* tax_back = ParsedDetail(stray_set, stray, 0);
  ASSERT_NE(tax_back, nullptr);
  auto* record_of_tax = Child<KJCoreBase>(*tax_back, tag::TaxRecord);
  EXPECT_EQ(TextOf(*record_of_tax, tag::TaxCategory), "Food");
  EXPECT_EQ(TextOf(*record_of_tax, tag::TaxPercent), "7.5");
  // An empty tax record writes nothing inside its envelope.
  CMsgSetRequest empty({2, 0});
  KJCoreBase* empty_tax = Append(empty, tag::TaxRecordModRq);
  (void)Child<KJCoreBase>(*empty_tax, tag::TaxRecord);
  EXPECT_NE(Xml(empty).find("<TaxRecordModRq requestID = \"0\"/>\r\n"), std::string::npos);
}

// One filter line is the field's three classes: the value filter (criterion first, both
// required), the range filter (From and To, same limits) and the OR choice of the two.
TEST(BuiltInFamilies, AFilterLineMakesTheFieldsThreeClasses) {
  using namespace families;
  EXPECT_EQ(kDepartmentCodeFilter.object_type, 272);
  EXPECT_EQ(kDepartmentCodeRangeFilter.object_type, 473);
  EXPECT_EQ(kORDepartmentCodeFilters.object_type, 109);
  EXPECT_EQ(kORDepartmentCodeFilters.iid->ToString(), "{0FCB2118-48CC-49C9-9540-79365F5F4CDF}");
  EXPECT_EQ(kORDepartmentCodeFilters.kind, ObjectKind::kOrChoice);
  ASSERT_EQ(kDepartmentCodeFilter.children.size(), 2u);
  EXPECT_EQ(kDepartmentCodeFilter.children[0].tag, tag::MatchStringCriterion);
  EXPECT_EQ(kDepartmentCodeFilter.children[1].max, 3);
  EXPECT_TRUE(kDepartmentCodeFilter.children[1].required);
  EXPECT_EQ(kDepartmentCodeRangeFilter.children[1].tag, tag::ToDepartmentCode);
  EXPECT_EQ(kDepartmentCodeRangeFilter.children[1].max, 3);
  EXPECT_EQ(kDefaultMarginPercentFilter.children[0].tag, tag::MatchNumericCriterion);
  EXPECT_EQ(kORTimeCreatedFilters.children[1].child, &kTimeCreatedRangeFilter);
}

}  // namespace
}  // namespace posfc::core
