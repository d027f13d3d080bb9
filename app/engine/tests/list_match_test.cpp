// What the guard matches a charge by, checked against the gateway simulator's own lists: for each
// kind of sale (keyed card, keyed check, plain swipe, encrypting swipe, stored record) a real
// sale is sent, and the gateway's transaction list (the query endpoint and the TransactionAPI
// list) is asked for it by the ledger line the sale's intent makes. The list must find the sale,
// or say it cannot tell; a list that is silent about a sale it holds would close the line as
// not charged and let the same sale be charged again.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/engine/entries.h"
#include "app/engine/request_writer.h"
#include "app/engine/sale_request.h"
#include "app/engine/submit.h"
#include "app/ledger/charge_guard.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/settings.h"
#include "app/testing/batch_run_helpers.h"
#include "app/testing/gateway_host.h"
#include "app/testing/shell_fixture.h"
#include "platform/devices/simulated_card_reader.h"
#include "sim/gateway/simulator.h"

namespace kj::engine {
namespace {

namespace dev = platform::devices;
constexpr char kCompany[] = "DemoCo";

enum class Sale { kKeyedCard, kKeyedCheck, kPlainSwipe, kEncryptingSwipe, kStoredRecord };

// The gateway of the given kind over the program's environment.
struct KindGateway : testing::HookedGateway {
  KindGateway(a_PaymentFunctions::GatewayEnvironment& target, kj::GatewayKind kind)
      : HookedGateway(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }
  kj::GatewayKind kind_;
};

SwipedCard Swiped(const dev::CardRead& read) {
  SwipedCard swiped;
  if (!read.readable[0].empty()) {
    swiped.encrypted = read.readable[0] + read.readable[1] + "|record";
    swiped.hardware = "MAGTEK";
  } else {
    for (int n = 0; n < 3; ++n) swiped.tracks[n] = read.tracks[n];
  }
  return swiped;
}

PaymentEntries EntriesOf(Sale sale, const std::optional<std::string>& order_id) {
  PaymentEntries e;
  e.amount_cents = 4200;
  e.description = "Coffee";
  e.order_id = order_id;
  e.billing.first_name = "Ann";
  e.billing.last_name = "Lee";
  switch (sale) {
    case Sale::kKeyedCard:
      e.card = {"4111111111111111", "1229", "123"};
      break;
    case Sale::kKeyedCheck:
      e.method = PaymentMethodKind::kCheck;
      e.bank.routing_number = "021000021";
      e.bank.account_number = "123456789";
      e.bank.name = "Ann Lee";
      e.bank.holder_type = "personal";
      e.bank.account_type = "checking";
      break;
    case Sale::kPlainSwipe:
      e.swipe = Swiped(dev::PlainCardRead("4012888888881881", "2811", "LEE/ANN"));
      e.card.exp_date = "1128";
      break;
    case Sale::kEncryptingSwipe:
      e.swipe = Swiped(dev::EncryptingCardRead("4012888888881881", "2811", "LEE/ANN"));
      e.card.cvv = "123";
      e.card.exp_date = "1128";
      break;
    case Sale::kStoredRecord:
      e.stored = {false, true, "880101", "1111"};
      break;
  }
  return e;
}

class ListMatchTest : public testing::ShellFixture {
 protected:
  ListMatchTest() : pointer_(sim_) {
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "pw", "", ""}};
    rules.duplicate_window_seconds = 0;  // each case sends the same 42.00 again
    sim_.SetRules(rules);
    sim_.AddStoredRecord({"880101", "creditcard", "4111111111111111", "1229", "", "", "", {}});
  }

  // Sends the sale at the gateway as its window does; answers the gateway's transaction id.
  std::string Send(KindGateway& env, Sale sale, PaymentEntries& e) {
    const std::string fragment =
        sale == Sale::kPlainSwipe || sale == Sale::kEncryptingSwipe
            ? WriteSwipedSaleRequest({e, GatewayProfileOf(env.kind_), "demo", "pw"})
            : a_PaymentFunctions::BuildKeyedRequestXML(env, kCompany, e);
    const auto result = a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
    EXPECT_EQ(result.outcome, a_PaymentFunctions::TransactionOutcome::kApproved)
        << result.reply.status_msg;
    return result.reply.trans_id;
  }

  sim::gateway::GatewaySimulator sim_;
  testing::ScopedGatewayHost pointer_;
  a_PaymentFunctions::ProgramGatewayEnvironment program_;
};

TEST_F(ListMatchTest, EachKindOfSaleIsFoundByWhatTheListHoldsOrNeverCalledNotCharged) {
  struct Case {
    const char* what;
    Sale sale;
    std::optional<std::string> order_id;
    kj::GatewayKind kind;
    bool found;  // false: the list cannot tell (a person decides), never "not charged"
  };
  using K = kj::GatewayKind;
  const Case cases[] = {
      {"keyed card, query list", Sale::kKeyedCard, std::nullopt, K::kOl, true},
      {"keyed card, TransactionAPI", Sale::kKeyedCard, std::nullopt, K::kQvz, true},
      {"keyed check, query list", Sale::kKeyedCheck, std::nullopt, K::kOl, true},
      // The TransactionAPI list shows no bank account: a check is found by its order id alone.
      {"keyed check, TransactionAPI", Sale::kKeyedCheck, std::nullopt, K::kQvz, false},
      {"keyed check for invoice 1007, TransactionAPI", Sale::kKeyedCheck, "1007", K::kQvz, true},
      {"keyed check for invoice 1007, query list", Sale::kKeyedCheck, "1007", K::kOl, true},
      {"plain swipe, query list", Sale::kPlainSwipe, std::nullopt, K::kOl, true},
      {"plain swipe, TransactionAPI", Sale::kPlainSwipe, std::nullopt, K::kQvz, true},
      // The encrypting reader's card never reaches the gateway in the clear: no list shows it.
      {"encrypting swipe, query list", Sale::kEncryptingSwipe, std::nullopt, K::kOl, false},
      {"encrypting swipe, TransactionAPI", Sale::kEncryptingSwipe, std::nullopt, K::kQvz, false},
      // Sent for a document, it is found by the order id the list gives back.
      {"encrypting swipe for invoice 1007, query list", Sale::kEncryptingSwipe, "1007", K::kOl,
       true},
      {"encrypting swipe for invoice 1007, TransactionAPI", Sale::kEncryptingSwipe, "1007",
       K::kQvz, true},
      {"stored record, query list", Sale::kStoredRecord, std::nullopt, K::kOl, true},
      {"stored record, TransactionAPI", Sale::kStoredRecord, std::nullopt, K::kQvz, false},
      {"stored record for invoice 1007, TransactionAPI", Sale::kStoredRecord, "1007", K::kQvz,
       true},
  };
  ledger::ChargeLedger book(root() / "charges.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KindGateway env(program_, c.kind);
    PaymentEntries e = EntriesOf(c.sale, c.order_id);
    const ledger::ChargeIntent intent =
        ChargeIntentFor(e, "Acme Tools", "sales receipt", "keyed", c.kind, &book);
    const std::string sent = Send(env, c.sale, e);
    ASSERT_FALSE(sent.empty());

    ledger::ChargeEntry line;
    line.company = kCompany;
    line.payer = intent.payer;
    line.cents = intent.cents;
    line.match_element = intent.match_element;
    line.match_value = intent.match_value;
    line.instrument = intent.instrument;
    line.order_id = intent.order_id;
    line.time = ledger::LedgerStamp();
    // Every sale sent before this one is known to the ledger: only this one may be found.
    std::set<std::string> known;
    for (const auto& t : sim_.Transactions()) {
      if (t.transaction_id != sent) known.insert(t.transaction_id);
    }
    const ledger::ChargeQuery q = ledger::QueryCharge({env, nullptr, nullptr, nullptr}, line, known);
    if (c.found) {
      EXPECT_EQ(q.answer, ledger::GatewayAnswer::kCharged) << line.match_element << " " << q.why;
      EXPECT_EQ(q.trans_id, sent);
    } else {
      EXPECT_EQ(q.answer, ledger::GatewayAnswer::kCannotTell) << line.match_element;
      EXPECT_FALSE(q.why.empty());
    }
    // The sale at hand is never called not charged: the list holds it.
    EXPECT_NE(q.answer, ledger::GatewayAnswer::kNotCharged) << line.match_element;
  }
}

}  // namespace
}  // namespace kj::engine
