// The whole automatic run after the import, end to end: the gateway simulator's seeded history
// fetched over HTTPS into the side database, then sales, voids and returns, and settlements
// against the simulated accounting application; then the same run again adds nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>
#include <string>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/history_writer.h"
#include "app/reconcile/posting.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_history.h"
#include "app/testing/reconcile_fixture.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"

namespace kj::reconcile {
namespace {

namespace sdk = platform::sdk;

// The query endpoint's kind (one row per action), whatever this build's kind is.
class OlKind final : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
};

class PostingHistoryTest : public kj::testing::RequestFixture {
 protected:
  PostingHistoryTest()
      : env_(a_PaymentFunctions::GatewayTimeouts{std::chrono::seconds(5),
                                                 std::chrono::seconds(3)}) {
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", gateway_.kUser), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", gateway_.kPassword), 0);
    // The program's start with an empty ledger: nothing since its newest line to read from the
    // gateway's list, so the lines the tests make are this process's own.
    EXPECT_FALSE(ledger_.StartToRead(kCompany).has_value());
  }

  std::string Sql(const std::string& sql) const {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("sqlite3 shell missing");
  }

  void Run(std::int64_t batch) {
    OlKind ol(env_);
    ASSERT_TRUE(a_PaymentFunctions::BuildSyncArray(ol, services_, writer_, kCompany, "12/1/2026"));
    posting_.ProcessSales(batch, {"Sales", "Undeposited Funds", false});
    posting_.ProcessVoids(batch);
    posting_.ProcessSettlesOuter(batch, "Checking");
  }

  std::filesystem::path logs_ = root() / "logs";
  sidedb::SideDatabase side_{true};
  kj::testing::RecordingMessages messages_;
  kj::testing::SeededGateway gateway_{KJ_GATEWAY_HISTORY_FIXTURE};
  a_PaymentFunctions::ProgramGatewayEnvironment env_;
  kj::testing::SeededHistoryServices services_;
  // The program's ledger, as the menu hands it to the window.
  kj::ledger::ChargeLedger& ledger_ = kj::ledger::ChargeLedger::Program();
  ReconcileHistoryWriter writer_{side_, messages_, ledger_};
  Posting posting_{side_, messages_, kCompany, kj::GatewayKind::kOl, ledger_};
};

// The history: 4100000001 sold and settled in PB-7, 4100000002 sold and voided, 4100000003 a
// refund, 4100000005 a check sold, settled in PB-8 and returned (so deposited nowhere); the
// authorisation and the failed sale post nothing.
TEST_F(PostingHistoryTest, GatewayHistoryBecomesEntriesVoidsAndDeposits) {
  Run(1);
  std::vector<std::string> entries;
  for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {})) {
    std::string text = e.Get("RefNumber").value_or("") + " " + e.Get("TxnDate").value_or("");
    for (const char* side : {"JournalCreditLine", "JournalDebitLine"})
      for (const auto* l : e.Items(side))
        text += std::string(" ") + side[7] + ":" + l->GetRef("AccountRef").value_or("") + "=" +
                l->Get("Amount").value_or("");
    entries.push_back(text);
  }
  // A voided entry keeps its lines at 0.00: the void and the return undid 4100000002 and 4100000005.
  EXPECT_EQ(entries,
            (std::vector<std::string>{
                "G4100000001 2026-12-01 C:Sales=25.00 D:Undeposited Funds=25.00",
                "G4100000002 2026-12-02 C:Sales=0.00 D:Undeposited Funds=0.00",
                "G4100000003 2026-12-03 C:Undeposited Funds=5.00 D:Sales=5.00",
                "G4100000005 2026-12-05 C:Sales=0.00 D:Undeposited Funds=0.00"}));
  EXPECT_EQ(Sql("select transid, reftype, batchid, amount, ifnull(voided,''), ifnull(return,''),"
                " ifnull(settled,'') from transactions order by id"),
            "4100000001|Journal|1|25.00|||X\n"
            "4100000002|Journal|1|10.00|X||\n"
            "4100000003|Journal|1|5.00|||\n"
            "4100000005|Journal|1|99.99||X|\n"
            "0|Deposit|1|0|||");
  const std::string deposit = Sql("select refnum from transactions where reftype='Deposit'");
  const auto found = ByTxnID(sdk::RequestKind::kDepositQuery, deposit);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetRef("DepositToAccountRef"), "Checking");
  EXPECT_EQ(found[0].Get("DepositTotal"), "25.00");
  EXPECT_EQ(Sql("select action, record, identifier from syncdetaillog where record='Deposit'"),
            "Add|Deposit|" + deposit);

  const std::string before = Sql("select * from transactions; select * from syncdetaillog;");
  const auto requests = Requests();
  Run(2);
  EXPECT_EQ(Sql("select * from transactions; select * from syncdetaillog;"), before);
  const auto after = Requests();
  for (std::size_t i = requests.size(); i < after.size(); ++i) {
    EXPECT_TRUE(after[i].ends_with("Query")) << after[i];
  }
}

// The charge ledger learns what the run finds. A charge of unknown outcome that the list shows
// (a successful sale of its amount for its payer since the day before it) is found; it paid a
// balance, so the run posts it as the customer's received payment "G<id>" (what the next batch
// looks for), never as a journal entry, and the line is posted. A charged-not-posted payment the
// company file holds under "G<id>" is posted. Charges the list does not show as theirs stay open: a sale before
// the day before the intent, an authorisation of the amount.
TEST_F(PostingHistoryTest, TheRunResolvesAndPostsTheChargeLedgersLines) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  auto line = [&](const char* payer, std::int64_t cents, const char* element, const char* value,
                  const char* time, ledger::ChargeState state, const char* trans_id) {
    const std::int64_t id =
        book.Begin({kCompany, payer, cents, "balance", "batch", element, value});
    book.Record(id, state, trans_id, "");
    platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
        .Execute("update charges set time=? where id=?", {std::string(time), id});
    return id;
  };
  const auto pat = line("Pat O'Neil", 2500, "cc_number", "1111", "20261201090000",
                        ledger::ChargeState::kUnknown, "");
  const auto lee = line("Lee Chan", 1000, "cc_number", "4444", "20261204080000",
                        ledger::ChargeState::kUnknown, "");
  const auto ann = line("Ann Bo", 4250, "cc_number", "1111", "20261204070000",
                        ledger::ChargeState::kIntent, "");
  const auto check = line("Ann & Bo", 9999, "check_account", "5678", "20261205080000",
                          ledger::ChargeState::kNotPosted, "4100000005");
  const std::string payment = Add(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Corner Cafe");
    f.SetCents("TotalAmount", 9999);
    f.Set("RefNumber", "G4100000005");
  });
  ASSERT_FALSE(payment.empty());
  ASSERT_FALSE(Add(sdk::RequestKind::kCustomerAdd,
                   [](sdk::Record& f) { f.Set("Name", "Pat O'Neil"); })
                   .empty());

  Run(1);
  const auto state = [&](std::int64_t id) {
    const auto e = book.Find(id);
    return e ? std::string(ledger::StateName(e->state)) + "|" + e->trans_id + "|" + e->reference
             : std::string("missing");
  };
  EXPECT_EQ(state(pat), "posted|4100000001|received payment G4100000001");
  const auto paid = Query(sdk::RequestKind::kReceivePaymentQuery,
                          [](sdk::Record& f) { f.Add("RefNumber", "G4100000001"); });
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0].GetRef("CustomerRef"), "Pat O'Neil");
  EXPECT_EQ(paid[0].Get("TotalAmount"), "25.00");
  EXPECT_TRUE(Query(sdk::RequestKind::kJournalEntryQuery,
                    [](sdk::Record& f) { f.Add("RefNumber", "G4100000001"); })
                  .empty());
  EXPECT_EQ(state(lee), "unknown||");
  EXPECT_EQ(state(ann), "intent||");
  EXPECT_EQ(state(check), "posted|4100000005|received payment G4100000005");
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "The charge of 25.00 for 'Pat O'Neil' whose outcome was unknown went "
                      "through.  Transaction ID:4100000001"),
            messages_.shown.end());

  // A transaction the ledger knows resolves no second charge of the same payer and amount.
  const auto again = line("Pat O'Neil", 2500, "cc_number", "1111", "20261201090000",
                          ledger::ChargeState::kUnknown, "");
  Run(2);
  EXPECT_EQ(state(again), "unknown||");
}

// A charge of unknown outcome that kept the order id its request carried is found only under
// that order id: a listed sale of the same card and amount under another order is not its
// outcome and leaves it unknown, however early in the ledger the line stands; the line sent for
// that sale's order takes the sale and posts it as its payer's payment.
TEST_F(PostingHistoryTest, AnUnknownChargeIsFoundOnlyUnderTheOrderIdItWasSentWith) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const auto line = [&](const char* payer, const char* order_id) {
    ledger::ChargeIntent intent{kCompany, payer, 2500, "balance", "keyed", "cc_number", "1111"};
    intent.order_id = order_id;
    const std::int64_t id = book.Begin(intent);
    book.Record(id, ledger::ChargeState::kUnknown, "", "the reply was lost");
    platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
        .Execute("update charges set time='20261201090000' where id=?", {id});
    return id;
  };
  const auto other_order = line("Ann Bo", "INV-200");
  const auto own_order = line("Pat O'Neil", "INV-100");
  ASSERT_GT(other_order, 0);
  ASSERT_GT(own_order, 0);
  ASSERT_FALSE(Add(sdk::RequestKind::kCustomerAdd,
                   [](sdk::Record& f) { f.Set("Name", "Pat O'Neil"); })
                   .empty());

  Run(1);
  const auto state = [&](std::int64_t id) {
    const auto e = book.Find(id);
    return e ? std::string(ledger::StateName(e->state)) + "|" + e->trans_id : "missing";
  };
  EXPECT_EQ(state(other_order), "unknown|");
  EXPECT_EQ(state(own_order), "posted|4100000001");
  const auto paid = Query(sdk::RequestKind::kReceivePaymentQuery,
                          [](sdk::Record& f) { f.Add("RefNumber", "G4100000001"); });
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0].GetRef("CustomerRef"), "Pat O'Neil");
}

// A charge whose sender still runs is that sender's to record: the run neither posts it nor
// resolves its intent, and leaves the row for a later run. Once the sender has ended, the next
// run takes the line and posts it, once.
TEST_F(PostingHistoryTest, AChargeItsSenderStillRunsIsLeftToTheSender) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const auto line = [&](const char* payer, std::int64_t cents, ledger::ChargeState state,
                        const char* trans_id, const std::string& owner) {
    const std::int64_t id =
        book.Begin({kCompany, payer, cents, "balance", "keyed", "cc_number", "1111"});
    platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
        .Execute("update charges set state=?, trans_id=?, owner=?, time='20261201090000' "
                 "where id=?",
                 {std::string(ledger::StateName(state)), std::string(trans_id), owner, id});
    return id;
  };
  // The test's parent runs as long as the test does.
  const std::string running = ledger::ProcessOwner(static_cast<int>(::getppid()));
  ASSERT_FALSE(running.empty());
  // Approved and being recorded by its window.
  const auto approved = line("Pat O'Neil", 2500, ledger::ChargeState::kApproved, "4100000001",
                             running);
  ASSERT_FALSE(
      Add(sdk::RequestKind::kCustomerAdd, [](sdk::Record& f) { f.Set("Name", "Pat O'Neil"); })
          .empty());
  const auto state = [&](std::int64_t id) {
    return std::string(ledger::StateName(book.Find(id)->state));
  };
  const auto entries = [&] {
    return Query(sdk::RequestKind::kReceivePaymentQuery,
                 [](sdk::Record& f) { f.Add("RefNumber", "G4100000001"); })
               .size() +
           Query(sdk::RequestKind::kJournalEntryQuery,
                 [](sdk::Record& f) { f.Add("RefNumber", "G4100000001"); })
               .size();
  };
  Run(1);
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(state(approved), "approved");
  EXPECT_NE(std::find_if(messages_.shown.begin(), messages_.shown.end(),
                         [](const std::string& m) {
                           return m.starts_with("Transaction ID:4100000001 of 'Pat O'Neil' is "
                                                "being recorded in the company file by the "
                                                "program that charged it (process ");
                         }),
            messages_.shown.end());

  // The window ended without recording it (its process is gone, its id maybe reused).
  platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
      .Execute("update charges set owner=? where id=?",
               {std::to_string(::getppid()) + ":1", approved});
  Run(2);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(state(approved), "posted");
  Run(3);
  EXPECT_EQ(entries(), 1u);

  // An intent whose sender still waits for its answer: the check sale the list shows
  // (4100000005) may be its own, so the run does not resolve it.
  const std::int64_t sending =
      book.Begin({kCompany, "Ann & Bo", 9999, "balance", "keyed", "check_account", "5678"});
  platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
      .Execute("update charges set owner=?, time='20261201090000' where id=?", {running, sending});
  Run(4);
  EXPECT_EQ(state(sending), "intent");
  EXPECT_EQ(book.Find(sending)->trans_id, "");
}

}  // namespace
}  // namespace kj::reconcile
