// XML text of message sets and responses: what is rendered parses back to the same objects,
// dumps mask secrets, an independent reader accepts the text, bad text is refused.
#include "platform/sdk/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/sdk/error.h"
#include "platform/sdk/events.h"

namespace platform::sdk {
namespace {

// One request of nearly every shape: every filter kind, nested aggregates, lines, references,
// repeated values, a subscription-free set with the on-error attribute.
MsgSetRequest RichMessageSet() {
  MsgSetRequest set("US", 6, 0);
  set.set_on_error(values::kContinueOnError);
  Request& customers = set.Append(RequestKind::kCustomerQuery);
  customers.fields().Child("NameRangeFilter").Set("FromName", "Acme & Sons").Set("ToName", "Acme & Sons");
  customers.fields().SetInt("ActiveStatus", values::kActiveOnly);
  customers.fields().Child("TotalBalanceFilter").SetInt("Operator", values::kGreaterThan).SetCents("Amount", 0);
  customers.fields().Child("ModifiedDateRangeFilter").Set("FromModifiedDate", "2026-01-01");
  customers.fields().Add("OwnerID", "0");
  for (const char* e : {"Name", "Balance", "CreditCardInfo", "DataExtRet"}) customers.Include(e);

  Request& accounts = set.Append(RequestKind::kAccountQuery);
  for (int t : {2, 12, 11}) accounts.fields().Add("AccountType", std::to_string(t));

  Request& bills = set.Append(RequestKind::kBillQuery);
  bills.fields().Child("RefNumberFilter").SetInt("MatchCriterion", values::kMatchContains).Set("RefNumber", "12");
  bills.fields().Child("EntityFilter").Add("FullName", "Paper \"Supply\" <Co>");
  bills.fields().SetInt("PaidStatus", values::kNotPaidOnly).SetBool("IncludeLinkedTxns", true);
  bills.fields().Child("TxnDateRangeFilter").Set("FromTxnDate", "2026-06-13").Set("ToTxnDate", "2026-12-13");

  Request& mod = set.Append(RequestKind::kCustomerMod);
  Record& c = mod.fields();
  c.Set("ListID", "80000001-1734048000").Set("EditSequence", "1734048007");
  c.Set("Contact", " ");  // a single blank must survive
  c.Set("Phone", "");     // an empty value is sent as such
  c.Child("BillAddress").Set("Addr1", "12 Main St\r\nSuite 4").Set("City", "Zürich");
  c.Child("CreditCardInfo").Set("CreditCardNumber", "4111111111111111").SetInt("ExpirationMonth", 12);
  c.SetRef("PreferredPaymentMethodRef", "Visa");

  Request& receipt = set.Append(RequestKind::kSalesReceiptAdd);
  receipt.fields().SetRef("CustomerRef", "Acme").Set("Memo", "TransID: 123").Set("TxnDate", "2026-12-13");
  Record& line = receipt.fields().Append("SalesReceiptLine");
  line.SetCents("Amount", 12550).Set("Desc", "Credit Card Transaction - Transaction ID: 123").Set("Quantity", "1");
  line.SetRef("ItemRef", "Consulting");

  set.Append(RequestKind::kTxnVoid).fields().SetInt("TxnVoidType", values::kVoidSalesReceipt).Set("TxnID", "1A-1");
  set.Append(RequestKind::kDataExtDefAdd).fields()
      .Set("OwnerID", "0").Set("DataExtName", "VELTID").SetInt("DataExtType", values::kDataExtTypeString255)
      .Add("AssignToObject", "12").Add("AssignToObject", "27");
  return set;
}

TEST(XmlTest, MessageSetRoundTripsThroughTheParser) {
  MsgSetRequest set = RichMessageSet();
  std::string wire = RenderMsgSetRequest(set, {.mask_secrets = false});
  MsgSetRequest back = ParseMsgSetRequest(wire);
  EXPECT_TRUE(back == set) << wire;
  EXPECT_EQ(RenderMsgSetRequest(back, {.mask_secrets = false}), wire);
  EXPECT_EQ(back.on_error(), values::kContinueOnError);
  EXPECT_EQ(back.requests()[3].fields().Get("Contact"), " ");
  EXPECT_EQ(back.requests()[3].fields().Find("BillAddress")->Get("Addr1"), "12 Main St\r\nSuite 4");
}

TEST(XmlTest, SubscriptionMessageSetRoundTrips) {
  MsgSetRequest set("", 6, 0, true);
  Record& menu = set.Append(RequestKind::kMenuSubscriptionAdd).fields();
  menu.Set("SubscriberID", "{APP}").Set("CallbackAppName", "Plenar").Set("CallbackProgID", "KJ_ZiraviRirov.KJMenuListener");
  menu.SetInt("MenuCode", values::kMenuCodeCustomers);
  menu.Append("MenuItem").Set("DisplayText", "Process Payment").Set("EventTag", "ProcessPayment");
  menu.Append("MenuItem").Set("DisplayText", std::string(34, '-')).Set("EventTag", "-");
  set.Append(RequestKind::kSubscriptionDel).fields().Set("SubscriberID", "{APP}").SetInt("SubscriptionType", 2);
  EXPECT_TRUE(ParseMsgSetRequest(RenderMsgSetRequest(set, {.mask_secrets = false})) == set);
  EXPECT_THROW(set.Append(RequestKind::kCustomerQuery), SdkError);
  MsgSetRequest company("US", 6, 0);
  EXPECT_THROW(company.Append(RequestKind::kSubscriptionDel), SdkError);
}

TEST(XmlTest, ResponseRoundTripsWithEachDetailShape) {
  MsgSetResponse rs;
  Response list(RequestKind::kInvoiceQuery, 0, "Info", "Status OK");
  Record inv("Invoice", Form::kRet);
  inv.Set("TxnID", "1A-1").Set("RefNumber", "1001").SetCents("BalanceRemaining", 10000).SetBool("IsPaid", false);
  inv.Append("InvoiceLine").Set("TxnLineID", "3-1").SetCents("Amount", 10000);
  Record& link = inv.Append("LinkedTxn");
  link.Set("TxnID", "2B-1").SetInt("TxnType", values::kLinkedReceivePayment).SetCents("Amount", -4000);
  list.set_list({inv, inv});
  rs.responses().push_back(list);
  Response one(RequestKind::kCustomerAdd, 0, "Info", "Status OK");
  Record c("Customer", Form::kRet);
  c.Set("ListID", "8-1").Set("Name", "A & B").Append("DataExtRet").Set("DataExtName", "VELTID").Set("DataExtValue", "1:2");
  one.set_record(c);
  rs.responses().push_back(one);
  rs.responses().emplace_back(RequestKind::kCustomerQuery, 1, "Warn", "no match \"quoted\"");
  rs.responses().emplace_back(RequestKind::kCustomerMod, 3170, "Error", "locked");

  std::string wire = RenderMsgSetResponse(rs, {.mask_secrets = false});
  MsgSetResponse back = ParseMsgSetResponse(wire);
  EXPECT_TRUE(back == rs) << wire;
  EXPECT_EQ(back.at(0).response_type(), values::kResponseInvoiceQuery);
  ASSERT_TRUE(back.at(0).list());
  EXPECT_EQ(back.at(0).list()->size(), 2u);
  EXPECT_TRUE(back.at(1).record());
  EXPECT_FALSE(back.at(2).has_detail());
  EXPECT_EQ(back.at(3).status_code(), 3170);
  EXPECT_THROW(back.at(4), SdkError);
}

TEST(XmlTest, PaymentsToDepositUseTheirOwnRecordElement) {
  MsgSetResponse rs;
  Response r(RequestKind::kReceivePaymentToDepositQuery, 0, "Info", "Status OK");
  Record w("ReceivePaymentToDeposit", Form::kRet);
  w.Set("TxnID", "5-1").Set("TxnLineID", "9-1").Set("RefNumber", "G123").SetInt("TxnType", 12);
  r.set_list({w});
  rs.responses().push_back(r);
  std::string text = rs.ToXMLString();
  // The reconciliation searches this text for these exact elements.
  EXPECT_NE(text.find("<ReceivePaymentToDepositRet>"), std::string::npos);
  EXPECT_NE(text.find("</ReceivePaymentToDepositRet>"), std::string::npos);
  EXPECT_NE(text.find("<TxnLineID>9-1</TxnLineID>"), std::string::npos);
  EXPECT_NE(text.find("<RefNumber>G123</RefNumber>"), std::string::npos);
}

TEST(XmlTest, DumpsMaskCardNumbersButTheWireDoesNot) {
  MsgSetRequest set = RichMessageSet();
  std::string dump = set.ToXMLString();
  EXPECT_EQ(dump.find("4111111111111111"), std::string::npos);
  EXPECT_NE(dump.find("<CreditCardNumber>************1111</CreditCardNumber>"), std::string::npos);
  EXPECT_NE(RenderMsgSetRequest(set, {.mask_secrets = false}).find("4111111111111111"), std::string::npos);

  MsgSetResponse rs;
  Response r(RequestKind::kCustomerQuery, 0, "Info", "Status OK");
  Record c("Customer", Form::kRet);
  c.Child("CreditCardInfo").Set("CreditCardNumber", "5500000000000004");
  r.set_list({c});
  rs.responses().push_back(r);
  EXPECT_EQ(rs.ToXMLString().find("5500000000000004"), std::string::npos);
}

// xmllint, an independent reader, accepts what we write.
TEST(XmlTest, IndependentReaderAcceptsTheText) {
  const std::string path = ::testing::TempDir() + "sdk_xml_test.xml";
  for (const std::string& text : {RenderMsgSetRequest(RichMessageSet()), RichMessageSet().ToXMLString()}) {
    std::ofstream(path) << text;
    std::string cmd = "xmllint --noout '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "");
  }
  std::remove(path.c_str());
}

TEST(XmlTest, ParserRefusesWhatTheRendererNeverWrites) {
  const std::string head = "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq>";
  const std::string tail = "</MsgsRq></TessaroMsgs>";
  struct Case {
    const char* what;
    std::string xml;
  };
  const std::vector<Case> cases = {
      {"not XML", "<TessaroMsgs"},
      {"entity declaration",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq/></TessaroMsgs>"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"file:///etc/passwd\"><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq/></TessaroMsgs>"},
      {"unknown request", head + "<WidgetQueryRq/>" + tail},
      {"unknown field", head + "<CustomerQueryRq><Nickname>x</Nickname></CustomerQueryRq>" + tail},
      {"invalid amount", head + "<CustomerQueryRq><TotalBalanceFilter><Operator>3</Operator><Amount>1.234</Amount></TotalBalanceFilter></CustomerQueryRq>" + tail},
      {"invalid date", head + "<InvoiceQueryRq><TxnDateRangeFilter><FromTxnDate>2026-13-01</FromTxnDate></TxnDateRangeFilter></InvoiceQueryRq>" + tail},
      {"value where a block belongs", head + "<CustomerQueryRq><NameRangeFilter><FromName><X/></FromName></NameRangeFilter></CustomerQueryRq>" + tail},
      {"mixed content", head + "<CustomerQueryRq>text<FullName>x</FullName></CustomerQueryRq>" + tail},
      {"twice a single value", head + "<CustomerQueryRq><ActiveStatus>0</ActiveStatus><ActiveStatus>1</ActiveStatus></CustomerQueryRq>" + tail},
      {"a field only the application sets", head + "<CustomerAddRq><CustomerAdd><Name>x</Name><Balance>5.00</Balance></CustomerAdd></CustomerAddRq>" + tail},
      {"add without its record", head + "<CustomerAddRq><Name>x</Name></CustomerAddRq>" + tail},
      {"no version", "<TessaroMsgs country=\"US\"><MsgsRq/></TessaroMsgs>"},
      {"wrong root", "<Other version=\"6.0\"/>"},
      {"a control character", head + "<CustomerQueryRq><FullName>&#1;</FullName></CustomerQueryRq>" + tail},
  };
  for (const Case& c : cases) {
    try {
      ParseMsgSetRequest(c.xml);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const SdkError& e) {
      EXPECT_EQ(e.number(), static_cast<long>(SdkErrc::kBadXml)) << c.what << ": " << e.what();
    }
  }
  EXPECT_THROW(ParseMsgSetResponse("<TessaroMsgs><MsgsRs><CustomerQueryRs requestID=\"0\"/></MsgsRs></TessaroMsgs>"),
               SdkError);  // no status code
}

// 100,000 levels overflowed the stack in the tree conversion; every entry point refuses them.
TEST(XmlTest, DeepNestingIsRefusedNotRecursed) {
  std::string inner;
  for (int i = 0; i < 100'000; ++i) inner += "<NameRangeFilter>";
  for (int i = 0; i < 100'000; ++i) inner += "</NameRangeFilter>";
  const std::string set = "<TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq><CustomerQueryRq>" +
                          inner + "</CustomerQueryRq></MsgsRq></TessaroMsgs>";
  const std::vector<std::function<void()>> readers = {
      [&] { ParseMsgSetRequest(set); },
      [&] { ParseMsgSetResponse(set); },
      [&] { ParseEventXml(set); },
      [&] { ParseRecord(inner); },
  };
  for (const auto& read : readers) {
    try {
      read();
      ADD_FAILURE() << "a deep document was accepted";
    } catch (const SdkError& e) {
      EXPECT_EQ(e.number(), static_cast<long>(SdkErrc::kBadXml));
      EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
    }
  }
}

// A DOCTYPE in UTF-16 escapes the text check; the parser itself stops at it.
TEST(XmlTest, DoctypeInUtf16IsRefused) {
  const std::string ascii =
      "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><TessaroMsgs version=\"6.0\" country=\"US\">"
      "<MsgsRq/></TessaroMsgs>";
  std::string utf16 = "\xFF\xFE";  // little-endian byte-order mark
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  try {
    ParseMsgSetRequest(utf16);
    ADD_FAILURE() << "a UTF-16 DOCTYPE was accepted";
  } catch (const SdkError& e) {
    EXPECT_NE(std::string(e.what()).find("DOCTYPE"), std::string::npos) << e.what();
  }
}

TEST(XmlTest, RendererRefusesTextXmlCannotCarry) {
  MsgSetRequest set("US", 6, 0);
  set.Append(RequestKind::kCustomerQuery).fields().Add("FullName", std::string("a\x01z"));
  EXPECT_THROW(RenderMsgSetRequest(set), SdkError);
}

TEST(XmlTest, RecordRendersAndParsesAlone) {
  Record r("Vendor", Form::kRet);
  r.Set("ListID", "8-1").Set("Name", "Paper").Child("VendorAddress").Set("Addr1", "PO Box 12");
  r.Append("DataExtRet").Set("OwnerID", "0").Set("DataExtName", "VeltID").Set("DataExtValue", "12345:6789");
  EXPECT_TRUE(ParseRecord(RenderRecord(r)) == r);
  EXPECT_EQ(XmlEscape("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
}

}  // namespace
}  // namespace platform::sdk

namespace platform::sdk {
namespace {

std::string Seed(const std::string& name) {
  std::ifstream in(std::string(KJ_SDK_TESTDATA) + "/xml_corpus/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fuzz seeds are hand-written texts, so they also show that text written by someone else
// than our renderer reads as expected.
TEST(XmlTest, HandWrittenSeedsParse) {
  MsgSetRequest set = ParseMsgSetRequest(Seed("request.xml"));
  ASSERT_EQ(set.requests().size(), 4u);
  EXPECT_EQ(set.requests()[1].fields().Items("AppliedToTxn")[0]->GetCents("PaymentAmount"), 4000);
  EXPECT_EQ(set.requests()[2].fields().Find("BillAddress")->Get("Addr1"), "1 Elm\r\nSt");
  EXPECT_EQ(set.requests()[2].fields().Get("Contact"), " ");
  MsgSetResponse rs = ParseMsgSetResponse(Seed("response.xml"));
  ASSERT_EQ(rs.responses().size(), 3u);
  EXPECT_EQ(rs.at(0).list()->front().Items("LinkedTxn")[0]->GetCents("Amount"), -4000);
  EXPECT_EQ(rs.at(1).status_code(), 3100);
  EXPECT_EQ(rs.at(2).list()->front().Get("TxnLineID"), "9-1");
  EventMsgSet events = ParseEventXml(Seed("event.xml"));
  ASSERT_TRUE(events.event && events.event->company_file_event && events.event->menu_event);
  EXPECT_EQ(events.event->menu_event->event_tag, "ProcessPayment");
  MsgSetRequest subs = ParseMsgSetRequest(Seed("subscription.xml"));
  EXPECT_TRUE(subs.subscription());
  EXPECT_EQ(subs.on_error(), values::kContinueOnError);
}

}  // namespace
}  // namespace platform::sdk
