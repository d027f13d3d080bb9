// The documents among the request families (orders, receipts, slips, vouchers): their item lists
// nested in the document with Verify's texts nested the same way, the sales receipt's tenders
// written kind by kind whatever the order they were appended in, the version gates that items
// and tenders take from their document's set (1.2 among them, which only a 2.0 set passes), and
// parsed documents' lists.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/result.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"
#include "family_helpers.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;
using testing::Append;
using testing::Child;
using testing::TextOf;
using testing::Xml;

std::string VerifyText(CMsgSetRequest& set, bool& ok) {
  std::string error;
  ok = true;
  set.Verify(error, ok);
  return error;
}

KJCoreBase* NewItem(KJCoreBase& document, std::int32_t list_tag) {
  KJCoreBase* item = nullptr;
  EXPECT_EQ(Child<AggregateList>(document, list_tag)->Append(item), S_OK);
  return item;
}

// An item without its required row fails its list, which fails the document: the item's text
// under "element(N)" counted from 0, inside the list's form, inside the document's.
TEST(RequestDocuments, AnItemsFaultIsNestedUnderItsListAndItsDocument) {
  struct Case {
    std::int32_t rq, document, list, required_row;
    std::int32_t head_tag;  // the document's own required row, set so only the item fails
  };
  const Case cases[] = {
      {tag::PurchaseOrderAddRq, tag::PurchaseOrderAdd, tag::PurchaseOrderItemAdd, tag::ListID, tag::VendorListID},
      {tag::PurchaseOrderModRq, tag::PurchaseOrderMod, tag::PurchaseOrderItemMod, tag::TxnLineID, tag::TxnID},
      {tag::SalesOrderAddRq, tag::SalesOrderAdd, tag::SalesOrderItemAdd, tag::ListID, tag::CustomerListID},
      {tag::SalesOrderModRq, tag::SalesOrderMod, tag::SalesOrderItemMod, tag::TxnLineID, tag::TxnID},
      {tag::SalesReceiptAddRq, tag::SalesReceiptAdd, tag::SalesReceiptItemAdd, tag::ListID, tag::CustomerListID},
      {tag::TransferSlipAddRq, tag::TransferSlipAdd, tag::TransferSlipItemAdd, tag::ListID, tag::FromStoreNumber},
      {tag::VoucherAddRq, tag::VoucherAdd, tag::VoucherItemAdd, tag::ListID, tag::VendorListID},
  };
  for (const Case& c : cases) {
    const std::string list_name = testing::Name(c.list) + "List";
    SCOPED_TRACE(list_name);
    CMsgSetRequest set({2, 0});
    KJCoreBase* document = Append(set, c.rq);
    ASSERT_NE(document, nullptr);
    Child<BasicPropertyType>(*document, c.head_tag)->SetFromString("1");
    if (c.document == tag::TransferSlipAdd) {
      ASSERT_EQ(Child<CKJIntType>(*document, tag::ToStoreNumber)->SetValue(2), S_OK);
    }
    KJCoreBase* good = NewItem(*document, c.list);
    Child<BasicPropertyType>(*good, c.required_row)->SetFromString("1");
    KJCoreBase* bad = NewItem(*document, c.list);
    const std::int32_t other = c.document == tag::TransferSlipAdd ? tag::SerialNumber : tag::Desc1;
    Child<BasicPropertyType>(*bad, other)->SetFromString("x");
    bool ok = true;
    const std::string error = VerifyText(set, ok);
    EXPECT_FALSE(ok);
    const std::string document_name = testing::Name(c.document);
    EXPECT_NE(error.find(document_name + "\r\n" + list_name + ":\r\nelement(1) - " +
                         testing::Name(c.required_row) + ": required field is missing\r\n"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("End of " + list_name + "\r\nEnd of " + document_name), std::string::npos)
        << error;
    EXPECT_EQ(error.find("element(0)"), std::string::npos) << error;
  }
}

// A tender without its amount is named by its place in its own kind's list.
TEST(RequestDocuments, ATendersMissingAmountIsNamedByItsPlaceInItsKindsList) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* receipt = Append(set, tag::SalesReceiptAddRq);
  Child<CKJAmountType>(*NewItem(*receipt, tag::TenderCheckAdd), tag::TenderAmount)
                ->SetFromString("5.00");
  Child<CKJAmountType>(*NewItem(*receipt, tag::TenderCashAdd), tag::TenderAmount)
                ->SetFromString("1.00");
  (void)NewItem(*receipt, tag::TenderCashAdd);
  bool ok = true;
  const std::string error = VerifyText(set, ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("TenderCashAddList:\r\nelement(1) - TenderAmount: required field is missing\r\n"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("TenderCheckAddList"), std::string::npos) << error;
}

// Tenders are written kind by kind in the receipt's table order (account, cash, check, credit
// card, debit card, deposit, gift certificate, gift card), each kind in its own order, whatever
// order the client appended them in; the text reads back into the same lists.
TEST(RequestDocuments, TendersAreWrittenKindByKindWhateverTheOrderOfAppending) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* receipt = Append(set, tag::SalesReceiptAddRq);
  auto tender = [&](std::int32_t kind, const char* amount) {
    KJCoreBase* t = NewItem(*receipt, kind);
    Child<CKJAmountType>(*t, tag::TenderAmount)->SetFromString(amount);
    return t;
  };
  tender(tag::TenderGiftCardAdd, "8.00");
  tender(tag::TenderCashAdd, "1.00");
  ASSERT_EQ(Child<CKJStringType>(*tender(tag::TenderCheckAdd, "3.00"), tag::CheckNumber)->SetValue("1001"), S_OK);
  tender(tag::TenderCashAdd, "2.00");
  ASSERT_EQ(Child<CKJStringType>(*tender(tag::TenderCreditCardAdd, "4.00"), tag::CardName)->SetValue("Visa"), S_OK);
  tender(tag::TenderAccountAdd, "0.50");
  tender(tag::TenderDebitCardAdd, "6.00");
  tender(tag::TenderDepositAdd, "7.00");
  (void)NewItem(*receipt, tag::TenderGiftAdd);  // nothing set: counted, not written
  KJCoreBase* item = NewItem(*receipt, tag::SalesReceiptItemAdd);
  ASSERT_EQ(Child<CKJIDType>(*item, tag::ListID)->SetValue("80000001-1"), S_OK);
  Child<CKJDateType>(*receipt, tag::TxnDate)->SetFromString("2026-12-14");
  EXPECT_EQ(Child<AggregateList>(*receipt, tag::TenderGiftAdd)->Count(), 1);

  const std::string xml = Xml(set);
  EXPECT_NE(xml.find("<SalesReceiptAdd>\r\n<TxnDate>2026-12-14</TxnDate>\r\n"
                     "<SalesReceiptItemAdd>\r\n<ListID>80000001-1</ListID>\r\n</SalesReceiptItemAdd>\r\n"
                     "<TenderAccountAdd>\r\n<TenderAmount>0.50</TenderAmount>\r\n</TenderAccountAdd>\r\n"
                     "<TenderCashAdd>\r\n<TenderAmount>1.00</TenderAmount>\r\n</TenderCashAdd>\r\n"
                     "<TenderCashAdd>\r\n<TenderAmount>2.00</TenderAmount>\r\n</TenderCashAdd>\r\n"
                     "<TenderCheckAdd>\r\n<CheckNumber>1001</CheckNumber>\r\n"
                     "<TenderAmount>3.00</TenderAmount>\r\n</TenderCheckAdd>\r\n"
                     "<TenderCreditCardAdd>\r\n<CardName>Visa</CardName>\r\n"
                     "<TenderAmount>4.00</TenderAmount>\r\n</TenderCreditCardAdd>\r\n"
                     "<TenderDebitCardAdd>\r\n<TenderAmount>6.00</TenderAmount>\r\n</TenderDebitCardAdd>\r\n"
                     "<TenderDepositAdd>\r\n<TenderAmount>7.00</TenderAmount>\r\n</TenderDepositAdd>\r\n"
                     "<TenderGiftCardAdd>\r\n<TenderAmount>8.00</TenderAmount>\r\n</TenderGiftCardAdd>\r\n"
                     "</SalesReceiptAdd>\r\n"),
            std::string::npos)
      << xml;
  // The empty gift certificate is in its list, so Verify names it.
  bool ok = true;
  EXPECT_NE(VerifyText(set, ok).find("TenderGiftAddList:\r\nelement(0) - TenderAmount"), std::string::npos);

  std::unique_ptr<CMsgSetRequest> parsed;
  ASSERT_EQ(ParseRequestText(xml, {2, 0}, parsed), S_OK) << testing::TakeErrorDescription();
  CRequest* request = nullptr;
  ASSERT_EQ(parsed->RequestList().GetAt(0, request), S_OK);
  auto* back = dynamic_cast<KJCoreBase*>(request->Detail());
  ASSERT_NE(back, nullptr);
  auto* cash = Child<AggregateList>(*back, tag::TenderCashAdd);
  ASSERT_NE(cash, nullptr);
  EXPECT_EQ(cash->Count(), 2);
  KJCoreBase* second = nullptr;
  ASSERT_EQ(cash->GetAt(1, second), S_OK);
  EXPECT_EQ(TextOf(*second, tag::TenderAmount), "2.00");
  EXPECT_EQ(cash->GetAt(2, second), KJPOS_E_INT_RANGE);
  KJCoreBase* appended = nullptr;
  EXPECT_EQ(cash->Append(appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  EXPECT_EQ(Child<AggregateList>(*back, tag::TenderCheckAdd)->Count(), 1);
  // A kind the text does not hold reads null.
  EXPECT_EQ(Child<AggregateList>(*back, tag::TenderGiftAdd), nullptr);
  EXPECT_EQ(Xml(*parsed), xml);
}

// Items and tenders carry their document's set version: an item of a 1.1 order refuses its unit
// of measure; the debit-card tenders, gated at 1.2, exist only in a 2.0 set; the tip of an account
// or credit-card tender needs 2.0, a gift card's has no gate of its own; a credit-card tender
// built in a 1.0 set can never pass Verify, since its required card name is refused there.
TEST(RequestDocuments, ItemsAndTendersTakeTheirDocumentsVersion) {
  {
    CMsgSetRequest set({1, 1});
    KJCoreBase* order = Append(set, tag::PurchaseOrderAddRq);
    KJCoreBase* item = NewItem(*order, tag::PurchaseOrderItemAdd);
    Member* m = nullptr;
    EXPECT_EQ(item->Get(tag::UnitOfMeasure, m), KJPOS_E_NOT_IN_VERSION);
    EXPECT_EQ(item->Get(tag::UPC, m), S_OK);
    EXPECT_EQ(order->Get(tag::TermsDiscount, m), S_OK);
    EXPECT_EQ(order->Get(tag::ShipToStoreNumber, m), KJPOS_E_NOT_IN_VERSION);
    KJCoreBase* receipt = Append(set, tag::SalesReceiptAddRq);
    EXPECT_EQ(receipt->Get(tag::TenderDebitCardAdd, m), KJPOS_E_NOT_IN_VERSION);
    EXPECT_EQ(receipt->Get(tag::TenderGiftCardAdd, m), KJPOS_E_NOT_IN_VERSION);
    EXPECT_EQ(receipt->Get(tag::TxnState, m), S_OK);
    KJCoreBase* account = NewItem(*receipt, tag::TenderAccountAdd);
    EXPECT_EQ(account->Get(tag::TipAmount, m), KJPOS_E_NOT_IN_VERSION);
    EXPECT_EQ(account->Get(tag::TenderAmount, m), S_OK);
    EXPECT_EQ(NewItem(*receipt, tag::TenderCreditCardAdd)->Get(tag::CardName, m), S_OK);
    (void)testing::TakeErrorDescription();
  }
  {
    CMsgSetRequest set({2, 0});
    KJCoreBase* receipt = Append(set, tag::SalesReceiptAddRq);
    Member* m = nullptr;
    EXPECT_EQ(receipt->Get(tag::TenderDebitCardAdd, m), S_OK);
    EXPECT_EQ(NewItem(*receipt, tag::TenderGiftCardAdd)->Get(tag::TipAmount, m), S_OK);
    EXPECT_EQ(NewItem(*receipt, tag::TenderAccountAdd)->Get(tag::TipAmount, m), S_OK);
  }
  {
    CMsgSetRequest set({1, 0});
    KJCoreBase* receipt = Append(set, tag::SalesReceiptAddRq);
    KJCoreBase* card = NewItem(*receipt, tag::TenderCreditCardAdd);
    Member* m = nullptr;
    EXPECT_EQ(card->Get(tag::CardName, m), KJPOS_E_NOT_IN_VERSION);
    EXPECT_EQ(testing::TakeErrorDescription(),
              "This feature is not supported in the specified version of kjposXML.");
    Child<CKJAmountType>(*card, tag::TenderAmount)->SetFromString("9.99");
    bool ok = true;
    const std::string error = VerifyText(set, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("TenderCreditCardAddList:\r\nelement(0) - CardName: required field is missing\r\n"),
              std::string::npos)
        << error;
  }
}

// A parsed modify with three item changes: a list of three in text order, Append gives null,
// an index past the end fails; an order's shipping block is read into its aggregate.
TEST(RequestDocuments, ParsedDocumentsHoldTheirItemsInTextOrder) {
  const std::string text =
      "<?xml version=\"1.0\"?><?kjposxml version=\"2.0\"?><KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\">"
      "<PurchaseOrderModRq requestID=\"0\"><PurchaseOrderMod><TxnID>T-1</TxnID>"
      "<PurchaseOrderItemMod><TxnLineID>1</TxnLineID><Qty>1</Qty></PurchaseOrderItemMod>"
      "<PurchaseOrderItemMod><TxnLineID>2</TxnLineID><Qty>2</Qty></PurchaseOrderItemMod>"
      "<PurchaseOrderItemMod><TxnLineID>3</TxnLineID><UnitOfMeasure>box</UnitOfMeasure></PurchaseOrderItemMod>"
      "</PurchaseOrderMod></PurchaseOrderModRq>"
      "<SalesOrderAddRq requestID=\"1\"><SalesOrderAdd><CustomerListID>C-1</CustomerListID>"
      "<ShippingInformation><City>Oslo</City></ShippingInformation>"
      "<SalesOrderItemAdd><ListID>I-1</ListID></SalesOrderItemAdd>"
      "<SalesOrderItemAdd><ListID>I-2</ListID></SalesOrderItemAdd>"
      "</SalesOrderAdd></SalesOrderAddRq>"
      "<VendorModRq requestID=\"2\"><VendorMod defMacro=\"v\"><ListID>V-1</ListID><IsInactive>1</IsInactive>"
      "</VendorMod></VendorModRq></KJPOSXMLMsgsRq></KJPOSXML>";
  std::unique_ptr<CMsgSetRequest> parsed;
  ASSERT_EQ(ParseRequestText(text, {1, 1}, parsed), S_OK) << testing::TakeErrorDescription();
  CRequest* request = nullptr;
  ASSERT_EQ(parsed->RequestList().GetAt(0, request), S_OK);
  auto* mod = dynamic_cast<KJCoreBase*>(request->Detail());
  ASSERT_NE(mod, nullptr);
  auto* lines = Child<AggregateList>(*mod, tag::PurchaseOrderItemMod);
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->Count(), 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    KJCoreBase* line = nullptr;
    ASSERT_EQ(lines->GetAt(i, line), S_OK);
    EXPECT_EQ(TextOf(*line, tag::TxnLineID), std::to_string(i + 1));
  }
  // Parsing applies no gate: the 2.0 unit of measure of a 1.1 set's text is there.
  KJCoreBase* third = nullptr;
  ASSERT_EQ(lines->GetAt(2, third), S_OK);
  EXPECT_EQ(TextOf(*third, tag::UnitOfMeasure), "box");
  EXPECT_EQ(lines->GetAt(3, third), KJPOS_E_INT_RANGE);
  KJCoreBase* appended = nullptr;
  EXPECT_EQ(lines->Append(appended), S_OK);
  EXPECT_EQ(appended, nullptr);

  ASSERT_EQ(parsed->RequestList().GetAt(1, request), S_OK);
  auto* order = dynamic_cast<KJCoreBase*>(request->Detail());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(Child<AggregateList>(*order, tag::SalesOrderItemAdd)->Count(), 2);
  EXPECT_EQ(TextOf(*Child<KJCoreBase>(*order, tag::ShippingInformation), tag::City), "Oslo");

  // A modify has no defMacro: the attribute in its text leaves no trace.
  ASSERT_EQ(parsed->RequestList().GetAt(2, request), S_OK);
  auto* vendor = dynamic_cast<KJCoreBase*>(request->Detail());
  ASSERT_NE(vendor, nullptr);
  std::int32_t inactive = kFalse;
  ASSERT_EQ(Child<CKJBoolType>(*vendor, tag::IsInactive)->GetValue(inactive), S_OK);
  EXPECT_EQ(inactive, kTrue);
  const std::string xml = Xml(*parsed);
  EXPECT_NE(xml.find("<VendorMod>\r\n<ListID>V-1</ListID>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("defMacro"), std::string::npos) << xml;
}

}  // namespace
}  // namespace posfc::core
