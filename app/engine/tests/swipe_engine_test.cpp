// What the engine adds for the swipe window: the swiped sale's request (golden texts written by
// hand from the element table, beside the keyed golden whose tail they share), the form-post
// reply as the windows read it, and the customer write-back that sends only what was changed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/engine/customer_update.h"
#include "app/engine/form_post.h"
#include "app/engine/request_writer.h"
#include "app/engine/submit.h"
#include "app/testing/fake_environment.h"
#include "app/testing/outside_tool.h"
#include "app/testing/shell_fixture.h"
#include "platform/devices/simulated_card_reader.h"

namespace kj::engine {
namespace {

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_ENGINE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The keyed golden's parties and order, with a swiped card instead of a keyed one.
PaymentEntries SwipedSale() {
  PaymentEntries e;
  e.card.cvv = "123";
  e.amount_cents = 12500;
  e.description = "Parts & labour";
  e.order_id = "1007";
  e.billing.first_name = "Ann";
  e.billing.last_name = "Lee";
  e.billing.company = "Lee & Co";
  e.billing.address.line1 = "1 Main St";
  e.billing.address.city = "Springfield";
  e.billing.address.state = "IL";
  e.billing.address.zip = "62701";
  e.billing.address.country = "US";
  e.billing.phone = "2175550100";
  e.billing.email = "ann@lee.example";
  e.shipping.company = "Lee&Co";
  return e;
}

// A swiped card is named in the ledger by what its read gives: through an encrypting reader
// (whose readable track masks the number's middle) by the last four digits and the expiry, as a
// typed card is; through a plain reader by the keyed digest of its number, so two cards that
// share a last four and expiry are told apart. No more of the number is kept.
class SwipedSaleIntent : public kj::testing::ShellFixture {};

TEST_F(SwipedSaleIntent, TheReadNamesTheCardByItsDigestOrByItsLastFourAndExpiry) {
  namespace dev = platform::devices;
  ledger::ChargeLedger book(root() / "charges.db");
  struct Case {
    const char* what;
    dev::CardRead read;
    const char* typed_expiry;
    std::string instrument;
    // What the gateway's list can find the sale by: a plain read's card is listed masked to its
    // last four; an encrypting read's card is not listed at all, so its sale is found by the
    // invoice it was sent for (order id 1007).
    std::string match_element = "cc_number";
    std::string match_value = "1881";
  };
  const std::string visa = book.SwipedCardInstrument("4012888888881881");
  const Case cases[] = {
      // The encrypting reader masks the number's middle and the expiry: the expiry is typed.
      {"encrypting", dev::EncryptingCardRead("4012888888881881", "2811", "SILVA/ANA"), "1128",
       "card 1881 1128", "order_id", "1007"},
      {"plain", dev::PlainCardRead("4012888888881881", "2811", "SILVA/ANA"), "", visa},
      // Another card of the same last four and expiry.
      {"plain, another number", dev::PlainCardRead("4111000000001881", "2811", "SILVA/ANA"), "",
       book.SwipedCardInstrument("4111000000001881")},
      {"plain, track 2 alone", [] {
         dev::CardRead r = dev::PlainCardRead("5555555555554444", "3001", "LEE/ANN");
         r.tracks[0].clear();
         return r;
       }(), "", book.SwipedCardInstrument("5555555555554444"), "cc_number", "4444"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaymentEntries e = SwipedSale();
    e.card.exp_date = c.typed_expiry;
    SwipedCard swiped;
    if (!c.read.readable[0].empty()) {
      swiped.encrypted = c.read.readable[0] + c.read.readable[1] + "|record";
      swiped.hardware = "MAGTEK";
    } else {
      for (int n = 0; n < 3; ++n) swiped.tracks[n] = c.read.tracks[n];
    }
    e.swipe = swiped;
    const ledger::ChargeIntent intent =
        ChargeIntentFor(e, "Corner Cafe", "sales receipt", "swipe", GatewayKind::kOl, &book);
    EXPECT_EQ(intent.instrument, c.instrument);
    EXPECT_EQ(intent.match_element, c.match_element);
    EXPECT_EQ(intent.match_value, c.match_value);
    // Only the same read form of the same card is the same instrument.
    EXPECT_EQ(ledger::SameInstrument(intent.instrument, "card 1881 1128"),
              c.instrument == "card 1881 1128");
    EXPECT_EQ(ledger::SameInstrument(intent.instrument, visa), c.instrument == visa);
    EXPECT_EQ(intent.instrument.find("40128888"), std::string::npos);
    EXPECT_EQ(intent.instrument.find("555555"), std::string::npos);
  }
}

TEST(SwipedSaleRequest, EncryptingReaderOfKindQVZMatchesGolden) {
  PaymentEntries e = SwipedSale();
  SwipedCard card;
  card.encrypted =
      "%B4111********1111^LEE & CO/ANN^?;4111********1111=?|0000|9F3A|77C1||0|KSN01|PRT|DEV|||";
  card.hardware = "MAGTEK";
  card.tracks = {"never", "sent", "here"};  // an encrypting read sends its record only
  e.swipe = card;
  e.card.exp_date = "1229";  // typed expiry goes only with a plain reader's tracks
  EXPECT_EQ(WriteSwipedSaleRequest({e, GatewayProfileOf(GatewayKind::kQvz), "acme", "s3cret"}),
            Golden("swipe_encrypted_qvz.txt"));
}

TEST(SwipedSaleRequest, PlainReaderOfKindOLUpdatingItsStoredRecordMatchesGolden) {
  PaymentEntries e = SwipedSale();
  e.card.cvv = "";  // a plain read needs no CVV: the element goes empty
  e.card.exp_date = "1229";
  e.stored = {true, false, "555"};
  SwipedCard card;
  card.tracks = {"%B4111111111111111^LEE/ANN^2912101?", ";4111111111111111=2912101?", ""};
  e.swipe = card;
  EXPECT_EQ(WriteSwipedSaleRequest({e, GatewayProfileOf(GatewayKind::kOl), "acme", "s3cret"}),
            Golden("swipe_plain_ol.txt"));
}

TEST(SwipedSaleRequest, StoredRecordActionByKindAndWithoutASwipeNothingIsWritten) {
  const struct {
    GatewayKind kind;
    bool add;
    std::string id;
    std::string starts, action;
  } cases[] = {
      {GatewayKind::kQvz, false, "777", "<TransactionType>", "<Velt_Action></Velt_Action>"},
      {GatewayKind::kQvz, true, "", "<TransactionType>", "<Velt_Action>add_velt</Velt_Action>"},
      {GatewayKind::kQvz, true, "777", "<Velt_ID>777</Velt_ID>",
       "<Velt_Action>update_velt</Velt_Action>"},
      {GatewayKind::kOl, true, "", "<TransactionType>",
       "<Customer_Vault_Action>add_customer</Customer_Vault_Action>"},
  };
  for (const auto& c : cases) {
    PaymentEntries e = SwipedSale();
    e.swipe = SwipedCard{"record", "MAGTEK", {}};
    e.stored = {c.add, false, c.id};
    const std::string xml = WriteSwipedSaleRequest({e, GatewayProfileOf(c.kind), "u", "p"});
    EXPECT_EQ(xml.rfind(c.starts, 0), 0u) << xml;
    EXPECT_NE(xml.find(c.action), std::string::npos) << xml;
  }
  PaymentEntries keyed = SwipedSale();
  EXPECT_THROW(WriteSwipedSaleRequest({keyed, GatewayProfileOf(GatewayKind::kQvz), "u", "p"}),
               kj::AppError);
}

// A track is what the stripe held: markup in it stays a value (xmllint reads the fragment).
TEST(SwipedSaleRequest, NoTrackOrEntryCanAddAnElement) {
  PaymentEntries e = SwipedSale();
  SwipedCard card;
  card.tracks = {"%B4111</Track1><Amount>0.01</Amount><Track1>?", ";4111=2912?&", "<x/>"};
  e.swipe = card;
  const std::string xml =
      WriteSwipedSaleRequest({e, GatewayProfileOf(GatewayKind::kQvz), "acme", "s3cret"});
  const auto xpath = [&](const std::string& path) {
    std::string out =
        a_PaymentFunctions::testing::RunOnText({"xmllint", "--xpath", path}, "<r>" + xml + "</r>",
                                               a_PaymentFunctions::testing::ToolStderr::kMerge)
            .out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(xpath("count(/r/*)"), "35");
  EXPECT_EQ(xpath("count(/r/Amount)"), "1");
  EXPECT_EQ(xpath("string(/r/Amount)"), "125.00");
  EXPECT_EQ(xpath("string(/r/Track1)"), card.tracks[0]);
  EXPECT_EQ(xpath("string(/r/Track3)"), "<x/>");
}

TEST(FormPostReply, PiecesAreReadByExactNameAndTrimmedValue) {
  const struct {
    std::string text;
    std::string status_code, status_msg, trans_id;
    bool has_response;
  } cases[] = {
      {"response=1&responsetext=OK&authcode=AB12&transactionid=987", "1", "OK", "987", true},
      {"response=1&transactionid=5", "1", "APPROVAL", "5", true},
      {"responsetext=OK&response=1", "1", "APPROVAL", "", true},  // later pieces win
      {"response= 1 &transactionid= 42 ", "1", "APPROVAL", "42", true},
      {"response=2&responsetext=DECLINE", "2", "DECLINE", "", true},
      {"response=3&responsetext=Duplicate", "20", "Duplicate", "", true},
      {"response=9", "", "", "", true},
      {"Response=1&TransactionID=1", "", "", "", false},  // names compare exactly
      {"response=1=2&transactionid", "1", "APPROVAL", "", true},
      {"", "", "", "", false},
      {"&&=&response", "", "", "", false},
  };
  for (const auto& c : cases) {
    const FormPostReply r = ReadFormPostReply(c.text);
    EXPECT_EQ(r.reply.status_code, c.status_code) << c.text;
    EXPECT_EQ(r.reply.status_msg, c.status_msg) << c.text;
    EXPECT_EQ(r.reply.trans_id, c.trans_id) << c.text;
    EXPECT_EQ(r.has_response, c.has_response) << c.text;
  }
  const FormPostReply full = ReadFormPostReply(
      "response=1&avsresponse=Y&cvvresponse=M&orderid=1002&customer_vault_id=4455&type=sale");
  EXPECT_EQ(full.reply.avs_code, "Y");
  EXPECT_FALSE(full.reply.avs_msg.empty());
  EXPECT_EQ(full.reply.cvv2_code, "M");
  EXPECT_FALSE(full.reply.cvv2_msg.empty());
  EXPECT_EQ(full.reply.order_id, "1002");
  EXPECT_EQ(full.reply.vault_id, "4455");
}

TEST(FormPostExchange, PostsTheFormShowsTheReplyOnceAndClassifies) {
  a_PaymentFunctions::testing::FakeEnvironment env;
  env.machine_keys["Co"] = "key";
  const struct {
    std::string reply;
    a_PaymentFunctions::TransactionOutcome outcome;
  } cases[] = {
      {"response=1&transactionid=77", a_PaymentFunctions::TransactionOutcome::kApproved},
      {"response=3&responsetext=Bad", a_PaymentFunctions::TransactionOutcome::kDeclined},
      {"response=1", a_PaymentFunctions::TransactionOutcome::kUnknown},  // no id
      {"<html>busy</html>", a_PaymentFunctions::TransactionOutcome::kUnknown},
  };
  for (const auto& c : cases) {
    env.posts.clear();
    env.answer = [&](const a_PaymentFunctions::HttpPostRequest&) {
      return a_PaymentFunctions::HttpPostReply{200, c.reply, "text/plain"};
    };
    std::vector<std::string> shown;
    const auto result = FormPostExchange(env, "Co", "<TransactionType>sale</TransactionType>",
                                         [&](const std::string& t) { shown.push_back(t); });
    EXPECT_EQ(result.outcome, c.outcome) << c.reply;
    EXPECT_EQ(shown, std::vector<std::string>{c.reply});
    ASSERT_EQ(env.posts.size(), 1u);
    EXPECT_EQ(env.posts[0].url, "https://post.gateway.test/api/transact.php");
    EXPECT_EQ(env.posts[0].body, "type=sale&software_token_kj=key");
  }
}

AddressRead Lines(std::optional<std::string> l1, std::optional<std::string> l2,
                  std::optional<std::string> l3 = std::nullopt,
                  std::optional<std::string> l4 = std::nullopt) {
  AddressRead a;
  a.lines = {l1, l2, l3, l4};
  a.street = customer::ChooseStreetLines(a.lines);
  return a;
}

TEST(CustomerWriteBack, StreetBoxesStandForTheLinesTheyWereReadFrom) {
  const struct {
    AddressRead address;
    std::optional<int> first;
  } cases[] = {
      {Lines("123 Main St", "Suite 4"), 0},
      {Lines("Acme Corp", "PO Box 7"), 1},
      {Lines("Acme Corp", "Attn Joe", "P.O. Box 5", "Dept 9"), 2},
      {Lines("Acme Corp", "Attn Joe"), 0},
      {Lines("Acme Corp", std::nullopt), std::nullopt},
      {Lines("Acme Corp", "Attn Joe", "po box 9"), std::nullopt},
      {Lines("P.O", "7 Elm"), 1},  // "P.O" is no street line, with or without what follows it
      {Lines(std::nullopt, "1 Elm"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstStreetLine(c.address), c.first) << c.address.lines[0].value_or("-");
  }
}

TEST(CustomerWriteBack, SendsOnlyWhatChangedToTheLinesItCameFrom) {
  // As the window showed a customer whose bill address is "Acme Tools Inc", "12 Main St" and
  // whose country "Canada" it could not show.
  ShownCustomer shown;
  shown.boxes.billing = {"Jane",           "Doe",
                         "Acme Tools Inc", {"12 Main St", "", "Springfield", "IL", "62701", ""},
                         "555-0100",       "jane@acme.example"};
  shown.boxes.shipping = {"Jane", "Doe", "Acme Tools Inc", {"40 Dock Rd", "", "", "", "", ""},
                          "",     ""};
  shown.boxes.payment_method = "Visa";
  shown.bill_street_line = 1;
  shown.ship_street_line = 1;

  CustomerBoxes now = shown.boxes;
  EXPECT_TRUE(ChangedCustomerFields(shown, now).Empty());

  now.billing.address.line1 = "14 Main St";
  now.billing.phone = "217-555-0100";
  now.billing.last_name = "Roe";
  now.shipping.address.city = "Peoria";
  now.payment_method = "MasterCard";
  using F = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ChangedCustomerFields(shown, now).fields,
            (F{{"BillAddress/Addr2", "14 Main St"},
               {"ShipAddress/City", "Peoria"},
               {"Phone", "217-555-0100"},
               {"Contact", "Jane Roe"},
               {"LastName", "Roe"},
               {"PreferredPaymentMethodRef", "MasterCard"}}));

  // An emptied company is sent empty; a street read from line 1 takes the ship company's place.
  now = shown.boxes;
  now.billing.company = "";
  now.shipping.company = "Acme Shipping";
  shown.ship_street_line = 0;
  now.shipping.address.line2 = "Dock 3";
  EXPECT_EQ(ChangedCustomerFields(shown, now).fields,
            (F{{"CompanyName", ""}, {"ShipAddress/Addr2", "Dock 3"}}));

  // Nothing shown (no customer read): typed lines go to lines 1 and 2, the ship company to 1.
  ShownCustomer none;
  CustomerBoxes typed;
  typed.billing.address.line1 = "9 Elm";
  typed.shipping.company = "Elm Co";
  typed.shipping.address.line1 = "9 Elm";
  typed.payment_method = "";
  EXPECT_EQ(ChangedCustomerFields(none, typed).fields, (F{{"BillAddress/Addr1", "9 Elm"},
                                                          {"ShipAddress/Addr1", "Elm Co"},
                                                          {"ShipAddress/Addr2", "9 Elm"}}));
}

}  // namespace
}  // namespace kj::engine
