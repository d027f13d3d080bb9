// The simulated application's answers: as strict as the application, stopOnError, the store
// (receipts take stock and total their lines), and replies an independent reader accepts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/xml_dom.h"
#include "sim/pos/pos_processor.h"

namespace sim::pos {
namespace {

// Puts the version in the kjposxml instruction and onError on the message set, as AnswerRequestSet
// expects them. The arguments go in as they are, without escaping, so a body must already be
// well-formed XML, and a test can pass a version or an onError value that should be refused.
std::string Set(std::string_view body, std::string_view on_error = "stopOnError",
                std::string_view version = "2.0") {
  return "<?xml version=\"1.0\"?>\r\n<?kjposxml version=\"" + std::string(version) +
         "\"?>\r\n<KJPOSXML><KJPOSXMLMsgsRq onError=\"" + std::string(on_error) + "\">" +
         std::string(body) + "</KJPOSXMLMsgsRq></KJPOSXML>";
}

// The test framework builds a new fixture for each test, so each one starts from a freshly seeded
// store. Within a test the store carries over from one request to the next, and several tests
// depend on that: records added by one request are changed, counted or found by a later one.
class AnswerTest : public ::testing::Test {
 protected:
  AnswerTest() { SeedDemoStore(store_); }

  // For requests that must succeed as documents. A refusal of a single request still counts as
  // success here, because it travels as a status code inside the reply; the caller checks it with
  // Status. The checks do not stop the test, so a bad reply shows up here first and then again in
  // the caller's own expectations.
  platform::net::XmlDocument Answer(const std::string& request) {
    std::string reply, error;
    EXPECT_EQ(AnswerRequestSet(store_, versions_, request, reply, error), 0) << error;
    platform::net::XmlDocument doc;
    EXPECT_TRUE(doc.LoadXml(reply)) << reply;
    last_reply_ = reply;
    return doc;
  }

  // The status code of the n-th response ("" when there is none).
  static std::string Status(const platform::net::XmlDocument& doc, std::size_t n) {
    // The document element's first child holds the responses, so n is a position in the reply and
    // not a requestID. With three requests and a stop at the second, n = 2 finds no node and
    // yields the empty string.
    auto rs = doc.DocumentElement().ChildNode(0).ChildNode(n);
    return rs ? rs.Attribute("statusCode") : "";
  }

  // Tests also read this directly, to fetch the ids of seeded records and to confirm that a
  // refused request stored nothing.
  PosStore store_;
  // Passed to AnswerRequestSet as the accepted versions. A case for an older version passes that
  // version to Set and leaves this list alone.
  std::vector<std::string> versions_{"1.0", "1.1", "2.0"};
  // The raw text of the latest reply, overwritten by each call of Answer. Tests search it when the
  // order of fields or the line breaks between them matter, and print it when an expectation
  // fails.
  std::string last_reply_;
};

// Each case sends one request and expects one status code, which pins how the refusals are told
// apart. A field in the wrong case or out of schema order is an unknown element, whereas a request
// name in the wrong case is an unsupported request. Order matters even for known fields: FirstName
// must come before LastName, and a modify must name its ListID before the fields it changes.
TEST_F(AnswerTest, RefusesWhatTheApplicationRefuses) {
  // One string of 26 characters, expected to be more than LastName takes. The case pins that 26 is
  // too many, not where the limit lies.
  const std::string long_name(26, 'n');
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"accepted", "<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>Lee</LastName>"
                   "</CustomerAdd></CustomerAddRq>", kStatusOk},
      {"name in the wrong case", "<CustomerAddRq requestID=\"0\"><CustomerAdd><lastName>Lee"
                                 "</lastName></CustomerAdd></CustomerAddRq>", kStatusUnknownElement},
      {"request in the wrong case", "<customerAddRq requestID=\"0\"/>", kStatusUnsupported},
      {"field twice", "<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>A</LastName>"
                      "<LastName>B</LastName></CustomerAdd></CustomerAddRq>", kStatusDuplicate},
      {"over-long text", "<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>" + long_name +
                             "</LastName></CustomerAdd></CustomerAddRq>", kStatusTooLong},
      {"bad amount", "<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>A</LastName>"
                     "<AccountLimit>1.234</AccountLimit></CustomerAdd></CustomerAddRq>",
       kStatusBadValue},
      {"amount in words", "<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>A</LastName>"
                          "<AccountLimit>ten</AccountLimit></CustomerAdd></CustomerAddRq>",
       kStatusBadValue},
      {"required field missing", "<CustomerAddRq requestID=\"0\"><CustomerAdd><FirstName>A"
                                 "</FirstName></CustomerAdd></CustomerAddRq>", kStatusMissing},
      {"fields out of schema order", "<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>A"
                                     "</LastName><FirstName>B</FirstName></CustomerAdd>"
                                     "</CustomerAddRq>", kStatusUnknownElement},
      {"modify naming its record last", "<CustomerModRq requestID=\"0\"><CustomerMod><Phone>1"
                                        "</Phone><ListID>1-1700000001</ListID></CustomerMod>"
                                        "</CustomerModRq>", kStatusUnknownElement},
      {"department with a negative margin", "<DepartmentAddRq requestID=\"0\"><DepartmentAdd>"
                                            "<DefaultMarginPercent>-5</DefaultMarginPercent>"
                                            "<DepartmentCode>SHO</DepartmentCode></DepartmentAdd>"
                                            "</DepartmentAddRq>", kStatusOk},
      {"department code over three", "<DepartmentAddRq requestID=\"0\"><DepartmentAdd>"
                                     "<DepartmentCode>SHOE</DepartmentCode></DepartmentAdd>"
                                     "</DepartmentAddRq>", kStatusTooLong},
      {"department without its code", "<DepartmentAddRq requestID=\"0\"><DepartmentAdd>"
                                      "<DepartmentName>Shoes</DepartmentName></DepartmentAdd>"
                                      "</DepartmentAddRq>", kStatusMissing},
      {"margin in words", "<DepartmentAddRq requestID=\"0\"><DepartmentAdd><DefaultMarginPercent>"
                          "five</DefaultMarginPercent><DepartmentCode>S</DepartmentCode>"
                          "</DepartmentAdd></DepartmentAddRq>", kStatusBadValue},
      {"no requestID", "<CustomerQueryRq/>", kStatusBadAttribute},
      {"unknown id", "<CustomerModRq requestID=\"0\"><CustomerMod><ListID>99-9</ListID>"
                     "<Phone>1</Phone></CustomerMod></CustomerModRq>", kStatusBadId},
      {"unknown query filter", "<CustomerQueryRq requestID=\"0\"><ColourFilter/></CustomerQueryRq>",
       kStatusUnknownElement},
      {"query that finds nothing", "<CustomerQueryRq requestID=\"0\"><LastNameFilter>"
                                   "<MatchStringCriterion>Equal</MatchStringCriterion>"
                                   "<LastName>Nobody</LastName></LastNameFilter></CustomerQueryRq>",
       kStatusNoMatch},
      {"kind it does not answer", "<GiftCertificateQueryRq requestID=\"0\"/>", kStatusUnsupported},
  };
  // The cases share one store, so the customer Lee added by the first is still there for the rest.
  // That does no harm, since the query that must find nothing asks for another name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Answer(Set(c.request));
    EXPECT_EQ(Status(doc, 0), std::to_string(c.status)) << last_reply_;
  }
}

// Unlike a refused request, a fault in the document as a whole fails the call itself: the result
// is an error code, the reason lands in the error string and no reply is written. The version has
// a code of its own, used both when the kjposxml instruction is absent and when it names 3.0,
// which is not in versions_.
TEST_F(AnswerTest, DocumentFaultsFailTheCall) {
  // The case without onError cuts the attribute out of a good request. The 22 characters removed
  // are the leading space, the 7 of the name, the equals sign, two quotes and the 11 of
  // stopOnError; a change to that text in Set must change the count too.
  struct Case {
    const char* name;
    std::string request;
    HRESULT expected;
  } cases[] = {
      {"not well-formed", "<KJPOSXML><KJPOSXMLMsgsRq>", kPosNotWellFormed},
      {"no version", "<KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\"/></KJPOSXML>",
       kPosVersionNotSupported},
      {"version it lacks", Set("", "stopOnError", "3.0"), kPosVersionNotSupported},
      {"no onError", Set("").replace(Set("").find(" onError=\"stopOnError\""), 22, ""),
       kPosNotWellFormed},
      {"onError in the wrong case", Set("", "StopOnError"), kPosNotWellFormed},
      {"wrong root", "<?kjposxml version=\"2.0\"?><KJPOSXMLMsgsRq onError=\"stopOnError\"/>",
       kPosNotWellFormed},
      {"DOCTYPE", "<?kjposxml version=\"2.0\"?><!DOCTYPE KJPOSXML [<!ENTITY e \"x\">]><KJPOSXML/>",
       kPosNotWellFormed},
  };
  // Calls AnswerRequestSet directly, because Answer expects a result of 0 and a reply that can be
  // parsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply, error;
    EXPECT_EQ(AnswerRequestSet(store_, versions_, c.request, reply, error), c.expected);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(reply.empty());
  }
}

// Three requests, of which the middle one is of a kind the application does not answer. The outer
// two are plain customer queries that succeed on the seeded store, so the only thing that can
// change the third result is the onError value.
TEST_F(AnswerTest, StopOnErrorLeavesTheRestUnanswered) {
  const std::string body =
      "<CustomerQueryRq requestID=\"0\"/><GiftCertificateQueryRq requestID=\"1\"/>"
      "<CustomerQueryRq requestID=\"2\"/>";
  // The failing request still gets its own response with its status. The stop takes effect after
  // it, so the third request has no response at all, not one with an error status.
  auto stop = Answer(Set(body, "stopOnError"));
  EXPECT_EQ(Status(stop, 1), std::to_string(kStatusUnsupported));
  EXPECT_EQ(Status(stop, 2), "");
  // The same body with continueOnError: the refusal in the middle no longer hides the third
  // request, which is answered with status 0.
  auto go_on = Answer(Set(body, "continueOnError"));
  EXPECT_EQ(Status(go_on, 2), "0");
}

// A receipt takes its items' prices unless given, totals its lines in cents and takes the
// quantities off the shelf; a query then finds it. A line's fields come in the order the
// library writes them (the price before the quantity).
TEST_F(AnswerTest, ReceiptsTotalAndTakeStock) {
  // Takes the first item of an unfiltered query and reads its id from the reply, since the id is
  // needed both to sell the item and to look at its stock afterwards.
  auto items = Answer(Set("<ItemInventoryQueryRq requestID=\"0\"/>"));
  auto ret = items.DocumentElement().SelectSingleNode("//ItemInventoryRet");
  const std::string pen = ret.SelectSingleNode("ListID").Text();
  // Stops the test if the first item is another one. The total and the stock checked below hold
  // only for the blue pen's seeded price and quantity.
  ASSERT_EQ(ret.SelectSingleNode("Desc1").Text(), "Blue pen");

  // The two lines sell the same pen. The first gives no price and so takes the store's 1.25; the
  // second gives its own price of 0.99 and a fractional quantity, which is what makes the rounding
  // visible.
  auto receipt = Answer(Set(
      "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><Cashier>Kim</Cashier>"
      "<SalesReceiptItemAdd><ListID>" + pen + "</ListID><Qty>3</Qty></SalesReceiptItemAdd>"
      "<SalesReceiptItemAdd><ListID>" + pen + "</ListID><Price>0.99</Price><Qty>0.5</Qty>"
      "</SalesReceiptItemAdd></SalesReceiptAdd></SalesReceiptAddRq>"));
  ASSERT_EQ(Status(receipt, 0), "0") << last_reply_;
  // 3 x 1.25 + 0.5 x 0.99 = 3.75 + 0.495 -> 0.50 (half up) = 4.25
  EXPECT_EQ(receipt.SelectSingleNode("//SalesReceiptRet/Total").Text(), "4.25");
  // The store is new and this is its first receipt, so numbering starts at 1.
  EXPECT_EQ(receipt.SelectSingleNode("//SalesReceiptRet/SalesReceiptNumber").Text(), "1");

  // Asks for the item again, by id this time, to see the stock as the store now holds it.
  auto after = Answer(Set("<ItemInventoryQueryRq requestID=\"0\"><ListID>" + pen +
                          "</ListID></ItemInventoryQueryRq>"));
  // Both lines count against the same item: 3 + 0.5 = 3.5 taken from a starting 100 leaves 96.5,
  // written with five decimals.
  EXPECT_EQ(after.SelectSingleNode("//QuantityOnHand").Text(), "96.50000");

  // A receipt whose line names no existing item is refused as a whole. The query after it proves
  // that nothing was kept, since it still finds just the one good receipt.
  auto bad = Answer(Set("<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><SalesReceiptItemAdd>"
                        "<ListID>nope</ListID><Qty>1</Qty></SalesReceiptItemAdd></SalesReceiptAdd>"
                        "</SalesReceiptAddRq>"));
  EXPECT_EQ(Status(bad, 0), std::to_string(kStatusBadId));
  auto found = Answer(Set("<SalesReceiptQueryRq requestID=\"0\"/>"));
  EXPECT_EQ(found.DocumentElement().SelectNodes("//SalesReceiptRet").size(), 1u);
}

// The documents: a vendor, a purchase order and a voucher naming it, a sales order with its
// shipping block, a receipt with items and tenders, a transfer slip; each refused as the
// application refuses it (its parts out of order, a field after its lines, a block twice, a
// tender kind before its version, references to nothing, a line a modify does not find, a
// required field missing), then made, changed and found.
TEST_F(AnswerTest, DocumentsWithTheirLinesAndTenders) {
  // The first and last seeded items, so the two ids differ as long as the seed holds more than one
  // item. Reading them from the store saves a query for each; the kinds read here must be seeded,
  // because front and back need a record to return.
  const std::string pen = store_.records["ItemInventory"].front().id;
  const std::string book = store_.records["ItemInventory"].back().id;
  const std::string customer = store_.records["Customer"].front().id;
  auto vendor_doc = Answer(Set("<VendorAddRq requestID=\"0\"><VendorAdd><CompanyName>Paper Mill</CompanyName>"
                               "<VendorCode>PM</VendorCode></VendorAdd></VendorAddRq>"));
  // The vendor's id goes into many of the requests below, so the test stops here if the vendor was
  // not made.
  ASSERT_EQ(Status(vendor_doc, 0), "0") << last_reply_;
  const std::string vendor = vendor_doc.SelectSingleNode("//VendorRet/ListID").Text();
  // The lambda is called on the spot, so this holds a string and not a function: one purchase
  // order line for the pen with a quantity of 10. It is used in two of the refused cases and again
  // in the order that succeeds.
  const std::string line = [](std::string kind, std::string id, std::string more = "") {
    return "<" + kind + "><ListID>" + id + "</ListID>" + more + "</" + kind + ">";
  }("PurchaseOrderItemAdd", pen, "<Qty>10</Qty>");
  // Each case carries a version, because some fields are refused only for being too new. Such a
  // field gets kStatusUnsupported, as the vendor's country does in 1.0, while a name that has no
  // place in its element gets kStatusUnknownElement, as a tip does in a cash tender. A reference
  // to a record that does not exist is a third kind, kStatusBadId.
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    int status;
  } refused[] = {
      {"vendor without its code", "<VendorAddRq requestID=\"0\"><VendorAdd><CompanyName>X</CompanyName>"
                                  "</VendorAdd></VendorAddRq>", "2.0", kStatusMissing},
      {"vendor code over three", "<VendorAddRq requestID=\"0\"><VendorAdd><VendorCode>ABCD</VendorCode>"
                                 "</VendorAdd></VendorAddRq>", "2.0", kStatusTooLong},
      {"vendor country in 1.0", "<VendorAddRq requestID=\"0\"><VendorAdd><Country>NO</Country>"
                                "<VendorCode>A</VendorCode></VendorAdd></VendorAddRq>", "1.0", kStatusUnsupported},
      {"order without its vendor", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd>" + line +
                                       "</PurchaseOrderAdd></PurchaseOrderAddRq>", "2.0", kStatusMissing},
      {"order of no vendor", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd><VendorListID>9-9"
                             "</VendorListID></PurchaseOrderAdd></PurchaseOrderAddRq>", "2.0", kStatusBadId},
      {"order line of no item", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd><VendorListID>" +
                                    vendor + "</VendorListID><PurchaseOrderItemAdd><ListID>9-9</ListID>"
                                    "</PurchaseOrderItemAdd></PurchaseOrderAdd></PurchaseOrderAddRq>", "2.0",
       kStatusBadId},
      {"order line without its item", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd><VendorListID>" +
                                          vendor + "</VendorListID><PurchaseOrderItemAdd><Qty>1</Qty>"
                                          "</PurchaseOrderItemAdd></PurchaseOrderAdd></PurchaseOrderAddRq>",
       "2.0", kStatusMissing},
      {"field after the lines", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd>" + line +
                                    "<VendorListID>" + vendor + "</VendorListID></PurchaseOrderAdd>"
                                    "</PurchaseOrderAddRq>", "2.0", kStatusUnknownElement},
      {"terms in 1.0", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd><TermsNetDays>30</TermsNetDays>"
                       "<VendorListID>" + vendor + "</VendorListID></PurchaseOrderAdd></PurchaseOrderAddRq>",
       "1.0", kStatusUnsupported},
      {"line unit in 1.1", "<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd><VendorListID>" + vendor +
                               "</VendorListID>" + "<PurchaseOrderItemAdd><ListID>" + pen +
                               "</ListID><UnitOfMeasure>box</UnitOfMeasure></PurchaseOrderItemAdd>"
                               "</PurchaseOrderAdd></PurchaseOrderAddRq>", "1.1", kStatusUnsupported},
      {"shipping after the items", "<SalesOrderAddRq requestID=\"0\"><SalesOrderAdd><CustomerListID>" +
                                       customer + "</CustomerListID><SalesOrderItemAdd><ListID>" + pen +
                                       "</ListID></SalesOrderItemAdd><ShippingInformation><City>Oslo</City>"
                                       "</ShippingInformation></SalesOrderAdd></SalesOrderAddRq>", "2.0",
       kStatusUnknownElement},
      {"shipping twice", "<SalesOrderAddRq requestID=\"0\"><SalesOrderAdd><CustomerListID>" + customer +
                             "</CustomerListID><ShippingInformation/><ShippingInformation/></SalesOrderAdd>"
                             "</SalesOrderAddRq>", "2.0", kStatusDuplicate},
      {"order type not a word", "<SalesOrderAddRq requestID=\"0\"><SalesOrderAdd><CustomerListID>" + customer +
                                    "</CustomerListID><SalesOrderType>Rush</SalesOrderType></SalesOrderAdd>"
                                    "</SalesOrderAddRq>", "2.0", kStatusBadValue},
      {"cash before account", "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><TenderCashAdd>"
                              "<TenderAmount>1.00</TenderAmount></TenderCashAdd><TenderAccountAdd>"
                              "<TenderAmount>1.00</TenderAmount></TenderAccountAdd></SalesReceiptAdd>"
                              "</SalesReceiptAddRq>", "2.0", kStatusUnknownElement},
      {"tender without its amount", "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><TenderCheckAdd>"
                                    "<CheckNumber>7</CheckNumber></TenderCheckAdd></SalesReceiptAdd>"
                                    "</SalesReceiptAddRq>", "2.0", kStatusMissing},
      {"debit card in 1.1", "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><TenderDebitCardAdd>"
                            "<TenderAmount>1.00</TenderAmount></TenderDebitCardAdd></SalesReceiptAdd>"
                            "</SalesReceiptAddRq>", "1.1", kStatusUnsupported},
      {"card name in 1.0", "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><TenderCreditCardAdd>"
                           "<CardName>Visa</CardName><TenderAmount>1.00</TenderAmount></TenderCreditCardAdd>"
                           "</SalesReceiptAdd></SalesReceiptAddRq>", "1.0", kStatusUnsupported},
      {"tip in a cash tender", "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><TenderCashAdd>"
                               "<TenderAmount>1.00</TenderAmount><TipAmount>1.00</TipAmount></TenderCashAdd>"
                               "</SalesReceiptAdd></SalesReceiptAddRq>", "2.0", kStatusUnknownElement},
      {"receipt of no sales order", "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><SalesOrderTxnID>9-9"
                                    "</SalesOrderTxnID></SalesReceiptAdd></SalesReceiptAddRq>", "2.0",
       kStatusBadId},
      {"slip without its destination", "<TransferSlipAddRq requestID=\"0\"><TransferSlipAdd><FromStoreNumber>1"
                                       "</FromStoreNumber></TransferSlipAdd></TransferSlipAddRq>", "2.0",
       kStatusMissing},
      {"voucher of no vendor", "<VoucherAddRq requestID=\"0\"><VoucherAdd><VendorListID>9-9</VendorListID>"
                               "</VoucherAdd></VoucherAddRq>", "2.0", kStatusBadId},
      {"voucher line with an order's quantity", "<VoucherAddRq requestID=\"0\"><VoucherAdd><VendorListID>" +
                                                    vendor + "</VendorListID><VoucherItemAdd><ListID>" + pen +
                                                    "</ListID><Qty>1</Qty></VoucherItemAdd></VoucherAdd>"
                                                    "</VoucherAddRq>", "2.0", kStatusUnknownElement},
  };
  // One request to a set, so the status read is always that of the first response. The case's name
  // is printed with the reply, since many of the cases differ by a single element.
  for (const Case& c : refused) {
    auto doc = Answer(Set(c.body, "stopOnError", c.version));
    EXPECT_EQ(Status(doc, 0), std::to_string(c.status)) << c.name << "\n" << last_reply_;
  }
  // Several of the refused cases were well-formed up to their last part, such as the order whose
  // vendor exists but whose line names no item. The empty lists show that a refusal leaves no
  // half-made document behind.
  EXPECT_EQ(store_.records["PurchaseOrder"].size(), 0u);
  EXPECT_EQ(store_.records["SalesReceipt"].size(), 0u);

  // Made: a purchase order of two lines, numbered; its second line changed by its number.
  auto order = Answer(Set("<PurchaseOrderAddRq requestID=\"0\"><PurchaseOrderAdd><PurchaseOrderNumber>PO-7"
                          "</PurchaseOrderNumber><VendorListID>" + vendor + "</VendorListID>" + line +
                          "<PurchaseOrderItemAdd><ListID>" + book + "</ListID><Qty>4</Qty></PurchaseOrderItemAdd>"
                          "</PurchaseOrderAdd></PurchaseOrderAddRq>"));
  // The changes and the voucher below need this order's TxnID, so there is no point in going on
  // without it.
  ASSERT_EQ(Status(order, 0), "0") << last_reply_;
  const std::string po = order.SelectSingleNode("//PurchaseOrderRet/TxnID").Text();
  EXPECT_EQ(order.DocumentElement().SelectNodes("//PurchaseOrderItemRet").size(), 2u);
  // The index counts from zero and the line numbers from one: the node at index 1 is the book's
  // line, and its TxnLineID is 2.
  EXPECT_EQ(order.DocumentElement().SelectNodes("//PurchaseOrderItemRet")[1].SelectSingleNode("TxnLineID").Text(), "2");
  auto changed = Answer(Set("<PurchaseOrderModRq requestID=\"0\"><PurchaseOrderMod><TxnID>" + po +
                            "</TxnID><PurchaseOrderItemMod><TxnLineID>2</TxnLineID><Qty>6</Qty>"
                            "</PurchaseOrderItemMod></PurchaseOrderMod></PurchaseOrderModRq>"
                            "<PurchaseOrderModRq requestID=\"1\"><PurchaseOrderMod><TxnID>" + po +
                            "</TxnID><PurchaseOrderItemMod><TxnLineID>3</TxnLineID><Qty>6</Qty>"
                            "</PurchaseOrderItemMod></PurchaseOrderMod></PurchaseOrderModRq>",
                            "continueOnError"));
  EXPECT_EQ(Status(changed, 0), "0") << last_reply_;
  EXPECT_EQ(changed.DocumentElement().SelectNodes("//PurchaseOrderItemRet")[1].SelectSingleNode("Qty").Text(), "6");
  // A line number that matches nothing is treated like any other reference to a missing record.
  EXPECT_EQ(Status(changed, 1), std::to_string(kStatusBadId));

  // A receipt: the items' total, the tenders kept kind by kind; a voucher and a slip numbered.
  auto receipt = Answer(Set(
      "<SalesReceiptAddRq requestID=\"0\"><SalesReceiptAdd><CustomerListID>" + customer +
      "</CustomerListID><TxnDate>2026-12-14</TxnDate><ShippingInformation><City>Oslo</City>"
      "</ShippingInformation><SalesReceiptItemAdd><ListID>" + pen + "</ListID><Qty>2</Qty>"
      "</SalesReceiptItemAdd><TenderCashAdd><TenderAmount>1.00</TenderAmount></TenderCashAdd>"
      "<TenderCheckAdd><CheckNumber>1001</CheckNumber><TenderAmount>1.50</TenderAmount></TenderCheckAdd>"
      "</SalesReceiptAdd></SalesReceiptAddRq>"
      "<VoucherAddRq requestID=\"1\"><VoucherAdd><InvoiceNumber>INV-1</InvoiceNumber><PurchaseOrderTxnID>" +
      po + "</PurchaseOrderTxnID><VendorListID>" + vendor + "</VendorListID><VoucherItemAdd><ListID>" +
      pen + "</ListID><QtyReceived>10</QtyReceived></VoucherItemAdd></VoucherAdd></VoucherAddRq>"
      "<TransferSlipAddRq requestID=\"2\"><TransferSlipAdd><FromStoreNumber>1</FromStoreNumber>"
      "<ToStoreNumber>2</ToStoreNumber><TransferSlipItemAdd><ListID>" + book + "</ListID><Qty>1</Qty>"
      "</TransferSlipItemAdd></TransferSlipAdd></TransferSlipAddRq>"));
  // The set holds a receipt, a voucher and a transfer slip, and the voucher refers to the purchase
  // order made above. It is sent with stopOnError, so a failure in an early one would also leave
  // the later ones without a response.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Status(receipt, i), "0") << i << last_reply_;
  // Two pens at the store's price: 2 x 1.25 = 2.50. The cash of 1.00 and the check of 1.50 add up
  // to the same amount.
  EXPECT_EQ(receipt.SelectSingleNode("//SalesReceiptRet/Total").Text(), "2.50");
  EXPECT_EQ(receipt.SelectSingleNode("//SalesReceiptRet/ShippingInformation/City").Text(), "Oslo");
  EXPECT_EQ(receipt.SelectSingleNode("//SalesReceiptRet/TenderCheckRet/CheckNumber").Text(), "1001");
  // Searches the raw text because the point is the neighbourhood of the two tenders: the check
  // must follow the cash directly, with nothing but a line break between them.
  EXPECT_NE(last_reply_.find("</TenderCashRet>\r\n<TenderCheckRet>"), std::string::npos) << last_reply_;
  // The voucher and the slip both get number 1 although they were made one after the other in the
  // same set, so each kind of document has its own numbering.
  EXPECT_EQ(receipt.SelectSingleNode("//VoucherRet/VoucherNumber").Text(), "1");
  EXPECT_EQ(receipt.SelectSingleNode("//TransferSlipRet/SlipNumber").Text(), "1");

  // Found by a plain field and by a filter.
  auto found = Answer(Set("<VoucherQueryRq requestID=\"0\"><VendorListID>" + vendor + "</VendorListID>"
                          "</VoucherQueryRq><PurchaseOrderQueryRq requestID=\"1\"><PurchaseOrderNumberFilter>"
                          "<MatchStringCriterion>StartsWith</MatchStringCriterion><PurchaseOrderNumber>PO"
                          "</PurchaseOrderNumber></PurchaseOrderNumberFilter></PurchaseOrderQueryRq>"
                          "<VendorQueryRq requestID=\"2\"><VendorCodeFilter><MatchStringCriterion>Equal"
                          "</MatchStringCriterion><VendorCode>XX</VendorCode></VendorCodeFilter></VendorQueryRq>",
                          "continueOnError"));
  // The voucher is found by its vendor's id given as a plain field, with no criterion around it.
  // Reading back its invoice number shows that it is the one made above.
  EXPECT_EQ(Status(found, 0), "0") << last_reply_;
  EXPECT_EQ(found.SelectSingleNode("//VoucherRet/InvoiceNumber").Text(), "INV-1");
  // The prefix PO matches the number PO-7 that the client gave the order. The refused orders left
  // no records, so exactly one comes back.
  EXPECT_EQ(Status(found, 1), "0");
  EXPECT_EQ(found.DocumentElement().SelectNodes("//PurchaseOrderRet").size(), 1u);
  // No vendor has the code XX, since the one made here has PM. Finding nothing is a status of its
  // own and not a successful reply without records.
  EXPECT_EQ(Status(found, 2), std::to_string(kStatusNoMatch));
}

// xmllint, an independent reader, accepts a reply with markup characters in its values and
// reads them back.
// Filters as the schema has them: a value filter (criterion, then value), a range filter (From,
// To, either alone); numbers compare as numbers, on the fields the store keeps too.
TEST_F(AnswerTest, QueriesFilterByValueAndRange) {
  // Boils a customer query down to one line that a table can hold: the status, a colon, then the
  // last names in the order of the reply. Two hits give \"0: Byron Hopper\"; a refused query or
  // one without hits gives the status and the colon alone.
  auto names = [&](std::string_view filters) {
    auto doc = Answer(Set("<CustomerQueryRq requestID=\"0\">" + std::string(filters) +
                          "</CustomerQueryRq>"));
    std::string out = Status(doc, 0) + ":";
    // Looks through the direct children of each record for LastName, so its position among the
    // fields does not matter. The test on rs covers a reply that has no response.
    auto rs = doc.DocumentElement().ChildNode(0).ChildNode(0);
    for (std::size_t i = 0; rs && i < rs.ChildCount(); ++i) {
      auto ret = rs.ChildNode(i);
      for (std::size_t j = 0; j < ret.ChildCount(); ++j) {
        if (ret.ChildNode(j).NodeName() == "LastName") out += " " + ret.ChildNode(j).Text();
      }
    }
    return out;
  };
  // A printf pattern for one value filter, with the criterion before the value as the schema wants
  // it. The cases that test the wrong order or a missing part are written out in full instead.
  const char* balance =
      "<AccountBalanceFilter><MatchNumericCriterion>%s</MatchNumericCriterion>"
      "<AccountBalance>%s</AccountBalance></AccountBalanceFilter>";
  // The pattern takes 125 characters before its two values are put in, so the short ones used here
  // fit easily. A much longer value would be cut off by snprintf and leave the XML broken.
  auto value = [&](const char* criterion, const char* v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, balance, criterion, v);
    return std::string(buf);
  };
  // The cases lean on the seeded balances: Hopper has 100.01, Byron exactly 100.00 and Turing less
  // than 0.01. So 100.00 separates strict from inclusive criteria. The range up to 99.99 shows
  // that amounts compare as numbers, because as text \"100.00\" sorts before \"99.99\" and Byron
  // would be found too. Two filters together must both hold: names from C on are Hopper and
  // Turing, and a balance below 1 leaves Turing.
  struct Case {
    std::string filters, want;
  } cases[] = {
      {value("GreaterThan", "100.00"), "0: Hopper"},
      {value("GreaterThan", "100"), "0: Hopper"},
      {value("GreaterThanEqual", "100.00"), "0: Byron Hopper"},
      {value("LessThan", "100.00"), "0: Turing"},
      {value("LessThanEqual", "100"), "0: Byron Turing"},
      {value("Equal", "100.01"), "0: Hopper"},
      {value("GreaterThan", "1000"), "1:"},
      {"<AccountBalanceRangeFilter><FromAccountBalance>0.01</FromAccountBalance>"
       "<ToAccountBalance>100.00</ToAccountBalance></AccountBalanceRangeFilter>", "0: Byron"},
      {"<AccountBalanceRangeFilter><ToAccountBalance>99.99</ToAccountBalance>"
       "</AccountBalanceRangeFilter>", "0: Turing"},
      {"<LastNameFilter><MatchStringCriterion>EndsWith</MatchStringCriterion>"
       "<LastName>er</LastName></LastNameFilter>", "0: Hopper"},
      {"<LastNameRangeFilter><FromLastName>C</FromLastName></LastNameRangeFilter>"
       + value("LessThan", "1"), "0: Turing"},
      // Refused as the application refuses them.
      {value("Above", "100.00"), std::to_string(kStatusBadValue) + ":"},
      {value("GreaterThan", "100.001"), std::to_string(kStatusBadValue) + ":"},
      {"<AccountBalanceFilter><MatchStringCriterion>Equal</MatchStringCriterion>"
       "<AccountBalance>1</AccountBalance></AccountBalanceFilter>",
       std::to_string(kStatusUnknownElement) + ":"},
      {"<AccountBalanceFilter><AccountBalance>1</AccountBalance><MatchNumericCriterion>Equal"
       "</MatchNumericCriterion></AccountBalanceFilter>", std::to_string(kStatusUnknownElement) + ":"},
      {"<AccountBalanceFilter><MatchNumericCriterion>Equal</MatchNumericCriterion>"
       "</AccountBalanceFilter>", std::to_string(kStatusMissing) + ":"},
      {"<AccountBalanceRangeFilter><ToAccountBalance>1</ToAccountBalance><FromAccountBalance>0"
       "</FromAccountBalance></AccountBalanceRangeFilter>", std::to_string(kStatusUnknownElement) + ":"},
      {"<AccountBalanceRangeFilter/>", std::to_string(kStatusMissing) + ":"},
      {"<ShoeSizeFilter><MatchNumericCriterion>Equal</MatchNumericCriterion><ShoeSize>9"
       "</ShoeSize></ShoeSizeFilter>", std::to_string(kStatusUnknownElement) + ":"},
  };
  // These are queries only, so the store stays as seeded and the cases can be reordered or
  // extended freely. Customers may be added after this loop but not before it, or the expected
  // names would change.
  for (const Case& c : cases) EXPECT_EQ(names(c.filters), c.want) << c.filters;
  // The balance is the store's: a client cannot set it, and a new customer starts at nothing.
  auto doc = Answer(Set("<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>Lee</LastName>"
                        "<AccountBalance>5.00</AccountBalance></CustomerAdd></CustomerAddRq>"));
  // The same field that queries can filter by is unknown in an add, so the request is refused
  // outright and the value is not quietly dropped.
  EXPECT_EQ(Status(doc, 0), std::to_string(kStatusUnknownElement));
  doc = Answer(Set("<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>Lee</LastName>"
                   "</CustomerAdd></CustomerAddRq>"));
  // The reply to an add shows the whole new record, including the balance that the request did not
  // mention.
  EXPECT_NE(last_reply_.find("<AccountBalance>0.00</AccountBalance>"), std::string::npos) << last_reply_;
}

// Employees, time entries, tax categories and tax codes: each family from its own version on,
// each field from its own, strictly as for the other records; records found by their filters.
TEST_F(AnswerTest, EmployeesTimeEntriesAndTaxesFromTheirVersions) {
  // The accepted cases are as important as the refused ones, because they leave records that the
  // queries at the end count on. Two of them add an employee with the login name ada, and one adds
  // a time entry that clocks in at 08:00. The pairs on IsTrackingHours use the same request under
  // 2.0 and 1.1, so the version alone decides between success and kStatusUnsupported.
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    int status;
  } cases[] = {
      {"employee on 1.1", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><FirstName>Ada</FirstName>"
                          "<LoginName>ada</LoginName></EmployeeAdd></EmployeeAddRq>", "1.1", kStatusOk},
      {"employees not in 1.0", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><LoginName>ada"
                               "</LoginName></EmployeeAdd></EmployeeAddRq>", "1.0", kStatusUnsupported},
      {"hours tracked from 2.0", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><IsTrackingHours>1"
                                 "</IsTrackingHours><LoginName>ada</LoginName></EmployeeAdd>"
                                 "</EmployeeAddRq>", "2.0", kStatusOk},
      {"hours not tracked in 1.1", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><IsTrackingHours>1"
                                   "</IsTrackingHours><LoginName>ada</LoginName></EmployeeAdd>"
                                   "</EmployeeAddRq>", "1.1", kStatusUnsupported},
      {"login name missing", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><FirstName>Ada</FirstName>"
                             "</EmployeeAdd></EmployeeAddRq>", "2.0", kStatusMissing},
      {"login name too long", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><LoginName>" +
                                  std::string(21, 'a') + "</LoginName></EmployeeAdd></EmployeeAddRq>",
       "2.0", kStatusTooLong},
      {"out of order", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><LoginName>ada</LoginName>"
                       "<FirstName>Ada</FirstName></EmployeeAdd></EmployeeAddRq>", "2.0",
       kStatusUnknownElement},
      {"not a boolean", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><IsTrackingHours>yes"
                        "</IsTrackingHours><LoginName>ada</LoginName></EmployeeAdd></EmployeeAddRq>",
       "2.0", kStatusBadValue},
      {"commission not a number", "<EmployeeAddRq requestID=\"0\"><EmployeeAdd><CommissionPercent>"
                                  "ten</CommissionPercent><LoginName>ada</LoginName></EmployeeAdd>"
                                  "</EmployeeAddRq>", "2.0", kStatusBadValue},
      {"time entry", "<TimeEntryAddRq requestID=\"0\"><TimeEntryAdd><ClockInTime>2026-12-14T08:00:00"
                     "</ClockInTime><ClockOutTime>2026-12-14T16:30:00+01:00</ClockOutTime>"
                     "</TimeEntryAdd></TimeEntryAddRq>", "2.0", kStatusOk},
      {"time entries not in 1.1", "<TimeEntryAddRq requestID=\"0\"><TimeEntryAdd><StoreNumber>1"
                                  "</StoreNumber></TimeEntryAdd></TimeEntryAddRq>", "1.1",
       kStatusUnsupported},
      {"not a time", "<TimeEntryAddRq requestID=\"0\"><TimeEntryAdd><ClockInTime>2026-12-14"
                     "</ClockInTime></TimeEntryAdd></TimeEntryAddRq>", "2.0", kStatusBadValue},
      {"tax category", "<TaxCategoryAddRq requestID=\"0\"><TaxCategoryAdd><TaxCategory>Food"
                       "</TaxCategory><ShippingTaxCode>T</ShippingTaxCode></TaxCategoryAdd>"
                       "</TaxCategoryAddRq>", "2.0", kStatusOk},
      {"tax code mark of two", "<TaxCodeAddRq requestID=\"0\"><TaxCodeAdd><POSTaxCode>T</POSTaxCode>"
                               "<POSTaxCodeMark>TT</POSTaxCodeMark></TaxCodeAdd></TaxCodeAddRq>",
       "2.0", kStatusTooLong},
      {"tax codes not in 1.1", "<TaxCodeAddRq requestID=\"0\"><TaxCodeAdd><POSTaxCode>T</POSTaxCode>"
                               "</TaxCodeAdd></TaxCodeAddRq>", "1.1", kStatusUnsupported},
      {"no tax category query", "<TaxCategoryQueryRq requestID=\"0\"/>", "2.0", kStatusUnsupported},
  };
  // Nothing is reset between the cases. Adding another accepted employee whose login name starts
  // with ad would change the count expected further down.
  for (const Case& c : cases) {
    auto doc = Answer(Set(c.body, "stopOnError", c.version));
    EXPECT_EQ(Status(doc, 0), std::to_string(c.status)) << c.name << "\n" << last_reply_;
  }

  // Changed and found again: a tax code by its own id, employees and time entries by filters.
  auto doc = Answer(Set("<TaxCodeAddRq requestID=\"0\"><TaxCodeAdd><POSTaxCode>R</POSTaxCode>"
                        "</TaxCodeAdd></TaxCodeAddRq>"));
  // Walks from the document element to the message set, the response, the record and the record's
  // first field, which for a tax code is its id. It relies on the id being written first, which
  // the text search below checks as well.
  const std::string code_id =
      doc.DocumentElement().ChildNode(0).ChildNode(0).ChildNode(0).ChildNode(0).Text();
  // A tax code is named by POSTaxCodeListID, not by ListID as customers are, and the id again
  // comes before the field to be changed.
  doc = Answer(Set("<TaxCodeModRq requestID=\"0\"><TaxCodeMod><POSTaxCodeListID>" + code_id +
                   "</POSTaxCodeListID><POSTaxCodeName>Reduced</POSTaxCodeName></TaxCodeMod>"
                   "</TaxCodeModRq>"));
  EXPECT_EQ(Status(doc, 0), "0") << last_reply_;
  // The id directly after the opening of the record shows both that the right code was changed and
  // that it kept its id.
  EXPECT_NE(last_reply_.find("<TaxCodeRet>\r\n<POSTaxCodeListID>" + code_id), std::string::npos);
  EXPECT_NE(last_reply_.find("<POSTaxCodeName>Reduced</POSTaxCodeName>"), std::string::npos);
  // Two filters in one query, and a record must pass both. The two employees called ada pass the
  // first, but neither has a commission, and a missing value does not count as zero: it falls
  // outside a range that has just an upper bound of 2.5.
  doc = Answer(Set("<EmployeeQueryRq requestID=\"0\"><LoginNameFilter><MatchStringCriterion>"
                   "StartsWith</MatchStringCriterion><LoginName>ad</LoginName></LoginNameFilter>"
                   "<CommissionPercentRangeFilter><ToCommissionPercent>2.5</ToCommissionPercent>"
                   "</CommissionPercentRangeFilter></EmployeeQueryRq>"));
  EXPECT_EQ(Status(doc, 0), "1") << last_reply_;  // no employee has a commission yet
  // The same query without the commission range, which shows that it was the range that shut the
  // employees out.
  doc = Answer(Set("<EmployeeQueryRq requestID=\"0\"><LoginNameFilter><MatchStringCriterion>"
                   "StartsWith</MatchStringCriterion><LoginName>ad</LoginName></LoginNameFilter>"
                   "</EmployeeQueryRq>"));
  // Both accepted employee cases above used the login name ada, one under 1.1 and one under 2.0.
  // They count as two records, so a login name need not be unique.
  EXPECT_NE(last_reply_.find("retCount=\"2\""), std::string::npos) << last_reply_;
  // Times take the numeric criteria, not the string ones. The entry that clocked in at 08:00 lies
  // after the 07:00 asked for and so is found.
  doc = Answer(Set("<TimeEntryQueryRq requestID=\"0\"><ClockInTimeFilter><MatchNumericCriterion>"
                   "GreaterThanEqual</MatchNumericCriterion><ClockInTime>2026-12-14T07:00:00"
                   "</ClockInTime></ClockInTimeFilter></TimeEntryQueryRq>"));
  EXPECT_NE(last_reply_.find("<ClockInTime>2026-12-14T08:00:00</ClockInTime>"), std::string::npos)
      << last_reply_;
}

// A list deletion straight in its envelope; the deleted-list query of 2.0 finds it by kind and
// by a range of its time of deletion with either bound; a tax record names an existing
// category and code, and a second one for the same pair replaces the first.
TEST_F(AnswerTest, ListDeletionAndTaxRecords) {
  // The id of the seeded customer Byron, read as the first field of the only record the query
  // finds. This customer is the one deleted below, so the refused cases must leave it in place.
  const std::string ada =
      Answer(Set("<CustomerQueryRq requestID=\"0\"><LastNameFilter><MatchStringCriterion>Equal"
                 "</MatchStringCriterion><LastName>Byron</LastName></LastNameFilter>"
                 "</CustomerQueryRq>"))
          .DocumentElement().ChildNode(0).ChildNode(0).ChildNode(0).ChildNode(0).Text();
  // A list deletion carries its kind and id directly, kind first, with no inner element as an add
  // or a modify has. The id is looked up within the kind named: a customer's id under Employee is
  // a bad id, whereas a kind that does not exist, such as Shoe, is a bad value. The tax record
  // cases show the opposite layout, where the values must sit inside a TaxRecord element.
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    int status;
  } refused[] = {
      {"type missing", "<ListDelRq requestID=\"0\"><ListID>" + ada + "</ListID></ListDelRq>", "2.0",
       kStatusUnknownElement},
      {"unknown kind", "<ListDelRq requestID=\"0\"><ListDelType>Shoe</ListDelType><ListID>" + ada +
                           "</ListID></ListDelRq>", "2.0", kStatusBadValue},
      {"wrong kind", "<ListDelRq requestID=\"0\"><ListDelType>Employee</ListDelType><ListID>" + ada +
                         "</ListID></ListDelRq>", "2.0", kStatusBadId},
      {"inside an element of its own", "<ListDelRq requestID=\"0\"><ListDel><ListDelType>Customer"
                                       "</ListDelType></ListDel></ListDelRq>", "2.0",
       kStatusUnknownElement},
      {"deleted-list query in 1.1", "<ListDeletedQueryRq requestID=\"0\"><ListDelType>Customer"
                                    "</ListDelType></ListDeletedQueryRq>", "1.1", kStatusUnsupported},
      {"bounds out of order", "<ListDeletedQueryRq requestID=\"0\"><ListDelType>Customer</ListDelType>"
                              "<DeletedDateRangeFilter><ToDeletedDate>2099-01-01T00:00:00</ToDeletedDate>"
                              "<FromDeletedDate>2000-01-01T00:00:00</FromDeletedDate>"
                              "</DeletedDateRangeFilter></ListDeletedQueryRq>", "2.0",
       kStatusUnknownElement},
      {"tax record of no category", "<TaxRecordModRq requestID=\"0\"><TaxRecordMod><TaxRecord>"
                                    "<TaxCategoryListID>9-9</TaxCategoryListID><POSTaxCodeListID>9-9"
                                    "</POSTaxCodeListID></TaxRecord></TaxRecordMod></TaxRecordModRq>",
       "2.0", kStatusBadId},
      {"tax record in 1.1", "<TaxRecordModRq requestID=\"0\"><TaxRecordMod/></TaxRecordModRq>", "1.1",
       kStatusUnsupported},
      {"value beside the record", "<TaxRecordModRq requestID=\"0\"><TaxRecordMod><TaxPercent>9"
                                  "</TaxPercent></TaxRecordMod></TaxRecordModRq>", "2.0",
       kStatusUnknownElement},
  };
  // The refused cases run first, while the customer still exists. That way a case such as the
  // wrong kind is refused for its own reason and not because the record is already gone.
  for (const Case& c : refused) {
    auto doc = Answer(Set(c.body, "stopOnError", c.version));
    EXPECT_EQ(Status(doc, 0), std::to_string(c.status)) << c.name << "\n" << last_reply_;
  }

  // Kind and id now agree, so this is the request that really deletes the customer.
  auto doc = Answer(Set("<ListDelRq requestID=\"0\"><ListDelType>Customer</ListDelType><ListID>" +
                        ada + "</ListID></ListDelRq>"));
  EXPECT_EQ(Status(doc, 0), "0") << last_reply_;
  // The reply mirrors the request: the kind, the id and the time of deletion stand directly in the
  // response, without a record element around them. The time itself changes from run to run, so
  // the search ends at its opening tag.
  EXPECT_NE(last_reply_.find("statusMessage=\"Status OK\">\r\n<ListDelType>Customer</ListDelType>\r\n"
                             "<ListID>" + ada + "</ListID>\r\n<TimeDeleted>"),
            std::string::npos) << last_reply_;
  // The same request a second time must fail, which proves that the customer was taken out of the
  // store and not merely marked in the reply.
  doc = Answer(Set("<ListDelRq requestID=\"0\"><ListDelType>Customer</ListDelType><ListID>" + ada +
                   "</ListID></ListDelRq>"));
  EXPECT_EQ(Status(doc, 0), std::to_string(kStatusBadId));  // gone
  // Three queries on the one deletion: without a range, with an upper bound far ahead and with a
  // lower bound far ahead. The time of deletion is before 2099, so the first two find it and the
  // last finds nothing. The distant year keeps the test independent of the clock.
  for (auto [filter, status] : {std::pair{std::string(), "0"},
                                std::pair{std::string("<DeletedDateRangeFilter><ToDeletedDate>"
                                                      "2099-01-01T00:00:00</ToDeletedDate>"
                                                      "</DeletedDateRangeFilter>"), "0"},
                                std::pair{std::string("<DeletedDateRangeFilter><FromDeletedDate>"
                                                      "2099-01-01T00:00:00</FromDeletedDate>"
                                                      "</DeletedDateRangeFilter>"), "1"}}) {
    doc = Answer(Set("<ListDeletedQueryRq requestID=\"0\"><ListDelType>Customer</ListDelType>" +
                     filter + "</ListDeletedQueryRq>"));
    EXPECT_EQ(Status(doc, 0), status) << filter << "\n" << last_reply_;
    // The status is a character pointer here, so it is made a string first; comparing it with the
    // literal directly would compare addresses.
    if (std::string(status) == "0") {
      // A count of 1 also shows that the failed second deletion was not recorded. Unlike the reply
      // to the deletion, the query wraps each find in a ListDeletedRet element.
      EXPECT_NE(last_reply_.find("retCount=\"1\">\r\n<ListDeletedRet>\r\n<ListDelType>Customer"
                                 "</ListDelType>\r\n<ListID>" + ada + "</ListID>"),
                std::string::npos) << last_reply_;
    }
  }

  // Sends an add and returns the first field of the record it answers with, which is the new
  // record's id for the two kinds used here. It does not check the status, so a refused add would
  // show up later as a bad id in the tax record requests.
  auto id_of = [&](const std::string& body) {
    auto d = Answer(Set(body));
    return d.DocumentElement().ChildNode(0).ChildNode(0).ChildNode(0).ChildNode(0).Text();
  };
  const std::string category = id_of("<TaxCategoryAddRq requestID=\"0\"><TaxCategoryAdd><TaxCategory>"
                                     "Food</TaxCategory></TaxCategoryAdd></TaxCategoryAddRq>");
  const std::string code = id_of("<TaxCodeAddRq requestID=\"0\"><TaxCodeAdd><POSTaxCode>R</POSTaxCode>"
                                 "</TaxCodeAdd></TaxCodeAddRq>");
  // Sends the same category and code twice with different percentages, so the second pass meets
  // the record made by the first. Both must succeed, since a repeated pair is a change and not a
  // duplicate.
  for (const char* percent : {"7.5", "9"}) {
    doc = Answer(Set("<TaxRecordModRq requestID=\"0\"><TaxRecordMod><TaxRecord><TaxCategoryListID>" +
                     category + "</TaxCategoryListID><POSTaxCodeListID>" + code +
                     "</POSTaxCodeListID><TaxPercent>" + percent + "</TaxPercent><TaxRate>"
                     "<TaxPercent>2</TaxPercent><TaxRateName>City</TaxRateName></TaxRate>"
                     "</TaxRecord></TaxRecordMod></TaxRecordModRq>"));
    EXPECT_EQ(Status(doc, 0), "0") << last_reply_;
    // The record comes back nested as it was sent, with a TaxRecord element inside TaxRecordRet.
    EXPECT_NE(last_reply_.find("<TaxRecordRet>\r\n<TaxRecord>\r\n<TaxCategoryListID>" + category),
              std::string::npos) << last_reply_;
    // There are two elements called TaxPercent: the record's own and the one inside its rate. The
    // search joins them in one piece of text, so 7.5 or 9 must be the outer value and 2 the inner
    // one.
    EXPECT_NE(last_reply_.find("<TaxPercent>" + std::string(percent) + "</TaxPercent>\r\n<TaxRate>\r\n"
                               "<TaxPercent>2</TaxPercent>\r\n<TaxRateName>City</TaxRateName>"),
              std::string::npos) << last_reply_;
  }
  // Two accepted requests but one record, so the pass with 9 took the place of the one with 7.5.
  EXPECT_EQ(store_.records["TaxRecord"].size(), 1u);
}

// Inventory adjustments: each line names a stocked item, which takes the new quantity or cost;
// a line naming no item refuses the whole adjustment; adjustments are found by their fields.
TEST_F(AnswerTest, InventoryAdjustmentsChangeTheirItems) {
  // Finds the pen by its description, so this test does not depend on where the item stands in the
  // seed. The id is the first field of the record found.
  const std::string pen =
      Answer(Set("<ItemInventoryQueryRq requestID=\"0\"><Desc1Filter><MatchStringCriterion>Equal"
                 "</MatchStringCriterion><Desc1>Blue pen</Desc1></Desc1Filter></ItemInventoryQueryRq>"))
          .DocumentElement().ChildNode(0).ChildNode(0).ChildNode(0).ChildNode(0).Text();
  // The first case has a valid line and lacks just the reason, so a good line does not make up for
  // a missing field in the header. TxnState is refused under 1.0 and UnitOfMeasure under 1.1, each
  // for its version. None of the cases may leave an adjustment behind, because the query at the
  // end expects exactly one.
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    int status;
  } refused[] = {
      {"reason missing", "<InventoryQtyAdjustmentAddRq requestID=\"0\"><InventoryQtyAdjustmentAdd>"
                         "<InventoryQtyAdjustmentItemAdd><ListID>" + pen + "</ListID><NewQuantity>5"
                         "</NewQuantity></InventoryQtyAdjustmentItemAdd></InventoryQtyAdjustmentAdd>"
                         "</InventoryQtyAdjustmentAddRq>", "2.0", kStatusMissing},
      {"no such item", "<InventoryQtyAdjustmentAddRq requestID=\"0\"><InventoryQtyAdjustmentAdd>"
                       "<Reason>Count</Reason><InventoryQtyAdjustmentItemAdd><ListID>9-9</ListID>"
                       "<NewQuantity>5</NewQuantity></InventoryQtyAdjustmentItemAdd>"
                       "</InventoryQtyAdjustmentAdd></InventoryQtyAdjustmentAddRq>", "2.0", kStatusBadId},
      {"unknown source", "<InventoryCostAdjustmentAddRq requestID=\"0\"><InventoryCostAdjustmentAdd>"
                         "<InventoryAdjustmentSource>Theft</InventoryAdjustmentSource><Reason>Price"
                         "</Reason></InventoryCostAdjustmentAdd></InventoryCostAdjustmentAddRq>", "2.0",
       kStatusBadValue},
      {"state not in 1.0", "<InventoryCostAdjustmentAddRq requestID=\"0\"><InventoryCostAdjustmentAdd>"
                           "<Reason>Price</Reason><TxnState>Held</TxnState></InventoryCostAdjustmentAdd>"
                           "</InventoryCostAdjustmentAddRq>", "1.0", kStatusUnsupported},
      {"unit not in 1.1", "<InventoryCostAdjustmentAddRq requestID=\"0\"><InventoryCostAdjustmentAdd>"
                          "<Reason>Price</Reason><InventoryCostAdjustmentItemAdd><ListID>" + pen +
                          "</ListID><NewCost>1</NewCost><UnitOfMeasure>Box</UnitOfMeasure>"
                          "</InventoryCostAdjustmentItemAdd></InventoryCostAdjustmentAdd>"
                          "</InventoryCostAdjustmentAddRq>", "1.1", kStatusUnsupported},
      {"not a date", "<InventoryCostAdjustmentAddRq requestID=\"0\"><InventoryCostAdjustmentAdd>"
                     "<Reason>Price</Reason><TxnDate>14.12.2026</TxnDate></InventoryCostAdjustmentAdd>"
                     "</InventoryCostAdjustmentAddRq>", "2.0", kStatusBadValue},
  };
  // Runs before the accepted adjustments, so a refusal cannot be confused with an effect of
  // theirs.
  for (const Case& c : refused) {
    auto doc = Answer(Set(c.body, "stopOnError", c.version));
    EXPECT_EQ(Status(doc, 0), std::to_string(c.status)) << c.name << "\n" << last_reply_;
  }
  // Items as ItemInventoryAdd lists their fields: the department first among those named here,
  // required; the quantity on hand is the store's.
  const std::string department = store_.records["Department"].front().id;
  // The list needs pairs of one type, which is why the plain text in the second is wrapped in
  // std::string while the others become strings through the department's id. The first pair adds
  // an item described as Ink; the other four are refused for a missing department, fields out of
  // order, a quantity the client may not set and an unknown item type.
  for (auto [fields, status] : {
           std::pair{"<DepartmentListID>" + department + "</DepartmentListID><Desc1>Ink</Desc1>", kStatusOk},
           std::pair{std::string("<Desc1>Ink</Desc1>"), kStatusMissing},
           std::pair{"<Desc1>Ink</Desc1><DepartmentListID>" + department + "</DepartmentListID>",
                     kStatusUnknownElement},
           std::pair{"<DepartmentListID>" + department + "</DepartmentListID><QuantityOnHand>5"
                     "</QuantityOnHand>", kStatusUnknownElement},
           std::pair{"<DepartmentListID>" + department + "</DepartmentListID><ItemType>Gadget</ItemType>",
                     kStatusBadValue}}) {
    auto item = Answer(Set("<ItemInventoryAddRq requestID=\"0\"><ItemInventoryAdd>" + fields +
                           "</ItemInventoryAdd></ItemInventoryAddRq>"));
    EXPECT_EQ(Status(item, 0), std::to_string(status)) << fields << "\n" << last_reply_;
  }
  // The latest reply is the one for the unknown item type. The loop has just checked it against
  // kStatusBadValue, so this pins the number 3040 that clients see for that constant.
  EXPECT_NE(last_reply_.find("statusCode=\"3040\""), std::string::npos);
  // One set with both kinds of adjustment on the same pen, so a single query afterwards can show
  // the new quantity and the new cost side by side.
  auto doc = Answer(Set(
      "<InventoryQtyAdjustmentAddRq requestID=\"0\"><InventoryQtyAdjustmentAdd><Reason>Count</Reason>"
      "<TxnDate>2026-12-14</TxnDate><InventoryQtyAdjustmentItemAdd><ListID>" + pen + "</ListID>"
      "<NewQuantity>42.5</NewQuantity></InventoryQtyAdjustmentItemAdd></InventoryQtyAdjustmentAdd>"
      "</InventoryQtyAdjustmentAddRq><InventoryCostAdjustmentAddRq requestID=\"1\">"
      "<InventoryCostAdjustmentAdd><Reason>Price</Reason><InventoryCostAdjustmentItemAdd><ListID>" +
      pen + "</ListID><NewCost>0.80</NewCost></InventoryCostAdjustmentItemAdd>"
      "</InventoryCostAdjustmentAdd></InventoryCostAdjustmentAddRq>"));
  EXPECT_EQ(Status(doc, 0), "0") << last_reply_;
  EXPECT_EQ(Status(doc, 1), "0") << last_reply_;
  EXPECT_NE(last_reply_.find("<InventoryQtyAdjustmentItemRet>\r\n<ListID>" + pen +
                             "</ListID>\r\n<NewQuantity>42.5</NewQuantity>"),
            std::string::npos) << last_reply_;
  // The returned document is not needed; the checks below read the raw reply that Answer keeps.
  Answer(Set("<ItemInventoryQueryRq requestID=\"0\"><ListID>" + pen + "</ListID></ItemInventoryQueryRq>"));
  EXPECT_NE(last_reply_.find("<Cost>0.80</Cost>"), std::string::npos) << last_reply_;
  // The new quantity replaces the old one and is not added to it. It is kept as it was written,
  // 42.5, unlike the five decimals that a sale leaves behind.
  EXPECT_NE(last_reply_.find("<QuantityOnHand>42.5</QuantityOnHand>"), std::string::npos) << last_reply_;
  // Dates filter with a From and a To like other ranges, and 2026-12-14 lies between the two ends
  // given. The cost adjustment is a kind of its own, so it does not count here.
  doc = Answer(Set("<InventoryQtyAdjustmentQueryRq requestID=\"0\"><TxnDateRangeFilter><FromTxnDate>"
                   "2026-12-01</FromTxnDate><ToTxnDate>2026-12-31</ToTxnDate></TxnDateRangeFilter>"
                   "</InventoryQtyAdjustmentQueryRq>"));
  EXPECT_NE(last_reply_.find("retCount=\"1\""), std::string::npos) << last_reply_;
}

// Data extensions: a definition per owner and name, assigned to kinds of record; values on a
// record of an assigned kind (a list record by its reference, or the company); definitions
// found by owner or by kind; deleting a definition takes its values with it.
TEST_F(AnswerTest, DataExtensionsDefinedSetAndDeleted) {
  // The customer's name is of no interest, just an id that exists, so the query asks for a single
  // record and takes its first field.
  const std::string ada =
      Answer(Set("<CustomerQueryRq requestID=\"0\"><MaxReturned>1</MaxReturned></CustomerQueryRq>"))
          .DocumentElement().ChildNode(0).ChildNode(0).ChildNode(0).ChildNode(0).Text();
  // Defines a text extension called Size for owner 0. The argument holds the AssignToObject
  // elements and may be empty, in which case the request names no kind of record.
  auto def = [](const std::string& kinds) {
    return "<DataExtDefAddRq requestID=\"0\"><DataExtDefAdd><OwnerID>0</OwnerID><DataExtName>Size"
           "</DataExtName><DataExtType>STR255TYPE</DataExtType>" + kinds +
           "</DataExtDefAdd></DataExtDefAddRq>";
  };
  // The verb goes into the request name and the element inside it, so Add gives DataExtAddRq
  // around DataExtAdd. The owner argument is the XML that names the record and v the value
  // element; either may be empty, which is how the cases without a record and without a value are
  // made.
  auto value = [&](const std::string& verb, const std::string& owner, const std::string& v) {
    return "<DataExt" + verb + "Rq requestID=\"0\"><DataExt" + verb + "><OwnerID>0</OwnerID>"
           "<DataExtName>Size</DataExtName>" + owner + v + "</DataExt" + verb + "></DataExt" + verb + "Rq>";
  };
  // A list record needs both its kind and a reference with its id. The company below needs no
  // reference, because the kind alone identifies it.
  const std::string customer = "<ListDataExtType>Customer</ListDataExtType><ListObjRef><ListID>" +
                               ada + "</ListID></ListObjRef>";
  const std::string company = "<OtherDataExtType>Company</OtherDataExtType>";
  // These are steps and not independent cases: each runs on what the earlier ones left. The
  // definition must exist before it can be a duplicate or carry values, the customer's value must
  // be there before it can be changed, and the last deletion fails because the one before it
  // succeeded. Moving a step changes what the others should expect.
  struct Step {
    const char* name;
    std::string body;
    int status;
  } steps[] = {
      {"owner neither 0 nor a GUID", "<DataExtDefAddRq requestID=\"0\"><DataExtDefAdd><OwnerID>7"
                                     "</OwnerID><DataExtName>Size</DataExtName><DataExtType>INTTYPE"
                                     "</DataExtType></DataExtDefAdd></DataExtDefAddRq>", kStatusBadValue},
      {"defined", def("<AssignToObject>Customer</AssignToObject><AssignToObject>Company</AssignToObject>"),
       kStatusOk},
      {"defined twice", def(""), kStatusDuplicate},
      {"unknown type", "<DataExtDefAddRq requestID=\"0\"><DataExtDefAdd><OwnerID>0</OwnerID><DataExtName>"
                       "X</DataExtName><DataExtType>BLOB</DataExtType></DataExtDefAdd></DataExtDefAddRq>",
       kStatusBadValue},
      {"on a customer", value("Add", customer, "<DataExtValue>9</DataExtValue>"), kStatusOk},
      {"on the company", value("Add", company, "<DataExtValue>A</DataExtValue>"), kStatusOk},
      {"twice on the customer", value("Add", customer, "<DataExtValue>9</DataExtValue>"), kStatusDuplicate},
      {"both records", value("Add", customer + company, "<DataExtValue>9</DataExtValue>"),
       kStatusUnknownElement},
      {"no record", value("Add", "", "<DataExtValue>9</DataExtValue>"), kStatusMissing},
      {"a kind not assigned", value("Add", "<ListDataExtType>Employee</ListDataExtType><ListObjRef>"
                                           "<ListID>1-1</ListID></ListObjRef>",
                                    "<DataExtValue>9</DataExtValue>"), kStatusBadId},
      {"a customer that is not", value("Add", "<ListDataExtType>Customer</ListDataExtType><ListObjRef>"
                                              "<ListID>9-9</ListID></ListObjRef>",
                                       "<DataExtValue>9</DataExtValue>"), kStatusBadId},
      {"a reference without its id", value("Add", "<ListDataExtType>Customer</ListDataExtType>"
                                                  "<ListObjRef>" + ada + "</ListObjRef>",
                                           "<DataExtValue>9</DataExtValue>"), kStatusUnknownElement},
      {"changed", value("Mod", customer, "<DataExtValue>10</DataExtValue>"), kStatusOk},
      {"deleted with a value", value("Del", customer, "<DataExtValue>10</DataExtValue>"),
       kStatusUnknownElement},
      {"deleted", value("Del", customer, ""), kStatusOk},
      {"deleted again", value("Del", customer, ""), kStatusBadId},
  };
  // After the last step the customer has no value, while the company still has its A and the
  // definition is still assigned to both kinds. The checks below start from there.
  for (const Step& step : steps) {
    auto doc = Answer(Set(step.body));
    EXPECT_EQ(Status(doc, 0), std::to_string(step.status)) << step.name << "\n" << last_reply_;
  }
  // Changes the company's value from A to B, which works because the steps deleted the customer's
  // value alone.
  Answer(Set(value("Mod", company, "<DataExtValue>B</DataExtValue>")));
  // The reply includes the data type although the request gave just the owner and the name, so it
  // is taken from the definition.
  EXPECT_NE(last_reply_.find("<DataExtRet>\r\n<OwnerID>0</OwnerID>\r\n<DataExtName>Size</DataExtName>\r\n"
                             "<DataExtType>STR255TYPE</DataExtType>\r\n<DataExtValue>B</DataExtValue>"),
            std::string::npos) << last_reply_;
  // Each query is paired with a piece of text its reply must contain, a count for a find and a
  // status otherwise. Vendor alone finds nothing, but Vendor with Company finds the definition, so
  // several kinds are alternatives. Owner and kind exclude each other, and giving both is refused.
  for (auto [query, found] : {std::pair{"", "retCount=\"1\""},
                              std::pair{"<OwnerID>0</OwnerID>", "retCount=\"1\""},
                              std::pair{"<AssignToObject>Vendor</AssignToObject>", "statusCode=\"1\""},
                              std::pair{"<AssignToObject>Vendor</AssignToObject><AssignToObject>Company"
                                        "</AssignToObject>", "retCount=\"1\""},
                              std::pair{"<OwnerID>0</OwnerID><AssignToObject>Company</AssignToObject>",
                                        "statusCode=\"3010\""}}) {
    Answer(Set(std::string("<DataExtDefQueryRq requestID=\"0\">") + query + "</DataExtDefQueryRq>"));
    EXPECT_NE(last_reply_.find(found), std::string::npos) << query << "\n" << last_reply_;
  }
  // One request both renames the definition and takes a kind away from it. The old name finds the
  // definition and DataExtNewName gives the new one.
  auto doc = Answer(Set("<DataExtDefModRq requestID=\"0\"><DataExtDefMod><OwnerID>0</OwnerID>"
                        "<DataExtName>Size</DataExtName><DataExtNewName>Shoe size</DataExtNewName>"
                        "<RemoveFromObject>Customer</RemoveFromObject></DataExtDefMod></DataExtDefModRq>"));
  EXPECT_EQ(Status(doc, 0), "0") << last_reply_;
  // The search runs on to the closing tag of the definition, so Company must be the last and only
  // assignment after the type. A Customer left in place would break the match.
  EXPECT_NE(last_reply_.find("<DataExtName>Shoe size</DataExtName>\r\n<DataExtType>STR255TYPE</DataExtType>\r\n"
                             "<AssignToObject>Company</AssignToObject>\r\n</DataExtDefRet>"),
            std::string::npos) << last_reply_;
  // Like a list deletion, this one names its target directly, with no inner element. It has to use
  // the new name, since the definition is no longer called Size.
  doc = Answer(Set("<DataExtDefDelRq requestID=\"0\"><OwnerID>0</OwnerID><DataExtName>Shoe size"
                   "</DataExtName></DataExtDefDelRq>"));
  EXPECT_EQ(Status(doc, 0), "0") << last_reply_;
  // The value was set while the definition was still called Size and must be gone now that the
  // definition is deleted under its new name.
  EXPECT_TRUE(store_.records["DataExt"].empty());  // the company's value went with it
}

// The name reaches the store as O'Hara & <Co>, so a reply that wrote it without escaping would not
// be well-formed. The second request finds the customer added by the first, which shows that
// requests in a set run in order and see each other's effects.
TEST_F(AnswerTest, XmllintReadsTheReply) {
  Answer(Set("<CustomerAddRq requestID=\"0\"><CustomerAdd><LastName>O&apos;Hara &amp; &lt;Co&gt;"
             "</LastName></CustomerAdd></CustomerAddRq>"
             "<CustomerQueryRq requestID=\"1\"><LastNameFilter><MatchStringCriterion>StartsWith"
             "</MatchStringCriterion><LastName>O'</LastName></LastNameFilter></CustomerQueryRq>"));
  // The process id in the name keeps test runs that go on at the same time from writing over each
  // other's file.
  auto path = std::filesystem::temp_directory_path() /
              ("sim_pos_reply_" + std::to_string(::getpid()) + ".xml");
  {
    // The stream is a temporary, closed at the end of this statement, so the whole reply is on
    // disk before xmllint opens it. Binary mode writes the line breaks exactly as the reply has
    // them.
    std::ofstream(path, std::ios::binary) << last_reply_;
  }
  // The second command runs only if the first finds the file well-formed, so the output is either
  // an error message or the name. The first command's error stream is joined to its output so that
  // the message appears in a failed expectation. The test needs xmllint on the search path;
  // without it the shell reports a failure.
  std::string cmd = "xmllint --noout " + path.string() + " 2>&1 && xmllint --xpath "
                    "'string(//CustomerQueryRs/CustomerRet/LastName)' " + path.string();
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  // The exit status is 0 only if both commands succeeded. If the pipe could not be opened there is
  // nothing to close, and -1 makes the expectation fail.
  EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
  EXPECT_EQ(out, "O'Hara & <Co>\n");  // xmllint ends with a line break
  // The checks above do not end the test when they fail, so the file is removed in that case too.
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace sim::pos
