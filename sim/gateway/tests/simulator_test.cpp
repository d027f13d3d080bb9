/*
 * Drives a simulated payment gateway over TLS on the loopback interface and checks both what
 * clients receive and what the gateway keeps. The fixture builds a fresh gateway for each of its
 * tests, with one merchant and a set clock; its helpers build SOAP or form bodies, send them
 * through a client that trusts the gateway's own certificate authority, and read replies by node
 * position or by key. Tests change behaviour by reading the current rules, editing them and
 * setting them again, so order matters within a test. The limits tests build their own gateway
 * from start-up options. The last two tests fork the stand-alone program and follow it through a
 * ready file, signals, exit statuses, commands on its standard input and a dump file.
 */
#include "sim/gateway/simulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "platform/net/base64.h"
#include "platform/net/http_client.h"
#include "platform/net/xml_dom.h"
#include "platform/win/testing/slow_build.h"
#include "platform/win/testing/wait_for.h"

namespace sim::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::net::HttpClient;
using platform::net::HttpOptions;
using platform::net::MakeCurlTransport;
using platform::net::XmlDocument;
using platform::net::XmlNode;

// A request of curl's waits for the simulator's answer up to the tests' hang guard.
const std::string kCurlGuard = std::to_string(platform::win::testing::kHangGuard.count());

// Passes the card check-digit sum: doubling every second digit from the right gives 8 for the 4,
// 14 for seven of the ones and 8 for the undoubled ones, 30 in all. Masked, it reads as twelve x
// and 1111, the form the tests look for in echoes, records and query replies.
const char kCard[] = "4111111111111111";

// The ProcessTransaction/TransactionAPI envelope exactly as the program writes it.
std::string Envelope(const std::string& op, const std::string& host, const std::string& fragment) {
  // The fragment goes in verbatim between the objparameters tags, so a caller must escape its
  // values and can equally pass broken markup on purpose. The host appears in the operation's
  // namespace, which the gateway compares with its own host name; another host there is answered
  // with a fault.
  return R"(<?xml version="1.0" encoding="utf-8"?>)"
         R"(<soap:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
         R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
         R"(xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
         "<soap:Body><" +
         op + " xmlns=\"https://" + host + "/kelapi/\"><objparameters>" + fragment +
         "</objparameters></" + op + "></soap:Body></soap:Envelope>";
}

// Nothing is escaped here. A value holding an ampersand must arrive as an entity, as the R&amp;D
// order description does, and a value holding markup becomes child elements, which one of the
// refusal tests relies on.
std::string El(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

// The order id is the same in each sale built here, so two sales of the same card and amount are
// repeats to the gateway's duplicate window. Tests either vary the amount or call
// AllowRepeatedOrders first.
std::string SaleFragment(const std::string& card, const std::string& amount,
                         const std::string& user = "merchant", const std::string& password = "pw") {
  // The empty Velt_Action matters: its presence alone makes the reply carry a VELT_ID element. The
  // expiry 1230 lies well after the fixture's date in March 2026, and the ampersand in the order
  // description is already escaped.
  return El("TransactionType", "sale") + El("GatewayUserName", user) +
         El("GatewayPassword", password) + El("PaymentType", "creditcard") + El("Velt_Action", "") +
         El("CCNumber", card) + El("CCExpDate", "1230") + El("CVV", "123") + El("Amount", amount) +
         El("OrderDescription", "Invoice 7 R&amp;D") + El("OrderID", "INV-7") +
         El("FirstName", "Pat") + El("LastName", "O'Neil") + El("Company", "Smith and Sons") +
         El("Zip", "02110") + El("Billing_Code", "QVZ_KJ");
}

// The reply node by the fixed child positions of the payment forms.
XmlNode ReplyNode(const XmlDocument& doc) {
  // Child 1 of the document is the envelope, since child 0 is the XML declaration; the next steps
  // take the body, the response element and the result element. A reply without this shape gives a
  // node whose lookups read as empty text, which the fault and canned-reply tests count on.
  // Callers often pass a temporary document, so the returned node has to stay usable after that
  // document object is gone.
  return doc.ChildNode(1).ChildNode(0).ChildNode(0).ChildNode(0);
}

// Splits at each ampersand and then at the first equals sign, so "a=1&b&c=x=y" gives a as 1 and c
// as x=y, while b is dropped. Values are not percent-decoded, and a key given twice keeps its last
// value. Empty text gives an empty map.
std::map<std::string, std::string> Pairs(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    const std::string piece = text.substr(pos, amp - pos);
    const std::size_t eq = piece.find('=');
    if (eq != std::string::npos) out[piece.substr(0, eq)] = piece.substr(eq + 1);
    // Ends the loop after the last piece: for "a=1&b=2", seven characters long, the first round
    // moves to 4 and the second, finding no ampersand, treats 7 as the end and moves to 8, past
    // the size.
    pos = amp + 1;
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, not after its end, so overlapping hits
  // count separately: "aa" is found twice in "aaa". For the text counted in this file the hits do
  // not overlap.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Shell(const std::string& cmd) {
  // Captures standard output alone; a command that wants its error text compared must redirect it
  // with 2>&1. The exit status is lost in the deleter, so callers judge by the output. When popen
  // fails the pointer is null, the deleter is not run and the result is empty text.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  std::size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// Shell's output without its closing line break.
std::string Trimmed(const std::string& cmd) {
  // Needed where a tool's output is compared for equality: a value printed with a closing line
  // break would not equal the bare value. Line breaks inside the output stay.
  std::string out = Shell(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Holds one gateway per test, so transaction ids, stored-record ids, recorded requests and rules
// start afresh each time. That is why tests can expect exact ids such as 4000000001 for their
// first transaction.
class SimulatorTest : public ::testing::Test {
 protected:
  // The gateway is built first and then given its rules and its time, because both are set on the
  // running simulator. A test that needs other rules changes them after this point and keeps the
  // merchant by starting from the current ones.
  void SetUp() override {
    gateway_ = std::make_unique<GatewaySimulator>();
    Rules rules;
    // In order: user name, password, API key and account number. Sales and queries sign in with
    // the first two; the transaction list and the credential check also send the last two.
    rules.accounts = {Account{"merchant", "pw", "KEY-1", "ACCT-9"}};
    gateway_->SetRules(rules);
    // The date decides several results below: a card expiring 0226 has run out, one expiring 1230
    // has not, and a list starting at 3/5/2026 includes sales made now.
    gateway_->SetTime(CivilTime{2026, 3, 5, 10, 0, 0});
  }

  // For tests that send the same order (INV-7) again on purpose: a real gateway's duplicate
  // window would refuse the repeats, and that window has tests of its own.
  void AllowRepeatedOrders() {
    // Starts from the rules in force, since SetRules takes a whole set: beginning with a default
    // one would drop the merchant and any decline rules the test has already set.
    Rules rules = gateway_->rules();
    rules.duplicate_window_seconds = 0;
    gateway_->SetRules(rules);
  }

  // Trusts the authority whose certificate the gateway wrote to its file. Without that file the
  // TLS handshake is refused, as the last check of the curl test shows. Each request gets a client
  // of its own, so no connection or reply state passes from one to the next.
  HttpClient Client() {
    HttpOptions options;
    options.ca_file = gateway_->ca_file().string();
    return HttpClient(MakeCurlTransport(options));
  }

  // One SOAP call with the program's headers; returns the client after Send.
  HttpClient Soap(const std::string& op, const std::string& fragment,
                  const std::string& path = "/kelapi/rox.asmx") {
    // The connection goes to BaseUrl, while the SOAPAction header and the namespace name the
    // gateway's host. The two must agree with each other and with the gateway, or the answer is a
    // fault instead of a result. Callers read the status, the text or the XML from the returned
    // client.
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + path, false);
    http.SetRequestHeader("Content-Type", "text/xml");
    http.SetRequestHeader("Connection", "close");
    http.SetRequestHeader("SOAPAction", "https://" + gateway_->host() + "/kelapi/" + op);
    http.Send(Envelope(op, gateway_->host(), fragment));
    return http;
  }

  // The body is sent as given, so callers percent-encode reserved characters themselves: a
  // password of p&w must be written p%26w, or the ampersand would start a new field.
  HttpClient Form(const std::string& path, const std::string& body) {
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + path, false);
    http.SetRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    http.SetRequestHeader("Connection", "close");
    http.Send(body);
    return http;
  }

  // Loads the parsed reply as the forms do: responseXML's text into a new DOM.
  static XmlDocument Dom(const HttpClient& http) {
    // The result of loading is not checked here: a reply that is not XML leaves a document in
    // which lookups find nothing, and the caller's comparison then fails on empty text or, for the
    // canned reply, expects it.
    XmlDocument doc;
    doc.LoadXml(http.ResponseXml());
    return doc;
  }

  std::unique_ptr<GatewaySimulator> gateway_;
};

// Follows one sale through all its traces: the reply read by position, the echoed request inside
// it, the transaction on the gateway's books and the recorded HTTP request.
TEST_F(SimulatorTest, ProcessTransactionApprovesAndIsReadByPosition) {
  HttpClient http = Soap("ProcessTransaction", SaleFragment(kCard, "25.00"));
  ASSERT_EQ(http.Status(), 200) << http.ResponseText();
  const XmlDocument doc = Dom(http);
  const XmlNode reply = ReplyNode(doc);
  ASSERT_EQ(reply.NodeName(), "ProcessTransactionResult") << http.ResponseText();
  EXPECT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), "1");
  EXPECT_EQ(reply.SelectSingleNode("STATUS_MSG").Text(), "APPROVED");
  const std::string id = reply.SelectSingleNode("TRANS_ID").Text();
  // The first transaction of a fresh gateway; a later test expects 4000000002 for its second sale.
  // A change in the numbering would break the exact ids expected in several tests.
  EXPECT_EQ(id, "4000000001");
  // The code's value is left open and its length alone is checked, which is also why the
  // FULLRESPONSE check below stops right after "authcode=".
  EXPECT_EQ(reply.SelectSingleNode("AUTH_CODE").Text().size(), 6u);
  EXPECT_EQ(reply.SelectSingleNode("AVS_CODE").Text(), "Y");
  EXPECT_EQ(reply.SelectSingleNode("AVS_MSG").Text(), "Exact Match, 5-character numeric ZIP");
  EXPECT_EQ(reply.SelectSingleNode("CVV2_CODE").Text(), "M");
  EXPECT_EQ(reply.SelectSingleNode("CVV2_MSG").Text(), "CVV2/CVC2 Match");
  EXPECT_EQ(reply.SelectSingleNode("ORDERID").Text(), "INV-7");
  // The request spoke of Velt records, so the reply carries VELT_ID (empty: none added).
  EXPECT_TRUE(reply.SelectSingleNode("VELT_ID").present());
  // The vault id element belongs to the other vocabulary. This request held no Customer_Vault
  // element, so the reply must leave it out altogether, not send it empty.
  EXPECT_FALSE(reply.SelectSingleNode("CUSTOMER_VAULT_ID").present());
  const std::string full = reply.SelectSingleNode("FULLRESPONSE").Text();
  EXPECT_NE(full.find("response=1&responsetext=APPROVED&authcode="), std::string::npos) << full;
  // The echoed request never carries the card number or password in full.
  const std::string post = reply.SelectSingleNode("POSTSTRING").Text();
  EXPECT_EQ(post.find(kCard), std::string::npos) << post;
  // The search is case-sensitive and the element name GatewayPassword holds no lower-case "pw", so
  // a hit would mean the password itself was echoed.
  EXPECT_EQ(post.find("pw"), std::string::npos) << post;
  EXPECT_NE(post.find("CCNumber=xxxxxxxxxxxx1111"), std::string::npos) << post;

  const auto t = gateway_->FindTransaction(id);
  // Stops the test when the transaction is missing, because the lines below dereference the
  // optional.
  ASSERT_TRUE(t.has_value());
  // An approved sale waits for settlement in this state. A void turns it into "canceled", and a
  // settlement turns it into "complete", as later tests show.
  EXPECT_EQ(t->condition, "pendingsettlement");
  EXPECT_EQ(t->actions.at(0).amount, "25.00");
  // Kept decoded: the request sent the ampersand as an entity, and the books hold the plain
  // character.
  EXPECT_EQ(t->order_description, "Invoice 7 R&D");
  EXPECT_EQ(t->Contact("last_name"), "O'Neil");

  const auto requests = gateway_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "ProcessTransaction");
  EXPECT_EQ(requests[0].path, "/kelapi/rox.asmx");
  // The header was sent as SOAPAction and is looked up in lower case, so the recorded headers must
  // be found whatever the case of their names.
  EXPECT_EQ(requests[0].Header("soapaction"),
            "https://" + gateway_->host() + "/kelapi/ProcessTransaction");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(requests[0].Header("Connection"), "close");
}

// Tells the three outcomes apart: status 1 is approved, 2 is declined and stays on the books as
// failed, and 3 is an error that leaves nothing behind.
TEST_F(SimulatorTest, RulesDecideApprovalAndDecline) {
  Rules rules = gateway_->rules();
  rules.decline_card_numbers = {"5555555555554444"};
  rules.decline_amounts = {"13.13"};
  // The limit itself still passes: 5000.00 is approved and 5000.01 declined, so the rule compares
  // strictly greater.
  rules.decline_amounts_over = "5000";
  gateway_->SetRules(rules);
  // Each row is one sale against the same gateway. 13.130 equals 13.13 in value yet is answered as
  // an invalid amount, while 10 without decimals is accepted. The card ending in 2 brings the
  // check-digit sum to 31, which is not a multiple of ten. The expired row has expiry 0226 against
  // a clock in March 2026 and is a decline, so it is kept.
  struct Case {
    const char* name;
    std::string fragment;
    std::string status;
    std::string message;
    bool kept;  // the transaction is on the books (declines are; errors are not)
  } cases[] = {
      {"plain approval", SaleFragment(kCard, "10"), "1", "APPROVED", true},
      {"declined card", SaleFragment("5555555555554444", "10"), "2", "DECLINE", true},
      {"declined amount", SaleFragment(kCard, "13.130"), "3", "Invalid amount", false},
      {"declined amount, same value", SaleFragment(kCard, "13.13"), "2", "DECLINE", true},
      {"over the limit", SaleFragment(kCard, "5000.01"), "2", "DECLINE", true},
      {"at the limit", SaleFragment(kCard, "5000.00"), "1", "APPROVED", true},
      {"wrong password", SaleFragment(kCard, "10", "merchant", "nope"), "3",
       "Authentication Failed", false},
      {"unknown merchant", SaleFragment(kCard, "10", "someone", "pw"), "3", "Authentication Failed",
       false},
      {"bad check digit", SaleFragment("4111111111111112", "10"), "3", "Invalid Credit Card Number",
       false},
      {"amount not a number", SaleFragment(kCard, "ten"), "3", "Invalid amount", false},
      {"expired card",
       El("TransactionType", "sale") + El("GatewayUserName", "merchant") +
           El("GatewayPassword", "pw") + El("PaymentType", "creditcard") + El("CCNumber", kCard) +
           El("CCExpDate", "0226") + El("Amount", "1"),
       "2", "Expired Card", true},
      {"no transaction type", El("GatewayUserName", "merchant") + El("GatewayPassword", "pw"), "3",
       "Invalid Transaction Type", false},
  };
  // Must come before the loop, as several rows send order INV-7 for the amount 10. It reads the
  // rules just set, so the decline lists above stay in force.
  AllowRepeatedOrders();
  for (const Case& c : cases) {
    // Counted anew for each row, so the check further down measures what this one request added,
    // whatever the earlier rows left on the books.
    const std::size_t before = gateway_->Transactions().size();
    HttpClient http = Soap("ProcessTransaction", c.fragment);
    const XmlNode reply = ReplyNode(Dom(http));
    EXPECT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), c.status) << c.name;
    EXPECT_EQ(reply.SelectSingleNode("STATUS_MSG").Text(), c.message) << c.name;
    EXPECT_EQ(gateway_->Transactions().size(), before + (c.kept ? 1 : 0)) << c.name;
    // A decline was appended by this very request, as the count has just shown, so the last entry
    // on the books is the one to look at.
    if (c.status == "2") {
      EXPECT_EQ(gateway_->Transactions().back().condition, "failed") << c.name;
    }
  }
}

// Line breaks and indentation between elements must not shift the positions that ReplyNode walks,
// and an element left out must read as empty text without disturbing its neighbours.
TEST_F(SimulatorTest, PrettyReplyAndReplyMissingAnElementReadCleanly) {
  Rules rules = gateway_->rules();
  rules.duplicate_window_seconds = 0;  // the same order goes again on purpose (see above)
  rules.pretty_replies = true;
  gateway_->SetRules(rules);
  HttpClient pretty = Soap("ProcessTransaction", SaleFragment(kCard, "1.00"));
  // Four blanks are two levels of two: the envelope stands at the margin, the body at two and the
  // response element at four. Finding them proves that the reply really was indented before its
  // positions are read.
  EXPECT_NE(pretty.ResponseText().find("\n    <ProcessTransactionResponse"), std::string::npos)
      << pretty.ResponseText();
  const XmlDocument pretty_doc = Dom(pretty);
  EXPECT_EQ(ReplyNode(pretty_doc).SelectSingleNode("STATUS_CODE").Text(), "1");
  EXPECT_EQ(ReplyNode(pretty_doc).SelectSingleNode("TRANS_ID").Text(), "4000000001");

  rules.pretty_replies = false;
  // Status and authorization code are dropped from the reply, not emptied. The sale itself still
  // goes through, as the next transaction id in the same reply shows.
  rules.omit_reply_elements = {"AUTH_CODE", "STATUS_CODE"};
  gateway_->SetRules(rules);
  HttpClient missing = Soap("ProcessTransaction", SaleFragment(kCard, "1.00"));
  const XmlDocument missing_doc = Dom(missing);
  const XmlNode reply = ReplyNode(missing_doc);
  EXPECT_EQ(reply.SelectSingleNode("TRANS_ID").Text(), "4000000002");
  EXPECT_FALSE(reply.SelectSingleNode("AUTH_CODE").present());
  // An absent element and an empty one both read as empty text; present() is what tells them
  // apart.
  EXPECT_EQ(reply.SelectSingleNode("AUTH_CODE").Text(), "");
  EXPECT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), "");
}

// Walks both vocabularies for stored records on one gateway: a Velt record added without a charge
// and then charged, a customer-vault check record created along with a sale, and two refusals.
TEST_F(SimulatorTest, StoredRecordsAreAddedChargedAndUpdated) {
  // Add a Velt record without a charge, as the import's stored-record entry does.
  HttpClient add = Soap("ProcessTransaction",
                        El("GatewayUserName", "merchant") + El("GatewayPassword", "pw") +
                            El("PaymentType", "creditcard") + El("Velt_Action", "add_velt") +
                            El("CCNumber", kCard) + El("CCExpDate", "1230") +
                            El("FirstName", "Pat") + El("Zip", "02110"));
  XmlNode reply = ReplyNode(Dom(add));
  ASSERT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), "1");
  const std::string velt_id = reply.SelectSingleNode("VELT_ID").Text();
  EXPECT_EQ(velt_id, "700000001");
  // Empty because no TransactionType was sent: the record was stored, but nothing was charged, so
  // there is no transaction to name.
  EXPECT_EQ(reply.SelectSingleNode("TRANS_ID").Text(), "");
  ASSERT_TRUE(gateway_->FindStoredRecord(velt_id).has_value());
  EXPECT_EQ(gateway_->FindStoredRecord(velt_id)->cc_number, kCard);

  // Charge the stored card: the id after the action element, no card elements.
  HttpClient charge =
      Soap("ProcessTransaction", El("TransactionType", "sale") + El("GatewayUserName", "merchant") +
                                     El("GatewayPassword", "pw") + El("PaymentType", "creditcard") +
                                     El("Velt_Action", "") + El("Velt_ID", velt_id) +
                                     El("Amount", "42.50"));
  reply = ReplyNode(Dom(charge));
  ASSERT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), "1")
      << reply.SelectSingleNode("STATUS_MSG").Text();
  EXPECT_EQ(reply.SelectSingleNode("VELT_ID").Text(), velt_id);
  const auto t = gateway_->FindTransaction(reply.SelectSingleNode("TRANS_ID").Text());
  // The charge sent no card number, so the number on the transaction can come from the stored
  // record alone.
  EXPECT_EQ(t->cc_number, kCard);
  // The books keep the record's id in this one field even when the request called it Velt_ID; the
  // two names differ in the requests and replies, not in the stored transaction.
  EXPECT_EQ(t->customer_vault_id, velt_id);

  // Customer-vault vocabulary of the other gateway kinds: a check record with a sale.
  HttpClient vault =
      Soap("ProcessTransaction", El("TransactionType", "sale") + El("GatewayUserName", "merchant") +
                                     El("GatewayPassword", "pw") + El("PaymentType", "check") +
                                     El("Customer_Vault_Action", "add_customer") +
                                     El("CheckName", "Pat Smith") + El("CheckABA", "021000021") +
                                     El("CheckAccount", "000123456789") + El("SecCode", "WEB") +
                                     El("Amount", "9.99") + El("EngineCode", "OL"));
  reply = ReplyNode(Dom(vault));
  ASSERT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), "1")
      << reply.SelectSingleNode("STATUS_MSG").Text();
  // The reply answers in the vocabulary of the request: a Customer_Vault action brings
  // CUSTOMER_VAULT_ID and no VELT_ID element at all.
  EXPECT_FALSE(reply.SelectSingleNode("VELT_ID").present());
  const std::string cv = reply.SelectSingleNode("CUSTOMER_VAULT_ID").Text();
  // Account numbers are text, not numbers: the leading zeros have to survive.
  EXPECT_EQ(gateway_->FindStoredRecord(cv)->check_account, "000123456789");
  // A check sale is approved without an authorization code, so an empty code does not mean a
  // refusal.
  EXPECT_EQ(reply.SelectSingleNode("AUTH_CODE").Text(), "");

  // Updating a record that does not exist, or a check with a bad routing number, is refused.
  HttpClient bad_update =
      Soap("ProcessTransaction",
           El("Customer_Vault_ID", "999") + El("GatewayUserName", "merchant") +
               El("GatewayPassword", "pw") + El("Customer_Vault_Action", "update_customer"));
  EXPECT_EQ(ReplyNode(Dom(bad_update)).SelectSingleNode("STATUS_MSG").Text(),
            "Invalid Customer Vault Id");
  HttpClient bad_aba =
      Soap("ProcessTransaction", El("TransactionType", "sale") + El("GatewayUserName", "merchant") +
                                     El("GatewayPassword", "pw") + El("PaymentType", "check") +
                                     El("CheckABA", "021000022") + El("CheckAccount", "1") +
                                     El("Amount", "1"));
  // Routing numbers carry a checksum with the weights 3, 7 and 1 repeated. 021000021 sums to 14 +
  // 1 + 14 + 1 = 30, a multiple of ten; changing its last digit to 2 gives 31 and the refusal.
  EXPECT_EQ(ReplyNode(Dom(bad_aba)).SelectSingleNode("STATUS_MSG").Text(), "Invalid ABA number");
}

TEST_F(SimulatorTest, ScannedCheckImagesMustBeBase64) {
  // The length is given because the text holds a zero byte: four bytes up to and including it and
  // fifteen after make 19. Built without a length, the string would end after the first three
  // characters.
  const std::string tiff = platform::net::EncodeBase64(std::string("II*\0fake tiff bytes", 19));
  // The same image text serves as front and back, so a bad one spoils both; this test does not
  // tell which side was refused.
  auto fragment = [](const std::string& front) {
    return El("TransactionType", "sale") + El("GatewayUserName", "merchant") +
           El("GatewayPassword", "pw") + El("PaymentType", "check") +
           El("MICR", "T021000021T 123456789O 1001") + El("CheckFrontTIFF", front) +
           El("CheckBackTIFF", front) + El("CheckName", "Pat") + El("CheckABA", "021000021") +
           El("CheckAccount", "123456789") + El("Amount", "5") + El("EngineCode", "HLCB") +
           El("Billing_Code", "OL_KJSC");
  };
  EXPECT_EQ(ReplyNode(Dom(Soap("ProcessTransaction", fragment(tiff))))
                .SelectSingleNode("STATUS_CODE")
                .Text(),
            "1");
  // An asterisk is outside the base64 alphabet. The refusal is an ordinary reply with a message,
  // not a SOAP fault.
  EXPECT_EQ(ReplyNode(Dom(Soap("ProcessTransaction", fragment("not*base64"))))
                .SelectSingleNode("STATUS_MSG")
                .Text(),
            "Invalid check image");
}

// The code line of a scanned check holds digits and the declared symbols only.
TEST_F(SimulatorTest, ScannedCheckCodeLineHoldsOnlyTheDeclaredSymbols) {
  // Each a payment of its own (another amount), so that none is refused as a duplicate.
  int amount = 0;
  // Each call raises the captured counter before using it, so the four cases are sent with the
  // amounts 1, 2, 3 and 4. Capturing by value would not allow this.
  auto fragment = [&amount](const std::string& micr) {
    return El("TransactionType", "sale") + El("GatewayUserName", "merchant") +
           El("GatewayPassword", "pw") + El("PaymentType", "check") + El("MICR", micr) +
           "<MICRSymbolSet>TOAD ?</MICRSymbolSet>" + El("CheckName", "Pat") +
           El("CheckABA", "021000021") + El("CheckAccount", "123456789") +
           El("Amount", std::to_string(++amount)) + El("EngineCode", "HLCB") +
           El("Billing_Code", "OL_KJSC");
  };
  // An empty message stands for an accepted check. The declared set is T, O, A, D, a blank and a
  // question mark: U is not in it, and the lower-case o shows that case counts. The second case
  // adds an amount field closed in by the declared A.
  const struct {
    const char* micr;
    const char* message;
  } cases[] = {
      {"T021000021T 123456789O 1001", ""},
      {"T021000021T 123456789O 1001 A0000000500A", ""},
      {"T021000021T 123456789U 1001", "Invalid MICR: a character outside the declared symbol set"},
      {"T021000021T 123456789o 1001", "Invalid MICR: a character outside the declared symbol set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.micr);
    const auto reply = ReplyNode(Dom(Soap("ProcessTransaction", fragment(c.micr))));
    // Looks at the first character of the message: the terminating zero of an empty string means
    // approval, anything else an error.
    EXPECT_EQ(reply.SelectSingleNode("STATUS_CODE").Text(), *c.message ? "3" : "1");
    if (*c.message) {
      EXPECT_EQ(reply.SelectSingleNode("STATUS_MSG").Text(), c.message);
    }
  }
}

// An unsettled sale can be voided one time. The void becomes a further action on the same
// transaction instead of a transaction of its own.
TEST_F(SimulatorTest, VoidCancelsAnUnsettledTransactionOnce) {
  const std::string id = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "7"))))
                             .SelectSingleNode("TRANS_ID")
                             .Text();
  auto void_fragment = [](const std::string& trans) {
    return El("TransactionType", "void") + El("GatewayUserName", "merchant") +
           El("GatewayPassword", "pw") + El("TransactionID", trans) + El("EngineCode", "OL") +
           El("Billing_Code", "OL_KJ");
  };
  EXPECT_EQ(ReplyNode(Dom(Soap("ProcessTransaction", void_fragment(id))))
                .SelectSingleNode("STATUS_CODE")
                .Text(),
            "1");
  const auto t = gateway_->FindTransaction(id);
  EXPECT_EQ(t->condition, "canceled");
  EXPECT_EQ(t->actions.back().action_type, "void");
  // The second void of the same sale and the void of an id the gateway never issued are both
  // answered with status 3.
  for (const std::string& again : {id, std::string("123")}) {
    EXPECT_EQ(ReplyNode(Dom(Soap("ProcessTransaction", void_fragment(again))))
                  .SelectSingleNode("STATUS_CODE")
                  .Text(),
              "3")
        << again;
  }
}

// Checks the split between faults and replies: a request whose envelope or address is wrong gets
// HTTP 500 with a fault, whereas a bad value in a sound envelope gets HTTP 200 with status 3.
TEST_F(SimulatorTest, MalformedOrMisaddressedSoapGetsAFault) {
  // The action goes into the header and the operation into the body, so that a row can let them
  // disagree. The bare ampersand makes the body ill-formed XML, and the last row is well-formed
  // but has its operation outside the service namespace.
  struct Case {
    const char* name;
    std::string action;
    std::string body;
    std::string path;
  } cases[] = {
      {"bare ampersand in a value", "ProcessTransaction",
       Envelope("ProcessTransaction", gateway_->host(),
                El("GatewayUserName", "merchant") + El("Company", "Smith & Sons")),
       "/kelapi/rox.asmx"},
      {"unknown SOAPAction", "Refund",
       Envelope("Refund", gateway_->host(), El("GatewayUserName", "merchant")), "/kelapi/rox.asmx"},
      {"action and body disagree", "TransactionAPI",
       Envelope("ProcessTransaction", gateway_->host(), El("GatewayUserName", "merchant")),
       "/kelapi/rox.asmx"},
      {"credential check at the wrong endpoint", "CredentialCheck",
       Envelope("CredentialCheck", gateway_->host(), ""), "/kelapi/rox.asmx"},
      {"operation outside the service namespace", "ProcessTransaction",
       R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
       R"(<soap:Body><ProcessTransaction><objparameters/></ProcessTransaction></soap:Body></soap:Envelope>)",
       "/kelapi/rox.asmx"},
  };
  for (const Case& c : cases) {
    // Built by hand instead of through Soap, which would derive the header and the envelope from
    // one operation name and so could not send a mismatch.
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + c.path);
    http.SetRequestHeader("Content-Type", "text/xml");
    http.SetRequestHeader("SOAPAction", "https://" + gateway_->host() + "/kelapi/" + c.action);
    http.Send(c.body);
    EXPECT_EQ(http.Status(), 500) << c.name;
    const XmlDocument doc = Dom(http);
    EXPECT_TRUE(doc.SelectSingleNode("//Fault/faultstring").present()) << c.name;
    // A program that reads a fault by the fixed reply positions must find no status there, or it
    // could take the fault for an answer to its sale.
    EXPECT_EQ(ReplyNode(doc).SelectSingleNode("STATUS_CODE").Text(), "") << c.name;
  }
  EXPECT_TRUE(gateway_->Transactions().empty());
}

// 60,000 nested elements in a request overflowed the simulator's stack; 100,000 are refused
// and the simulator goes on serving. (A size cap may refuse the body first: any error status.)
TEST_F(SimulatorTest, DeeplyNestedRequestIsRefusedAndServingGoesOn) {
  std::string deep;  // deep, but within the count of nodes a request may hold
  // Ten thousand levels, opened here and closed by the next loop, so the document is well-formed
  // and depth is what can be held against it.
  for (int i = 0; i < 10'000; ++i) deep += "<a>";
  for (int i = 0; i < 10'000; ++i) deep += "</a>";
  HttpClient http = Soap("ProcessTransaction", El("GatewayUserName", "merchant") + deep);
  // A refusal for depth and one for size are both acceptable; when the answer is a fault, its text
  // must name the nesting.
  EXPECT_GE(http.Status(), 400);
  if (http.Status() == 500) {
    EXPECT_NE(Dom(http).SelectSingleNode("//Fault/faultstring").Text().find("nested too deeply"),
              std::string::npos);
  }
  // A sound sale on the same gateway shows that the deep request neither ended the server nor left
  // anything behind that blocks later ones.
  HttpClient sale = Soap("ProcessTransaction", SaleFragment(kCard, "25.00"));
  EXPECT_EQ(sale.Status(), 200);
  EXPECT_EQ(ReplyNode(Dom(sale)).SelectSingleNode("STATUS_CODE").Text(), "1");
}

// A request padded with empty elements (1.6 MB, within the size limit) is refused by its count
// of nodes before it is built, and a request of many distinct fields is read in one pass: the
// duplicate among 90,000 fields is found at its end.
TEST_F(SimulatorTest, RequestsOfManyNodesAreRefusedAndManyFieldsReadInOnePass) {
  std::string padding;
  // Each empty element is four characters long, so 400,000 of them make 1,600,000 bytes: small as
  // a body but far too many as nodes.
  for (int i = 0; i < 400'000; ++i) padding += "<p/>";
  HttpClient padded = Soap("ProcessTransaction", SaleFragment(kCard, "25.00") + padding);
  EXPECT_EQ(padded.Status(), 500);
  EXPECT_NE(Dom(padded).SelectSingleNode("//Fault/faultstring").Text().find("too many nodes"),
            std::string::npos);
  std::string fields;
  // The names f0 to f44999 are all distinct, and f7 is added once more at the very end. The repeat
  // can be noticed only after the whole list has been read, while 45,000 elements still stay
  // within the count of nodes allowed.
  for (int i = 0; i < 45'000; ++i) fields += "<f" + std::to_string(i) + "/>";
  HttpClient many = Soap("ProcessTransaction", SaleFragment(kCard, "25.00") + fields + "<f7/>");
  // The sale in front is valid by itself, so this message shows that the repeated field was the
  // reason. It comes in a normal reply, not in a fault.
  EXPECT_NE(ReplyNode(Dom(many)).SelectSingleNode("STATUS_MSG").Text().find("Duplicate field f7"),
            std::string::npos)
      << many.ResponseText().substr(0, 2000);
}

// The gateway reads names exactly as it defines them and refuses a field given twice or longer
// than it takes, on every endpoint.
TEST_F(SimulatorTest, NamesAreExactAndDuplicateOrOverlongFieldsAreRefused) {
  const std::string sale = SaleFragment(kCard, "25.00");
  // Replaces the first match in a fresh copy of the sale, so the rows do not affect one another.
  // The text to replace must occur in the sale: otherwise find gives npos and replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string f = sale;
    f.replace(f.find(from), from.size(), to);
    return f;
  };
  // Overlong values go one past the limit: 48 letters and "Pat" make 51, 36 zeros and "INV-7" make
  // 41. In the card number row the first replacement hits the opening tag; the closing tag, 11
  // characters long, is then replaced at its offset in the original sale, which still fits because
  // the new name has the same length.
  struct Case {
    const char* what;
    std::string fragment;
    const char* status_msg;  // nullptr: only "not approved"
  } cases[] = {
      {"user name element in the wrong case",
       with("GatewayUserName>merchant</GatewayUserName",
            "GatewayUsername>merchant</GatewayUsername"),
       "Authentication Failed"},
      {"card number element in the wrong case",
       with("CCNumber>", "CCnumber>").replace(sale.find("</CCNumber>"), 11, "</CCnumber>"),
       nullptr},
      {"amount twice", sale + El("Amount", "1.00"), "Duplicate field Amount"},
      {"first name of 51 characters",
       with("<FirstName>Pat", "<FirstName>" + std::string(48, 'P') + "Pat"),
       "Field FirstName is longer than 50 characters"},
      {"order id of 41 characters",
       with("<OrderID>INV-7", "<OrderID>" + std::string(36, '0') + "INV-7"),
       "Field OrderID is longer than 40 characters"},
  };
  for (const Case& c : cases) {
    HttpClient http = Soap("ProcessTransaction", c.fragment);
    // These are refusals within the reply, not faults, so the HTTP status stays 200 and the reply
    // can be read by position.
    ASSERT_EQ(http.Status(), 200) << c.what;
    const XmlNode reply = ReplyNode(Dom(http));
    EXPECT_NE(reply.SelectSingleNode("STATUS_CODE").Text(), "1") << c.what;
    if (c.status_msg != nullptr) {
      EXPECT_EQ(reply.SelectSingleNode("STATUS_MSG").Text(), c.status_msg) << c.what;
    }
  }
  // A name of exactly the limit is taken.
  HttpClient at_limit = Soap("ProcessTransaction",
                             with("<FirstName>Pat", "<FirstName>" + std::string(47, 'P') + "Pat"));
  // 47 letters and "Pat" make exactly 50. No row before this was approved, so the sale does not
  // meet an earlier approval of the same order.
  EXPECT_EQ(ReplyNode(Dom(at_limit)).SelectSingleNode("STATUS_CODE").Text(), "1");

  // Form post, query and credential check.
  auto form = Pairs(Form("/api/transact.php",
                         "username=merchant&password=pw&type=sale&ccnumber=4111111111111111&"
                         "ccexp=1230&amount=1.00&amount=2.00")
                        .ResponseText());
  EXPECT_EQ(form["response"], "3");
  // The form field is called amount, yet the message says Amount: the form endpoint reports the
  // field under the name the SOAP request uses.
  EXPECT_EQ(form["responsetext"], "Duplicate field Amount");
  auto miscased = Pairs(Form("/api/transact.php",
                             "Username=merchant&password=pw&type=sale&ccnumber=4111111111111111&"
                             "ccexp=1230&amount=1.00")
                            .ResponseText());
  // Username with a capital is not taken for username, so the request counts as one without a
  // valid sign-in.
  EXPECT_EQ(miscased["response"], "3");
  const std::string query =
      Form("/api/query.php", "username=merchant&password=pw&username=merchant").ResponseText();
  EXPECT_NE(query.find("<error_response>Duplicate field username</error_response>"),
            std::string::npos)
      << query;
  // The credential check's elements stand right under the operation element.
  auto check = [&](const std::string& children) {
    // Sends a credential check and returns just the HTTP status, which is enough to tell an answer
    // (200) from a fault (500).
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + "/kelapi/GatewayUtilities.asmx");
    http.SetRequestHeader("Content-Type", "text/xml");
    http.SetRequestHeader("SOAPAction", "https://" + gateway_->host() + "/kelapi/CredentialCheck");
    std::string body = Envelope("CredentialCheck", gateway_->host(), children);
    // Envelope wraps the children in objparameters, which this operation does not use. The opening
    // tag is 15 characters long and the closing one 16; cutting both leaves the children directly
    // under the operation element.
    body.erase(body.find("<objparameters>"), 15);
    body.erase(body.find("</objparameters>"), 16);
    http.Send(body);
    return http.Status();
  };
  const std::string creds = El("GatewayUsername", "merchant") + El("GatewayPassword", "pw") +
                            El("APIKey", "KEY-1") + El("AccountNumber", "ACCT-9");
  EXPECT_EQ(check(creds), 200);
  EXPECT_EQ(check(creds + El("GatewayPassword", "pw")), 500);
}

// Request bodies are bounded and taken as they are: an oversized one is refused with 413, a
// compressed one with 415, and neither reaches the books.
TEST(SimulatorLimitsTest, OversizedAndEncodedBodiesAreRefused) {
  // Uses a gateway of its own, because the size limit is a start-up option and not a rule that
  // could be changed on the fixture's gateway.
  Options options;
  options.max_request_bytes = 64 * 1024;
  GatewaySimulator gateway(options);
  HttpOptions http_options;
  http_options.ca_file = gateway.ca_file().string();
  auto post = [&](const std::string& body, const char* encoding) {
    HttpClient http(MakeCurlTransport(http_options));
    http.Open("POST", gateway.BaseUrl() + "/api/transact.php");
    http.SetRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    // Without an encoding the header is left out entirely, which differs from sending "identity".
    if (encoding != nullptr) http.SetRequestHeader("Content-Encoding", encoding);
    http.Send(body);
    return http.Status();
  };
  const std::string sale =
      "username=m&password=p&type=sale&ccnumber=4111111111111111&ccexp=1230&"
      "amount=1.00&orderdescription=";
  // The filler alone is 65,536 bytes, exactly the limit, so the fields in front of it push the
  // body over.
  EXPECT_EQ(post(sale + std::string(64 * 1024, 'x'), nullptr), 413);
  // The body is plain text all the same: the header alone leads to the refusal, before any attempt
  // to unpack.
  EXPECT_EQ(post(sale + "x", "gzip"), 415);
  EXPECT_EQ(post(sale + "x", "deflate"), 415);
  EXPECT_TRUE(gateway.Transactions().empty());
  // The identity encoding means unchanged bytes and is accepted. No accounts were set on this
  // gateway, and m with p still gets its sale onto the books.
  EXPECT_EQ(post(sale + "x", "identity"), 200);
  EXPECT_EQ(gateway.Transactions().size(), 1u);
}

// Connections that never send a byte hold nothing for long: those over the limit are closed at
// once, the others at the idle time-out, and a client that comes afterwards is served at once.
TEST(SimulatorLimitsTest, IdleConnectionsDoNotStarveTheGateway) {
  using platform::win::testing::kHangGuard;
  // Twelve connections that send nothing, each once the gateway has taken the one before, so
  // that they stay within the listening queue the server keeps.
  const auto open_idle = [](const GatewaySimulator& gateway) {
    std::vector<int> idle;
    // Counts from what the gateway had already taken, so the waits below are about the connections
    // opened here.
    const std::size_t taken_before = gateway.connections_taken();
    for (std::size_t i = 0; i < 12; ++i) {
      // Before opening connection i the gateway must have taken i of them: the first passes at
      // once, the twelfth waits for eleven. After the loop the last one may still be waiting to be
      // taken.
      EXPECT_TRUE(platform::win::testing::WaitFor(
          [&] { return gateway.connections_taken() >= taken_before + i; }));
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_GE(fd, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(gateway.port()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      idle.push_back(fd);
    }
    return idle;
  };
  // Whether the gateway closed the connection (the peer sends nothing, so any readable state
  // is the end of the stream); the wait only catches a gateway that never does.
  const auto closed = [](int fd) {
    // Waits until the socket is readable, at most for the hang guard; a time-out makes poll return
    // 0, which counts as not closed.
    pollfd p{fd, POLLIN, 0};
    const int guard_ms = static_cast<int>(std::chrono::milliseconds(kHangGuard).count());
    if (::poll(&p, 1, guard_ms) != 1) return false;
    char byte;
    // An orderly close reads as 0 and a reset as -1, and both mean that the gateway let go. The
    // flag keeps the read from blocking.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
  };
  Options options;
  // Twelve connections against a limit of four: at least eight have to go, and the last two opened
  // are surely among those over the limit.
  options.max_connections = 4;
  {
    // An idle time-out past the hang guard: only the limit can close a connection here.
    options.idle_timeout = 2 * std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard);
    GatewaySimulator gateway(options);
    // The inner block ends this gateway before the second one starts. The sockets are plain
    // descriptors, so the test closes them itself in both halves.
    const std::vector<int> idle = open_idle(gateway);
    EXPECT_TRUE(closed(idle.back()));
    EXPECT_TRUE(closed(idle[idle.size() - 2]));
    for (int fd : idle) ::close(fd);
  }
  // Every one is closed once the idle time-out has passed, and a client is served then.
  options.idle_timeout = 300ms;
  GatewaySimulator gateway(options);
  const std::vector<int> idle = open_idle(gateway);
  // Here every one of the twelve must end, whether by the limit or by the 300 ms idle time-out;
  // this loop does not care which.
  for (int fd : idle) EXPECT_TRUE(closed(fd));
  HttpOptions http_options;
  http_options.ca_file = gateway.ca_file().string();
  http_options.total_timeout = kHangGuard;
  HttpClient http(MakeCurlTransport(http_options));
  http.Open("POST", gateway.BaseUrl() + "/api/query.php");
  http.SetRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  http.Send("username=m&password=p&report_type=mdf");
  // The reply shows that the places held by the silent connections are free again, since this
  // client connects after they have been closed.
  EXPECT_EQ(http.Status(), 200);
  for (int fd : idle) ::close(fd);
}

// The record keeps the latest requests only, with card numbers, passwords and keys masked, and a
// reader can take only what is new since it last looked.
TEST(SimulatorLimitsTest, RecordIsBoundedMaskedAndReadBySequence) {
  // Five requests against room for three: the record then holds the sequence numbers 3, 4 and 5.
  // Numbers count on from 1 and are not reused when older entries drop out.
  Options options;
  options.max_recorded_requests = 3;
  GatewaySimulator gateway(options);
  HttpOptions http_options;
  http_options.ca_file = gateway.ca_file().string();
  for (int i = 0; i < 5; ++i) {
    HttpClient http(MakeCurlTransport(http_options));
    http.Open("POST", gateway.BaseUrl() + "/kelapi/rox.asmx");
    http.SetRequestHeader("Content-Type", "text/xml");
    http.SetRequestHeader("SOAPAction", "https://" + gateway.host() + "/kelapi/ProcessTransaction");
    http.Send(Envelope("ProcessTransaction", gateway.host(),
                       SaleFragment(kCard, std::to_string(i + 1) + ".00", "m", "s3cret") +
                           El("Track2", ";4111111111111111=3012?")));
  }
  const auto kept = gateway.Requests();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().sequence, 3u);
  EXPECT_EQ(kept.back().sequence, 5u);
  // The bound is exclusive: after 4 comes the fifth request alone, and after 5 nothing. A reader
  // passes the last number it has seen.
  const auto fresh = gateway.RequestsAfter(4);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].sequence, 5u);
  EXPECT_TRUE(gateway.RequestsAfter(5).empty());
  for (const auto& r : kept) {
    // The card number was sent twice, as CCNumber and inside Track2, so this search covers the
    // track data as well.
    EXPECT_EQ(r.body.find(kCard), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<CCNumber>xxxxxxxxxxxx1111</CCNumber>"), std::string::npos) << r.body;
    // Eight asterisks replace a CVV of three digits, so the mask does not tell the length. Card
    // numbers are treated differently and keep their last four digits.
    EXPECT_NE(r.body.find("<CVV>********</CVV>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<Amount>"), std::string::npos);  // the rest stays as sent
  }
  // Form bodies too, and an unterminated secret element keeps nothing after its name.
  EXPECT_EQ(MaskedForRecord("/api/transact.php",
                            "username=m&password=p%26w&ccnumber=4111111111111111&amount=1"),
            "username=m&password=********&ccnumber=xxxxxxxxxxxx1111&amount=1");
  // With no closing tag it is unknown where the secret ends, so everything after the opening tag
  // is dropped.
  EXPECT_EQ(MaskedForRecord("/kelapi/rox.asmx", "<a><GatewayPassword>secret"),
            "<a><GatewayPassword>");
}

TEST_F(SimulatorTest, FormPostRoundTrip) {
  // The track value is percent-encoded because it holds characters with a meaning in form data,
  // among them a percent sign, which travels as %25.
  const std::string body =
      "username=merchant&password=pw&type=sale&payment=creditcard&ccnumber=4111111111111111&"
      "ccexp=1230&cvv=999&amount=12.34&orderid=SR-1&firstname=Pat&zip=02110&"
      "track_1=%25B4111111111111111%5EPAT%5E3012%3F&software_token_kj=token-1";
  HttpClient http = Form("/api/transact.php", body);
  ASSERT_EQ(http.Status(), 200);
  // Reading through the index operator adds a missing key with empty text, so an absent field
  // shows up as a failed comparison instead of an exception.
  auto reply = Pairs(http.ResponseText());
  EXPECT_EQ(reply["response"], "1") << http.ResponseText();
  EXPECT_EQ(reply["responsetext"], "APPROVED");
  EXPECT_EQ(reply["avsresponse"], "Y");
  EXPECT_EQ(reply["cvvresponse"], "M");
  EXPECT_EQ(reply["orderid"], "SR-1");
  EXPECT_EQ(reply["authcode"].size(), 6u);
  EXPECT_EQ(gateway_->FindTransaction(reply["transactionid"])->actions.at(0).amount, "12.34");
  EXPECT_EQ(gateway_->Requests().back().operation, "transact");

  auto declined = Pairs(Form("/api/transact.php",
                             "username=merchant&password=pw&type=sale&"
                             "ccnumber=4111111111111111&ccexp=0120&amount=1")
                            .ResponseText());
  // The expiry 0120 lies before the set date of March 2026, so the form endpoint declines the sale
  // just as the SOAP one does, here with response 2.
  EXPECT_EQ(declined["response"], "2");
  auto refused =
      Pairs(Form("/api/transact.php", "username=merchant&password=bad&type=sale").ResponseText());
  EXPECT_EQ(refused["response"], "3");
  EXPECT_EQ(refused["responsetext"], "Authentication Failed");
}

// Places three sales around a day boundary, then checks which of them each date range brings back
// and how a later action moves one into another range.
TEST_F(SimulatorTest, QueryReturnsTransactionsByTheDateRules) {
  // One second before midnight; the next sale falls on midnight itself. Together they show that a
  // range takes in both its first and its last second.
  gateway_->SetTime(CivilTime{2026, 3, 4, 23, 59, 59});
  const std::string early = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "1"))))
                                .SelectSingleNode("TRANS_ID")
                                .Text();
  gateway_->SetTime(CivilTime{2026, 3, 5, 0, 0, 0});
  const std::string on_day = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "2"))))
                                 .SelectSingleNode("TRANS_ID")
                                 .Text();
  gateway_->SetTime(CivilTime{2026, 3, 6, 8, 0, 0});
  const std::string late = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "3"))))
                               .SelectSingleNode("TRANS_ID")
                               .Text();

  // The dates argument is joined directly to the next field, so it must end with an ampersand. The
  // ids come back in document order with a blank after each, so the comparisons below check the
  // order as well.
  auto ids = [&](const std::string& dates) {
    const std::string text =
        Form("/api/query.php", "username=merchant&password=pw&" + dates + "software_token_kj=t")
            .ResponseText();
    XmlDocument doc;
    EXPECT_TRUE(doc.LoadXml(text)) << text;
    std::string out;
    for (const XmlNode& n : doc.DocumentElement().SelectNodes("transaction/transaction_id")) {
      out += n.Text() + " ";
    }
    return out;
  };
  // The start stamp of a date typed without a time ends in 000000; the end stamp in 235959.
  EXPECT_EQ(ids("start_date=20260305000000&"), on_day + " " + late + " ");
  EXPECT_EQ(ids("start_date=20260305000000&end_date=20260305235959&"), on_day + " ");
  EXPECT_EQ(ids("start_date=20260304000000&end_date=20260304235959&"), early + " ");
  EXPECT_EQ(ids("start_date=20260307000000&"), "");

  // A later action brings its transaction into a later range, with all its actions.
  gateway_->SetTime(CivilTime{2026, 3, 7, 9, 0, 0});
  // The reply is not looked at; the queries that follow show whether the void was booked, at 9:00
  // on the 7th.
  Soap("ProcessTransaction", El("TransactionType", "void") + El("GatewayUserName", "merchant") +
                                 El("GatewayPassword", "pw") + El("TransactionID", early));
  EXPECT_EQ(ids("start_date=20260307000000&"), early + " ");
  const std::string text =
      Form("/api/query.php",
           "username=merchant&password=pw&start_date=20260307000000&software_token_kj=t")
          .ResponseText();
  // The sale of the 4th lies outside the range but is listed too: the void brings in the whole
  // transaction, not only the action that matched.
  EXPECT_NE(text.find("<action_type>sale</action_type>"), std::string::npos);
  EXPECT_NE(text.find("<action_type>void</action_type>"), std::string::npos);
  EXPECT_NE(text.find("<date>20260307090000</date>"), std::string::npos);
  EXPECT_NE(text.find("<cc_number>xxxxxxxxxxxx1111</cc_number>"), std::string::npos);
  EXPECT_EQ(text.find(kCard), std::string::npos);
  EXPECT_EQ(text.find("error_response"), std::string::npos);

  // A date as typed in a form, an end that is no date and a wrong password. Each must give an
  // error response, so that a caller cannot mistake a refused query for an empty result.
  for (const std::string& bad :
       {std::string("username=merchant&password=pw&start_date=3/5/2026"),
        std::string("username=merchant&password=pw&start_date=20260305000000&end_date=x"),
        std::string("username=merchant&password=wrong&start_date=20260305000000")}) {
    EXPECT_NE(Form("/api/query.php", bad).ResponseText().find("<error_response>"),
              std::string::npos)
        << bad;
  }
}

TEST_F(SimulatorTest, CredentialChecksAnswerByTheAccounts) {
  // The report query: an error response only for bad credentials.
  EXPECT_EQ(Form("/api/query.php", "username=merchant&password=pw&report_type=mdf")
                .ResponseText()
                .find("error_response"),
            std::string::npos);
  // The encoded ampersand decodes to a password of p&w, which is not the merchant's.
  EXPECT_NE(Form("/api/query.php", "username=merchant&password=p%26w&report_type=mdf")
                .ResponseText()
                .find("error_response"),
            std::string::npos);

  // The SOAP CredentialCheck with either element vocabulary.
  auto check = [&](const std::string& children) {
    // Writes the envelope out in full, with the children right under the operation element, and
    // returns the text of the result. A fault or any other shape gives empty text, which matches
    // neither "true" nor "false".
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + "/kelapi/GatewayUtilities.asmx");
    http.SetRequestHeader("Content-Type", "text/xml");
    http.SetRequestHeader("Connection", "close");
    http.SetRequestHeader("SOAPAction", "https://" + gateway_->host() + "/kelapi/CredentialCheck");
    http.Send(R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope )"
              R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
              R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
              R"(xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)"
              "<CredentialCheck xmlns=\"https://" +
              gateway_->host() + "/kelapi/\">" + children +
              "</CredentialCheck></soap:Body></soap:Envelope>");
    return Dom(http).SelectSingleNode("//CredentialCheckResponse/CredentialCheckResult").Text();
  };
  // The elements are sent in another order than in the duplicate-field test, so they have to be
  // found by name, not by position.
  EXPECT_EQ(check(El("APIKey", "KEY-1") + El("GatewayUsername", "merchant") +
                  El("AccountNumber", "ACCT-9") + El("GatewayPassword", "pw")),
            "true");
  EXPECT_EQ(check(El("APIKey", "KEY-2") + El("GatewayUsername", "merchant") +
                  El("AccountNumber", "ACCT-9") + El("GatewayPassword", "pw")),
            "false");
  // The names with a leading v are taken as well, and an empty key and account number are not held
  // against the merchant; in the previous check a wrong key was.
  EXPECT_EQ(check(El("vAPIKey", "") + El("vGatewayUsername", "merchant") +
                  El("vAccountNumber", "") + El("vGatewayPassword", "pw")),
            "true");
  // Blanks are part of what was typed.
  EXPECT_EQ(check(El("vAPIKey", "") + El("vGatewayUsername", " merchant") +
                  El("vAccountNumber", "") + El("vGatewayPassword", "pw")),
            "false");
}

TEST_F(SimulatorTest, TransactionApiListsTheMerchantsTransactionsEscaped) {
  gateway_->SetTime(CivilTime{2026, 3, 4, 12, 0, 0});
  Soap("ProcessTransaction", SaleFragment(kCard, "1"));
  gateway_->SetTime(CivilTime{2026, 3, 5, 15, 30, 0});
  const std::string id = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "2.50"))))
                             .SelectSingleNode("TRANS_ID")
                             .Text();
  // These elements follow their own spelling: GatewayUsername with a small n, where the sale uses
  // GatewayUserName. Since names are matched exactly, one cannot stand in for the other. The
  // blanks between some elements must be ignored.
  auto fragment = [](const std::string& key, const std::string& start) {
    return "<GatewayUsername>merchant</GatewayUsername><GatewayPassword>pw</GatewayPassword>"
           "<AccountNumber>ACCT-9</AccountNumber> <TransactionAPIKey>" +
           key + "</TransactionAPIKey> <StartDate>" + start + "</StartDate>";
  };
  // The start date is written as month, day and year, so the sale of the 4th is left out and that
  // of the 5th remains.
  HttpClient http = Soap("TransactionAPI", fragment("KEY-1", "3/5/2026"));
  ASSERT_EQ(http.Status(), 200) << http.ResponseText();
  // On the wire the list is escaped text inside the result element.
  EXPECT_NE(
      http.ResponseText().find("<TransactionAPIResult>&lt;transactions&gt;&lt;transaction&gt;"),
      std::string::npos)
      << http.ResponseText();
  // Reading the text undoes one layer of escaping and yields a second XML document, which has to
  // be parsed on its own.
  const std::string list =
      Dom(http).SelectSingleNode("//TransactionAPIResponse/TransactionAPIResult").Text();
  XmlDocument inner;
  ASSERT_TRUE(inner.LoadXml(list)) << list;
  const auto ids = inner.DocumentElement().SelectNodes("transaction/id");
  ASSERT_EQ(ids.size(), 1u) << list;
  EXPECT_EQ(ids[0].Text(), id);
  const XmlNode t = inner.DocumentElement().SelectSingleNode("transaction");
  EXPECT_EQ(t.SelectSingleNode("transactiontype").Text(), "sale");
  EXPECT_EQ(t.SelectSingleNode("amount").Text(), "2.50");
  EXPECT_EQ(t.SelectSingleNode("transactiondate").Text(), "03/05/2026 15:30:00");
  EXPECT_EQ(t.SelectSingleNode("responsestatuscode").Text(), "1");
  EXPECT_EQ(t.SelectSingleNode("ccnumber").Text(), "xxxxxxxxxxxx1111");
  // The ampersand is escaped twice on the wire, once for the inner document and once for the reply
  // around it; the two parses take off one layer each.
  EXPECT_EQ(t.SelectSingleNode("orderdescription").Text(), "Invoice 7 R&D");

  // Refusals of this operation arrive as text in the same result element with "ERROR: " in front,
  // not as a fault, so a reader must look at the text before parsing it as a list.
  EXPECT_EQ(Dom(Soap("TransactionAPI", fragment("KEY-2", "3/5/2026")))
                .SelectSingleNode("//TransactionAPIResult")
                .Text(),
            "ERROR: Authentication Failed");
  EXPECT_EQ(Dom(Soap("TransactionAPI", fragment("KEY-1", "soon")))
                .SelectSingleNode("//TransactionAPIResult")
                .Text(),
            "ERROR: Invalid StartDate");
}

TEST_F(SimulatorTest, CardDataFetchRoundTrip) {
  const std::string card_id = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "3"))))
                                  .SelectSingleNode("TRANS_ID")
                                  .Text();
  // The extra text is joined in before the last field and must be empty or end with an ampersand.
  auto fetch = [&](const std::string& extra) {
    return Pairs(Form("/api/fetch_full.php", "username=merchant&password=pw&transaction_id=" +
                                                 card_id + "&" + extra + "software_token_kj=t")
                     .ResponseText());
  };
  auto reply = fetch("");
  EXPECT_EQ(reply["response"], "1");
  EXPECT_EQ(reply["cc_number"], kCard);
  EXPECT_EQ(reply["cc_exp"], "1230");

  Rules rules = gateway_->rules();
  rules.card_fetch_key = "Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2Uv";
  gateway_->SetRules(rules);
  // Once a key is set in the rules, a request without it gets no card number. Counting the key
  // instead of indexing it tells an absent field from an empty one.
  EXPECT_EQ(fetch("").count("cc_number"), 0u);
  EXPECT_EQ(fetch("key=wrong&")["response"], "3");
  EXPECT_EQ(fetch("key=Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0Qr1St2Uv&")["cc_number"], kCard);

  const auto unknown =
      Pairs(Form("/api/fetch_full.php", "username=merchant&password=pw&transaction_id=1&key=" +
                                            rules.card_fetch_key + "&software_token_kj=t")
                .ResponseText());
  // The credentials and the key are right here, so the unknown transaction id is what leads to the
  // error.
  EXPECT_EQ(unknown.at("response"), "3");
  EXPECT_EQ(unknown.count("cc_number"), 0u);
}

// A canned reply is sent in place of the normal answer: the request is still recorded, but the
// sale is not carried out.
TEST_F(SimulatorTest, CannedReplyStandsInForEveryEndpoint) {
  Rules rules = gateway_->rules();
  rules.canned_reply =
      CannedReply{503, "text/html", "<html><body>Service Unavailable</body></html>"};
  gateway_->SetRules(rules);
  HttpClient http = Soap("ProcessTransaction", SaleFragment(kCard, "1"));
  EXPECT_EQ(http.Status(), 503);
  // A reply of type text/html is not offered as XML, so the document built from it stays empty and
  // the positional reading gives empty text.
  EXPECT_EQ(http.ResponseXml(), "");
  EXPECT_EQ(ReplyNode(Dom(http)).SelectSingleNode("STATUS_CODE").Text(), "");
  EXPECT_TRUE(gateway_->Transactions().empty());
  EXPECT_EQ(gateway_->Requests().size(), 1u);
}

// curl and xmllint, independent of our client and DOM, get the same answers.
TEST_F(SimulatorTest, CurlAsAnIndependentClientGetsTheSameAnswers) {
  // The same order is sent once by curl and once by the test's client; with the duplicate window
  // in force the second would be refused.
  AllowRepeatedOrders();
  // The gateway keeps its server certificate in the same directory as its authority file. The
  // scratch files of this test go there too.
  const std::string dir = fs::path(gateway_->ca_file()).parent_path().string();
  EXPECT_NE(Shell("openssl verify -CAfile " + gateway_->ca_file().string() + " " + dir +
                  "/server.pem 2>&1")
                .find(": OK"),
            std::string::npos);

  const std::string curl =
      "curl -sS --max-time " + kCurlGuard + " --cacert " + gateway_->ca_file().string() + " ";
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // curl reads it. Sending the body from a file also avoids shell quoting: the apostrophe in
    // O'Neil would end a single-quoted argument.
    std::ofstream(dir + "/envelope.xml")
        << Envelope("ProcessTransaction", gateway_->host(), SaleFragment(kCard, "19.99"));
  }
  const std::string soap_reply =
      Shell(curl + "-H 'Content-Type: text/xml' -H 'Connection: close' -H 'SOAPAction: https://" +
            gateway_->host() + "/kelapi/ProcessTransaction' --data-binary @" + dir +
            "/envelope.xml " + gateway_->BaseUrl() + "/kelapi/rox.asmx");
  { std::ofstream(dir + "/reply.xml") << soap_reply; }
  // Matches by local name and so ignores the namespaces of the reply. The first match in the
  // document counts, and a missing element gives empty text.
  auto xpath = [&](const std::string& name) {
    return Trimmed("xmllint --xpath \"string(//*[local-name()='" + name + "'])\" " + dir +
                   "/reply.xml 2>/dev/null");
  };
  EXPECT_EQ(xpath("STATUS_CODE"), "1") << soap_reply;
  const std::string curl_id = xpath("TRANS_ID");
  EXPECT_EQ(curl_id, "4000000001");
  // Our client reads the same reply shape for the same request.
  const XmlNode ours = ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, "19.99"))));
  EXPECT_EQ(ours.SelectSingleNode("STATUS_CODE").Text(), xpath("STATUS_CODE"));
  EXPECT_EQ(ours.SelectSingleNode("AVS_MSG").Text(), xpath("AVS_MSG"));
  EXPECT_EQ(ours.SelectSingleNode("CVV2_MSG").Text(), xpath("CVV2_MSG"));
  // The first 30 characters run from "response=1" to "APPROV" and so end before the authorization
  // code and the transaction id, which belong to each sale.
  EXPECT_EQ(ours.SelectSingleNode("FULLRESPONSE").Text().substr(0, 30),
            xpath("FULLRESPONSE").substr(0, 30));

  // Form post, query and card fetch: the same bodies through curl and through our client give
  // the same texts (the query and fetch replies do not change between the two calls).
  const std::string form =
      "username=merchant&password=pw&type=sale&ccnumber=4111111111111111&"
      "ccexp=1230&amount=5.00&zip=02110";
  // The single quotes keep the shell from taking each ampersand as the end of a command. curl
  // sends such data with the form content type unless told otherwise, which is what this endpoint
  // expects.
  const auto curl_form = Pairs(
      Shell(curl + "--data-binary '" + form + "' " + gateway_->BaseUrl() + "/api/transact.php"));
  EXPECT_EQ(curl_form.at("response"), "1");
  EXPECT_EQ(curl_form.at("avsresponse"), "Y");

  const std::string query = "username=merchant&password=pw&start_date=20260305000000";
  const std::string curl_query =
      Shell(curl + "--data-binary '" + query + "' " + gateway_->BaseUrl() + "/api/query.php");
  EXPECT_EQ(curl_query, Form("/api/query.php", query).ResponseText());
  { std::ofstream(dir + "/query.xml") << curl_query; }
  // Three sales are on the books by now: the SOAP sale by curl, the same one by the test's client,
  // and the form sale by curl.
  EXPECT_EQ(Trimmed("xmllint --xpath 'count(//transaction)' " + dir + "/query.xml"), "3");

  const std::string fetch = "username=merchant&password=pw&transaction_id=" + curl_id;
  const std::string curl_fetch =
      Shell(curl + "--data-binary '" + fetch + "' " + gateway_->BaseUrl() + "/api/fetch_full.php");
  EXPECT_EQ(curl_fetch, Form("/api/fetch_full.php", fetch).ResponseText());
  EXPECT_EQ(Pairs(curl_fetch).at("cc_number"), kCard);

  // curl refuses the server without our authority, as our client does.
  EXPECT_NE(std::system(("curl -s --max-time 10 -o /dev/null " + gateway_->BaseUrl() +
                         "/api/query.php 2>/dev/null")
                            .c_str()),
            0);
}

// The gateway refuses what the real one refuses before it reads a value.
TEST_F(SimulatorTest, MarkupMediaTypesAndOtherHostsAreRefused) {
  const std::string other = "gateway.elsewhere.test";
  // Content type, SOAPAction host and namespace host are set apart, so each refused row breaks one
  // thing alone. Refusals for the media type give 415, those for the envelope or its addressing
  // give 500.
  struct Case {
    const char* name;
    std::string content_type;
    std::string action_host;
    std::string namespace_host;
    std::string fragment;
    int status;
  } cases[] = {
      {"child markup in a value", "text/xml", gateway_->host(), gateway_->host(),
       El("GatewayUserName", "merchant") + El("Company", "<b>Bold</b>"), 500},
      {"form type on the SOAP endpoint", "application/x-www-form-urlencoded", gateway_->host(),
       gateway_->host(), SaleFragment(kCard, "1.00"), 415},
      {"no type", "", gateway_->host(), gateway_->host(), SaleFragment(kCard, "1.00"), 415},
      {"SOAPAction naming another host", "text/xml", other, gateway_->host(),
       SaleFragment(kCard, "1.00"), 500},
      {"namespace naming another host", "text/xml", gateway_->host(), other,
       SaleFragment(kCard, "1.00"), 500},
      {"type with a charset", "text/xml; charset=utf-8", gateway_->host(), gateway_->host(),
       SaleFragment(kCard, "1.00"), 200},
  };
  for (const Case& c : cases) {
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + "/kelapi/rox.asmx", false);
    // For an empty type the header is not set at all, which covers a request that does not say
    // what it carries.
    if (!c.content_type.empty()) http.SetRequestHeader("Content-Type", c.content_type);
    http.SetRequestHeader("SOAPAction", "https://" + c.action_host + "/kelapi/ProcessTransaction");
    http.Send(Envelope("ProcessTransaction", c.namespace_host, c.fragment));
    EXPECT_EQ(http.Status(), c.status) << c.name;
  }
  // Just the row with the charset was accepted, so exactly one sale may be on the books.
  EXPECT_EQ(gateway_->Transactions().size(), 1u);

  HttpClient form = Client();
  form.Open("POST", gateway_->BaseUrl() + "/api/query.php", false);
  form.SetRequestHeader("Content-Type", "text/xml");
  form.Send("username=merchant&password=pw&start_date=20260101000000");
  EXPECT_EQ(form.Status(), 415);
}

// Faults are set per endpoint and count down.
TEST_F(SimulatorTest, EndpointFaultsSpoilOnlyTheirEndpoint) {
  Rules rules = gateway_->rules();
  // Faults are keyed by operation name. The parser returns that name together with the fault, and
  // the second part is taken here because the key is already written out. This one is limited to a
  // single use; the others carry no count.
  rules.faults["ProcessTransaction"] =
      ParseFaultSpec("ProcessTransaction:times=1,error=Try later").second;
  rules.faults["fetch_full"] = ParseFaultSpec("fetch_full:status=503").second;
  rules.faults["transact"] = ParseFaultSpec("transact:error=Gateway busy").second;
  rules.faults["query"] = ParseFaultSpec("query:truncate").second;
  gateway_->SetRules(rules);

  HttpClient first = Soap("ProcessTransaction", SaleFragment(kCard, "5.00"));
  EXPECT_EQ(first.Status(), 200);
  // An error fault looks like an ordinary refusal: HTTP 200, status 3 and the given message, with
  // nothing booked.
  EXPECT_EQ(ReplyNode(Dom(first)).SelectSingleNode("STATUS_CODE").Text(), "3");
  EXPECT_EQ(ReplyNode(Dom(first)).SelectSingleNode("STATUS_MSG").Text(), "Try later");
  EXPECT_TRUE(gateway_->Transactions().empty());
  HttpClient second = Soap("ProcessTransaction", SaleFragment(kCard, "5.00"));
  // The single use is spent, so the identical request now goes through. The first one left no
  // trace that could make it a duplicate.
  EXPECT_EQ(ReplyNode(Dom(second)).SelectSingleNode("STATUS_CODE").Text(), "1");

  HttpClient fetch = Form("/api/fetch_full.php", "username=merchant&password=pw&transaction_id=1");
  EXPECT_EQ(fetch.Status(), 503);
  HttpClient post = Form("/api/transact.php", "username=merchant&password=pw&type=sale");
  EXPECT_EQ(Pairs(post.ResponseText())["responsetext"], "Gateway busy");
  EXPECT_EQ(Pairs(post.ResponseText())["response"], "3");
  // A truncated reply is reported by the client as an exception, not as a shorter text, so a
  // caller cannot take half an answer for a whole one.
  EXPECT_THROW(Form("/api/query.php", "username=merchant&password=pw&start_date=20260101000000"),
               platform::net::NetError);
  // The TransactionAPI endpoint was not touched.
  HttpClient list =
      Soap("TransactionAPI", El("GatewayUsername", "merchant") + El("GatewayPassword", "pw") +
                                 El("AccountNumber", "ACCT-9") + El("TransactionAPIKey", "KEY-1") +
                                 El("StartDate", "3/5/2026"));
  EXPECT_NE(ReplyNode(Dom(list)).Text().find("<transactions>"), std::string::npos);
}

// A reply broken off half-way: cut, the connection closes at once; stalled, the first half
// comes and then nothing until the client gives up (the simulator would hold it for minutes).
TEST_F(SimulatorTest, AReplyCutOrStalledHalfWayGivesTheFirstHalf) {
  // Four sales with different amounts give the list some length, so that half of the reply holds
  // real content.
  for (const char* amount : {"10.00", "11.00", "12.00", "13.00"}) {
    ASSERT_EQ(ReplyNode(Dom(Soap("ProcessTransaction", SaleFragment(kCard, amount))))
                  .SelectSingleNode("STATUS_CODE")
                  .Text(),
              "1");
  }
  const std::string fragment = El("GatewayUsername", "merchant") + El("GatewayPassword", "pw") +
                               El("AccountNumber", "ACCT-9") + El("TransactionAPIKey", "KEY-1") +
                               El("StartDate", "3/5/2026");
  // Taken before any fault is set, as the yardstick for the halves below. Comparing with it
  // requires that the same list request gives the same bytes each time.
  const std::string whole = Soap("TransactionAPI", fragment).ResponseText();
  ASSERT_NE(whole.find("&lt;transaction&gt;"), std::string::npos) << whole;

  // Gathers the pieces as they arrive, so what came before the failure can still be inspected
  // after the exception. The head of the reply is ignored.
  class Collect final : public platform::net::StreamConsumer {
   public:
    void Head(const platform::net::HttpResponse&) override {}
    void Piece(std::string_view piece) override { text.append(piece); }
    std::string text;
  };
  struct Case {
    const char* fault;
    int number;  // libcurl's: the transfer closed early, or timed out
  };
  for (const Case& c : {Case{"TransactionAPI:truncate", 18}, Case{"TransactionAPI:stall", 28}}) {
    SCOPED_TRACE(c.fault);
    Rules rules = gateway_->rules();
    rules.faults.clear();
    const auto [operation, fault] = ParseFaultSpec(c.fault);
    rules.faults[operation] = fault;
    gateway_->SetRules(rules);
    HttpClient http = Client();
    http.Open("POST", gateway_->BaseUrl() + "/kelapi/rox.asmx", false);
    http.SetRequestHeader("Content-Type", "text/xml");
    http.SetRequestHeader("SOAPAction", "https://" + gateway_->host() + "/kelapi/TransactionAPI");
    platform::net::StreamLimits limits;
    // Bounds the stalled case: the client gives up after five seconds without data, and that
    // time-out is the error expected there.
    limits.stall_timeout = std::chrono::seconds(5);
    Collect got;
    try {
      http.SendStreaming(Envelope("TransactionAPI", gateway_->host(), fragment), limits, got);
      // Reached only when no exception was thrown, which means the fault had no effect.
      ADD_FAILURE() << "the whole reply came";
    } catch (const platform::net::NetError& e) {
      EXPECT_EQ(e.number(), c.number) << e.what();
    }
    // Exactly the first half, rounded down: of 1001 bytes, 500 would arrive. Both faults must
    // deliver it in full before the transfer fails.
    EXPECT_EQ(got.text, whole.substr(0, whole.size() / 2));
  }
}

TEST(SimulatorProgramTest, ServesUntilAskedAndStopsAfterItsTime) {
  // A writable array, because mkdtemp puts the chosen name in place of the six X characters.
  char tmpl[] = "/tmp/kj-gateway-cli-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path ready = dir / "ready";

  bool args_account = true;
  // Starts the program in a child process and returns its pid; the caller must collect it with
  // wait_exit. The account option follows the captured flag, so changing the flag affects later
  // starts.
  auto start = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {KJ_GATEWAY_SIM_PROGRAM, "--cert-dir", (dir / "certs").string(),
                                     "--ready-file", ready.string()};
    if (args_account) {
      args.push_back("--account");
      args.push_back("m:p");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = fork();
    if (pid == 0) {
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
      std::vector<char*> argv;
      // execv takes writable pointers and a null at the end. The pointers refer into args, which
      // stays alive until the call replaces the process.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit leaves without flushing buffers or running exit
      // handlers copied from the test process, and 127 differs from the statuses 0 and 2 expected
      // below.
      _exit(127);
    }
    return pid;
  };
  // The ready file holds the host on its first line and the path of the authority file on its
  // second. Its existence is the signal to go on, so a file left by an earlier run must be removed
  // before the next start.
  auto wait_ready = [&] {
    EXPECT_TRUE(platform::win::testing::WaitFor([&] { return fs::exists(ready); }));
    std::ifstream in(ready);
    std::string host, ca;
    std::getline(in, host);
    std::getline(in, ca);
    return std::make_pair(host, ca);
  };
  // Exit status, or -1 when it has not ended by the hang guard (then it is killed).
  auto wait_exit = [](pid_t pid) {
    int status = 0;
    // Polls without blocking until the child has ended, which also reaps it. An end by a signal
    // gives -2, so it cannot pass for an exit status.
    if (platform::win::testing::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  };

  // The time limit ends the program by itself if the test should stop before sending its signal.
  const pid_t served = start({"--max-seconds", "120"});
  const auto [host, ca] = wait_ready();
  ASSERT_FALSE(host.empty());
  const std::string reply = Shell(
      "curl -sS --max-time " + kCurlGuard + " --cacert " + ca +
      " --data-binary 'username=m&password=p&report_type=mdf' https://" + host + "/api/query.php");
  EXPECT_NE(reply.find("<nm_response>"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("error_response"), std::string::npos) << reply;
  // A termination request is an orderly end for the program, so the exit status must be 0.
  kill(served, SIGTERM);
  EXPECT_EQ(wait_exit(served), 0);

  fs::remove(ready);
  // The program's merchants are its --account options: without one, no credentials pass.
  args_account = false;
  const pid_t open = start({"--max-seconds", "120"});
  const auto [open_host, open_ca] = wait_ready();
  ASSERT_FALSE(open_host.empty());
  const std::string refused_reply =
      Shell("curl -sS --max-time " + kCurlGuard + " --cacert " + open_ca +
            " --data-binary 'username=m&password=p&report_type=mdf' https://" + open_host +
            "/api/query.php");
  EXPECT_NE(refused_reply.find("error_response"), std::string::npos) << refused_reply;
  kill(open, SIGTERM);
  EXPECT_EQ(wait_exit(open), 0);

  // A store signs in as "STORE:MERCHANT:LOCATION" with its key, which may hold colons itself.
  fs::remove(ready);
  // The first three colons separate store, merchant, location and key; the rest belongs to the
  // key. So s1:m1:l1:key:x gives the user s1:m1:l1 and the key key:x, both sent below with their
  // colons encoded as %3A.
  const pid_t store = start({"--store-account", "s1:m1:l1:key:x", "--max-seconds", "120"});
  const auto [store_host, store_ca] = wait_ready();
  ASSERT_FALSE(store_host.empty());
  const std::string store_reply =
      Shell("curl -sS --max-time " + kCurlGuard + " --cacert " + store_ca +
            " --data-binary 'username=s1%3Am1%3Al1&password=key%3Ax&report_type=mdf' https://" +
            store_host + "/api/query.php");
  EXPECT_NE(store_reply.find("<nm_response>"), std::string::npos) << store_reply;
  EXPECT_EQ(store_reply.find("error_response"), std::string::npos) << store_reply;
  kill(store, SIGTERM);
  EXPECT_EQ(wait_exit(store), 0);
  // Three parts leave no key, so the command line is refused with status 2. A limit of zero
  // seconds ends the same way further down.
  EXPECT_EQ(wait_exit(start({"--store-account", "s1:m1:key"})), 2);
  args_account = true;

  fs::remove(ready);
  // Nobody asks this one to stop: it ends after its second by itself, and that counts as success
  // too.
  const pid_t bounded = start({"--max-seconds", "1"});
  EXPECT_EQ(wait_exit(bounded), 0);

  const pid_t refused = start({"--max-seconds", "0"});
  EXPECT_EQ(wait_exit(refused), 2);
  fs::remove_all(dir);
}

TEST(SimulatorProgramTest, CommandLineSeedsSettlesReturnsAndDumps) {
  char tmpl[] = "/tmp/kj-gateway-cli-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path ready = dir / "ready";
  const fs::path dump = dir / "dump.txt";
  // Start-up steps given as options: load a history, set the clock, settle into batch PB-CLI,
  // return a check and put a fault on the card fetch. The merchant's name holds an ampersand, so
  // requests must write it as demo%26co.
  std::vector<std::string> args = {KJ_GATEWAY_SIM_PROGRAM,
                                   "--cert-dir",
                                   (dir / "certs").string(),
                                   "--ready-file",
                                   ready.string(),
                                   "--account",
                                   "demo&co:pw",
                                   "--max-seconds",
                                   "120",
                                   "--history",
                                   KJ_GATEWAY_SIM_TESTDATA "/history.txt",
                                   "--time",
                                   "20261210120000",
                                   "--settle",
                                   "PB-CLI",
                                   "--return-check",
                                   "4100000005",
                                   "--fault",
                                   "fetch_full:error=Not today",
                                   "--max-amount",
                                   "100.00",
                                   "--dump-on-exit",
                                   dump.string()};
  // Becomes the program's standard input, through which commands are sent while it runs.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The read end takes the place of standard input, and then both original descriptors are
    // closed. If the child kept a write end open, it could never see the end of its own input.
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return fs::exists(ready); }));
  std::ifstream in(ready);
  std::string host, ca;
  std::getline(in, host);
  std::getline(in, ca);
  ASSERT_FALSE(host.empty());
  const std::string fetch = Shell("curl -sS --max-time " + kCurlGuard + " --cacert " + ca +
                                  " --data-binary 'username=demo%26co&password=pw&transaction_id="
                                  "4100000004' https://" +
                                  host + "/api/fetch_full.php");
  // The fault set on the command line answers instead of the card data, although the credentials
  // are right.
  EXPECT_EQ(Pairs(fetch)["responsetext"], "Not today") << fetch;
  // Commands on its input while it runs: a sale, then settle it and dump.
  close(input[0]);
  const std::string sale =
      Shell("curl -sS --max-time " + kCurlGuard + " --cacert " + ca +
            " --data-binary 'username=demo%26co&password=pw&type=sale&ccnumber=4111111111111111&"
            "ccexp=1230&amount=7.00' https://" +
            host + "/api/transact.php");
  const std::string id = Pairs(sale)["transactionid"];
  ASSERT_FALSE(id.empty()) << sale;
  const fs::path live = dir / "live.txt";
  // One command to a line, carried out in order: the batch is settled first, so the dump already
  // shows the sale as complete.
  const std::string commands = "settle PB-LIVE\ndump " + live.string() + "\n";
  // Checks that the pipe took the whole text; a partial write would leave a command cut short.
  ASSERT_EQ(write(input[1], commands.data(), commands.size()),
            static_cast<ssize_t>(commands.size()));
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return fs::exists(live); }));
  std::ifstream l(live);
  const std::string now((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
  // The sale made a moment ago went straight to complete, and the batch id checked next ties that
  // to the settle command, not to the one at start-up.
  EXPECT_NE(now.find("transaction_id=" + id + "&type=sale&condition=complete"), std::string::npos)
      << now;
  EXPECT_NE(now.find("processor_batch_id=PB-LIVE"), std::string::npos);
  close(input[1]);
  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the exit before the dump is opened, because that file is written while the program
  // ends.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream d(dump);
  const std::string text((std::istreambuf_iterator<char>(d)), std::istreambuf_iterator<char>());
  // The refund was pending: the start-up settlement took it into PB-CLI; the check came back.
  EXPECT_NE(text.find("transaction_id=4100000003&type=refund&condition=complete"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("processor_batch_id=PB-CLI"), std::string::npos);
  EXPECT_EQ(Count(text, "action_type=check_return"), 2u);
  // The dump must not hold the full card number, though a sale with it was made while the program
  // ran.
  EXPECT_EQ(text.find("4111111111111111"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sim::gateway
