// Replies read through the automation face: every response record and record list answers its
// own interface, and the record lists' members behave as a client of a reply expects.
#include <string>

#include <gtest/gtest.h>

#include "posfc/com/class_faces.h"
#include "posfc/com/families_faces.gen.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/result.h"
#include "posfc/core/tags.h"
#include "response_fixtures.h"
#include "sim/pos/pos_processor.h"
#include "test_catalog.h"

namespace posfc::com {
namespace {

namespace pc = platform::com;
using pc::ComPtr;
using pc::S_OK;

class ResponseFaces : public ::testing::Test {
 protected:
  ResponseFaces()
      : sm_(CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(
            std::make_shared<sim::pos::PosState>()))) {}

  // The detail of the only response of `text`.
  ComPtr<IKJBase> DetailOf(const std::string& text, std::int16_t major = 2,
                           std::int16_t minor = 0) {
    ComPtr<IMsgSetResponse> set;
    EXPECT_EQ(sm_->ToMsgSetResponse(Bstr::FromUtf8(text), major, minor, set.put()), S_OK)
        << core::testing::TakeErrorDescription();
    if (!set) return {};
    ComPtr<IResponseList> list;
    EXPECT_EQ(set->get_ResponseList(list.put()), S_OK);
    ComPtr<IResponse> response;
    EXPECT_EQ(list->GetAt(0, response.put()), S_OK);
    ComPtr<IKJBase> detail;
    if (response) {
      EXPECT_EQ(response->get_Detail(detail.put()), S_OK);
    }
    return detail;
  }

  ComPtr<IKJPOSSessionManager> sm_;
};

const core::DetailClass* CatalogClass(std::string_view envelope) {
  for (const auto& e : core::DetailTable()) {
    if (core::TagNameTable::Name(e.tag) != envelope) continue;
    for (const auto& c : core::BuiltInDetailCatalog()) {
      if (c.name == e.class_name) return &c;
    }
  }
  return nullptr;
}

// Every response envelope's detail, read from its all-field document, answers the interface
// of its class (the list's, for a Query), with the Type of the class; so do the records of a
// list.
TEST_F(ResponseFaces, EveryDetailAnswersTheInterfaceOfItsClass) {
  for (const auto& f : core::testing::AllFieldResponseFixtures()) {
    SCOPED_TRACE(f.envelope);
    const core::DetailClass* cls = CatalogClass(f.envelope);
    ASSERT_NE(cls, nullptr);
    ComPtr<IKJBase> detail = DetailOf(f.text);
    ASSERT_TRUE(detail);
    ASSERT_TRUE(cls->desc->iid);
    ComPtr<IKJBase> own;
    ASSERT_EQ(detail->QueryInterface(*cls->desc->iid, own.put_void()), S_OK);
    ComPtr<IObjectType> type;
    ASSERT_EQ(own->get_Type(type.put()), S_OK);
    std::int16_t id = 0;
    Bstr name;
    ASSERT_EQ(type->GetValue(&id), S_OK);
    ASSERT_EQ(type->GetAsString(&name), S_OK);
    EXPECT_EQ(id, cls->desc->object_type);
    EXPECT_EQ(name.ToUtf8(), cls->desc->element);
  }
}

TEST_F(ResponseFaces, ARepliesRecordListKeepsThePointerOnAWrongIndexAndAppendsNothing) {
  ComPtr<IKJBase> detail = DetailOf(core::testing::ResponseDocument(
      "<CustomerQueryRs requestID=\"0\" statusCode=\"0\"><CustomerRet><LastName>A</LastName>"
      "</CustomerRet><CustomerRet><LastName>B</LastName></CustomerRet></CustomerQueryRs>"));
  ComPtr<ICustomerRetList> list;
  ASSERT_EQ(detail->QueryInterface(ICustomerRetList::kIid, list.put_void()), S_OK);
  std::int32_t count = 0;
  ASSERT_EQ(list->get_Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  ComPtr<ICustomerRet> second;
  ASSERT_EQ(list->GetAt(1, second.put()), S_OK);
  ComPtr<IKJStringType> last;
  ASSERT_EQ(second->get_LastName(last.put()), S_OK);
  Bstr text;
  ASSERT_EQ(last->GetValue(&text), S_OK);
  EXPECT_EQ(text.ToUtf8(), "B");
  for (std::int32_t index : {-1, 2}) {
    ICustomerRet* kept = second.get();
    EXPECT_EQ(list->GetAt(index, &kept), core::KJPOS_E_INT_RANGE) << index;
    EXPECT_EQ(kept, second.get()) << index;
  }
  ICustomerRet* appended = second.get();
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  ASSERT_EQ(list->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  // A list the reply did not carry reads as null.
  ComPtr<IDataExtRetList> none;
  ASSERT_EQ(second->get_DataExtRetList(none.put()), S_OK);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace posfc::com
