// The guard against the gateway simulator: an open charge is resolved through the gateway's
// transaction list (found: charged, not posted; absent: not charged); when the list cannot
// answer a person decides, No the default, and nobody there leaves the payer out.
#include "app/ledger/charge_guard.h"

#include <map>

#include <gtest/gtest.h>

#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/ledger/past_list.h"
#include "app/shell/log_format.h"
#include "app/shell/settings.h"
#include "app/testing/batch_run_helpers.h"
#include "app/testing/gateway_host.h"
#include "app/testing/shell_fixture.h"
#include "platform/db/database.h"
#include "platform/net/error.h"
#include "platform/win/clock.h"
#include "sim/gateway/simulator.h"

namespace kj::ledger {
namespace {

constexpr char kCompany[] = "DemoCo";

class ChargeGuardTest : public kj::testing::ShellFixture {
 protected:
  ChargeGuardTest() : pointer_(sim_) {
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "pw", "", ""}};
    sim_.SetRules(rules);
    sim_.AddStoredRecord({"880101", "creditcard", "4111111111111111", "1229", "", "", "", {}});
  }

  // A sale of the stored record at the gateway, as a charge sends it; answers its id.
  std::string ChargeAtGateway(const std::string& amount) {
    std::string x;
    using a_PaymentFunctions::AppendRequestElement;
    AppendRequestElement(x, "TransactionType", "sale");
    AppendRequestElement(x, "GatewayUserName", "demo");
    AppendRequestElement(x, "GatewayPassword", "pw");
    AppendRequestElement(x, "PaymentType", "creditcard");
    AppendRequestElement(x, "Customer_Vault_ID", "880101");
    AppendRequestElement(x, "Amount", amount);
    return a_PaymentFunctions::ProcessTransactionExchange(env_, x).reply.trans_id;
  }

  // A sale or credit at the gateway with the request's elements `fields` (beside the account
  // and the amount); answers its id.
  std::string SendToGateway(const std::string& type, const std::string& amount,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string x;
    using a_PaymentFunctions::AppendRequestElement;
    AppendRequestElement(x, "TransactionType", type);
    AppendRequestElement(x, "GatewayUserName", "demo");
    AppendRequestElement(x, "GatewayPassword", "pw");
    for (const auto& [name, value] : fields) AppendRequestElement(x, name, value);
    AppendRequestElement(x, "Amount", amount);
    return a_PaymentFunctions::ProcessTransactionExchange(env_, x).reply.trans_id;
  }
  // A typed card's sale as a window sends it: the card, the order id and the buyer's company.
  std::string CardSale(const std::string& amount, const std::string& number,
                       const std::string& order_id, const std::string& company_name) {
    return SendToGateway("sale", amount,
                         {{"PaymentType", "creditcard"}, {"CCNumber", number},
                          {"CCExpDate", "1229"}, {"OrderID", order_id},
                          {"Company", company_name}});
  }

  // A ledger of its own at `file` that cannot vouch for the past: a copy taken after `before`
  // ran is put back once `after` ran. Answers the put-back ledger.
  std::unique_ptr<ChargeLedger> PutBack(const std::filesystem::path& file,
                                        const std::function<void(ChargeLedger&)>& before,
                                        const std::function<void(ChargeLedger&)>& after) {
    std::filesystem::create_directories(file.parent_path());
    const std::filesystem::path copy = file.string() + ".copy";
    {
      ChargeLedger own(file);
      before(own);
      std::filesystem::copy_file(file, copy);
      after(own);
    }
    std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);
    auto put_back = std::make_unique<ChargeLedger>(file);
    EXPECT_EQ(put_back->GapsToRead(kCompany).size(), 1u);
    return put_back;
  }

  // An open charge of a program that ended long ago (its request can no longer land), unless
  // `sent` gives the intent's time.
  std::int64_t OpenCharge(ChargeState state, std::int64_t cents,
                          const std::string& sent = "20260101090000") {
    const std::int64_t id = ledger_.Begin(
        {kCompany, "Acme Tools", cents, "balance", std::string(kPathBatch), "customerid", "880101"});
    ledger_.Record(id, state, "", "");
    Backdate(id, sent);
    return id;
  }
  // Stamps the line `sent` (local time) as of that moment on every clock, the test's log time
  // being now.
  void Backdate(std::int64_t id, const std::string& sent) {
    const auto seconds = [](const std::string& t) {
      const auto n = [&](std::size_t at, std::size_t len) { return std::stoi(t.substr(at, len)); };
      const std::chrono::sys_days day{std::chrono::year{n(0, 4)} / n(4, 2) / n(6, 2)};
      return day.time_since_epoch().count() * 86400LL + n(8, 2) * 3600LL + n(10, 2) * 60LL +
             n(12, 2);
    };
    const std::int64_t age = seconds(LedgerStamp()) - seconds(sent);
    const std::int64_t utc = std::chrono::duration_cast<std::chrono::seconds>(
                                 platform::win::CurrentClock().WallNow().time_since_epoch())
                                 .count() -
                             age;
    platform::db::Database::Open(ledger_.file())
        .Execute("update charges set time=?, owner='', utc=?, mono='' where id=?",
                 {sent, utc, id});
  }

  // The program's start, while the gateway answers: the list since the ledger's newest line is
  // read once (an empty ledger has nothing to lack), and shows nothing the ledger lacks.
  void ReadAtStart() {
    EXPECT_EQ(VouchForThePast(ledger_, SaysNo(), kCompany), "");
    EXPECT_FALSE(ledger_.StartToRead(kCompany).has_value());
  }

  void FailQueries() {
    sim::gateway::Rules rules = sim_.rules();
    sim::gateway::EndpointFault fault;
    fault.drop_connection = true;
    rules.faults["query"] = fault;
    sim_.SetRules(rules);
  }

  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_;
  a_PaymentFunctions::ProgramGatewayEnvironment program_env_;
  // A kind whose query endpoint lists the stored-record id of each transaction.
  struct FormKind : kj::testing::HookedGateway {
    using HookedGateway::HookedGateway;
    kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
  };
  FormKind env_{program_env_};
  ChargeLedger ledger_{root() / "charges.db"};
  std::vector<std::string> asked_;

  // A person at the window who answers No; the questions are kept in asked_.
  GuardServices SaysNo() {
    return {env_, nullptr,
            [this](const std::string& t) {
              asked_.push_back(t);
              return false;
            },
            nullptr};
  }
};

TEST_F(ChargeGuardTest, AnUnknownChargeFoundAtTheGatewayHoldsItsPayerAsChargedNotPosted) {
  const std::int64_t id = OpenCharge(ChargeState::kUnknown, 15100);
  ChargeAtGateway("20.00");  // another amount is not this charge
  const std::string trans = ChargeAtGateway("151.00");
  GuardServices services = SaysNo();
  std::string why;
  EXPECT_FALSE(ClearPayer(ledger_, services, kCompany, "Acme Tools", &why));
  const auto e = ledger_.Find(id);
  EXPECT_EQ(e->state, ChargeState::kNotPosted);
  EXPECT_EQ(e->trans_id, trans);
  ASSERT_EQ(asked_.size(), 1u);  // charged, not posted: the person is asked, and says No
  EXPECT_NE(asked_[0].find("not recorded in the company file"), std::string::npos);
  EXPECT_NE(why.find(trans), std::string::npos);

  // Once the company file holds the posting, the payer is free.
  services.posted_in_books = [&](const ChargeEntry& c) { return c.trans_id == trans; };
  EXPECT_TRUE(ClearPayer(ledger_, services, kCompany, "Acme Tools", &why));
  EXPECT_EQ(ledger_.Find(id)->state, ChargeState::kPosted);
  EXPECT_EQ(ledger_.Find(id)->reference, "found G" + trans);
}

TEST_F(ChargeGuardTest, AnUnknownChargeAbsentFromTheGatewayIsClosedWithoutAQuestion) {
  // A sale of the same amount that the ledger accounts for already is not this charge.
  const std::string earlier = ChargeAtGateway("151.00");
  const std::int64_t done = ledger_.Begin(
      {kCompany, "Acme Tools", 15100, "balance", std::string(kPathBatch), "customerid", "880101"});
  ledger_.Record(done, ChargeState::kApproved, earlier, "");
  ledger_.Posted(done, "TXN-1");
  const std::int64_t id = OpenCharge(ChargeState::kIntent, 15100);
  GuardServices services = SaysNo();
  EXPECT_TRUE(ClearPayer(ledger_, services, kCompany, "Acme Tools", nullptr));
  EXPECT_EQ(ledger_.Find(id)->state, ChargeState::kNotCharged);
  EXPECT_TRUE(asked_.empty());
}

TEST_F(ChargeGuardTest, WhenTheListCannotAnswerAPersonDecidesAndNobodyMeansNo) {
  const std::int64_t id = OpenCharge(ChargeState::kUnknown, 15100);
  ReadAtStart();
  FailQueries();
  // Unattended: nobody to ask; the payer stays held.
  GuardServices nobody{env_, nullptr, nullptr, nullptr};
  std::string why;
  EXPECT_FALSE(ClearPayer(ledger_, nobody, kCompany, "Acme Tools", &why));
  EXPECT_NE(why.find("unknown outcome"), std::string::npos);
  EXPECT_EQ(HeldPayers(ledger_, nobody, kCompany), std::set<std::string>{"Acme Tools"});
  // A person who answers No.
  GuardServices says_no = SaysNo();
  EXPECT_FALSE(ClearPayer(ledger_, says_no, kCompany, "Acme Tools", nullptr));
  EXPECT_EQ(ledger_.Find(id)->state, ChargeState::kUnknown);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_NE(asked_[0].find("Acme Tools' charge of 151.00 on 2026-01-01 at 09:00 has no answer yet"),
            std::string::npos)
      << asked_[0];
  EXPECT_NE(asked_[0].find("Charge Acme Tools again anyway?"), std::string::npos) << asked_[0];
  // A person who answers Yes releases the payer, on record.
  GuardServices says_yes{env_, nullptr, [](const std::string&) { return true; },
                         nullptr};
  EXPECT_TRUE(ClearPayer(ledger_, says_yes, kCompany, "Acme Tools", nullptr));
  EXPECT_EQ(ledger_.Find(id)->state, ChargeState::kReleased);
}

// The question and the hold name the charge in doubt and its payer, apart from the payer about to
// be charged, and the company file it was made from when that is another: a card whose charge
// for Acme Tools has no answer holds Corner Cafe, and what to record goes into the file that
// charged it.
TEST_F(ChargeGuardTest, TheQuestionNamesThePayerInDoubtAndItsCompanyFile) {
  struct Case {
    const char* company;  // where Acme Tools' charge was made
    ChargeState state;
    const char* asked;    // in the question to Corner Cafe's cashier
    const char* held;     // in the hold when the answer is No
  };
  const Case cases[] = {
      {kCompany, ChargeState::kUnknown,
       "Acme Tools' charge of 151.00 on 2026-01-01 at 09:00 on card 1111 1229 has no answer yet",
       "an earlier charge of 151.00 for 'Acme Tools' on card 1111 1229 (keyed, 2026-01-01 09:00)"
       " has an unknown outcome"},
      {kCompany, ChargeState::kNotPosted,
       "Acme Tools' charge of 151.00 on 2026-01-01 at 09:00 on card 1111 1229 was approved by the "
       "gateway (Transaction ID: 9001) and is not recorded in the company file yet.",
       "record the received payment G9001 of 151.00 from 'Acme Tools' in the company file ("},
      {"BranchOffice", ChargeState::kNotPosted,
       "from the company file 'BranchOffice' was approved by the gateway (Transaction ID: 9001) "
       "and is not recorded in the company file 'BranchOffice' yet.",
       "record the received payment G9001 of 151.00 from 'Acme Tools' in the company file "
       "'BranchOffice', where it was charged"},
  };
  ReadAtStart();
  FailQueries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const std::int64_t id = ledger_.Begin({c.company, "Acme Tools", 15100, "invoice 1001",
                                           std::string(kPathKeyed), "cc_number", "1111",
                                           "card 1111 1229"});
    ledger_.Record(id, c.state, c.state == ChargeState::kNotPosted ? "9001" : "", "");
    Backdate(id, "20260101090000");
    asked_.clear();
    GuardServices services = SaysNo();
    std::string why;
    EXPECT_FALSE(ClearPayer(ledger_, services, kCompany, "Corner Cafe", &why, "card 1111 1229"));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find(c.asked), std::string::npos) << asked_[0];
    EXPECT_NE(asked_[0].find("Charge Corner Cafe anyway?"), std::string::npos) << asked_[0];
    EXPECT_NE(why.find(c.held), std::string::npos) << why;
    ledger_.Record(id, ChargeState::kReleased, "", "test");
  }
}

// A charge of open items the company file holds only as the journal entry "G<id>" is not
// recorded beside it: the question and the hold say to replace that entry, never to record the
// payment G<id> (which would put the money in the books twice). A sales receipt's charge is
// not asked about a journal entry.
TEST_F(ChargeGuardTest, AChargeBookedAsAJournalEntryIsToldToBeReplacedNotRecordedAgain) {
  struct Case {
    const char* company;
    const char* pays;
    std::string_view path;
    const char* payer;
    const char* held;  // in the question and in the hold
  };
  const Case cases[] = {
      {kCompany, "invoice 1001", kPathKeyed, "Acme Tools",
       "went through (Transaction ID: 9001) and is in the company file only as the journal entry "
       "G9001, which pays nothing it was charged for; delete the journal entry G9001 in the "
       "company file and receive the payment of 151.00 from 'Acme Tools' for invoice 1001 under "
       "the reference G9001 in its place"},
      {"BranchOffice", "balance", kPathBatch, "Acme Tools",
       "is in the company file 'BranchOffice' only as the journal entry G9001, which pays nothing "
       "it was charged for; delete the journal entry G9001 in the company file 'BranchOffice' and "
       "receive the payment of 151.00 from 'Acme Tools' under the reference G9001 in its place"},
      {kCompany, "bill B-32", kPathVendorBatch, "Paper Supply Co",
       "delete the journal entry G9001 in the company file and pay bill B-32 of 'Paper Supply Co' "
       "with 151.00 under the reference G9001 in its place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pays);
    // Another company file's charge is met through its card.
    const std::int64_t id = ledger_.Begin({c.company, c.payer, 15100, c.pays, std::string(c.path),
                                           "customerid", "880101", "card 1111 1229"});
    ASSERT_GT(id, 0);
    ledger_.Record(id, ChargeState::kNotPosted, "9001", "");
    asked_.clear();
    GuardServices services = SaysNo();
    std::vector<std::string> looked;
    services.journal_in_books = [&](const ChargeEntry& e) {
      looked.push_back(e.trans_id);
      return true;
    };
    std::string why;
    EXPECT_FALSE(ClearPayer(ledger_, services, kCompany, c.payer, &why, "card 1111 1229"));
    EXPECT_EQ(looked, std::vector<std::string>{"9001"});
    ASSERT_EQ(asked_.size(), 1u);
    for (const std::string& told : {asked_[0], why}) {
      EXPECT_NE(told.find(c.held), std::string::npos) << told;
      EXPECT_EQ(told.find("record the"), std::string::npos) << told;
      EXPECT_EQ(told.find("not recorded in the company file"), std::string::npos) << told;
    }
    // Unattended: the same hold, nobody asked.
    GuardServices nobody{env_, nullptr, nullptr, nullptr};
    nobody.journal_in_books = services.journal_in_books;
    std::string unattended;
    EXPECT_FALSE(ClearPayer(ledger_, nobody, kCompany, c.payer, &unattended, "card 1111 1229"));
    EXPECT_EQ(unattended, why);
    EXPECT_EQ(ledger_.Find(id)->state, ChargeState::kNotPosted);
    ledger_.Record(id, ChargeState::kReleased, "", "test");
  }
  // A sale to a sales receipt: its journal entry is not asked about.
  const std::int64_t receipt = ledger_.Begin({kCompany, "Lee Wong", 4000, "sales receipt",
                                              std::string(kPathKeyed), "customerid", "880102"});
  ledger_.Record(receipt, ChargeState::kNotPosted, "9002", "");
  GuardServices services = SaysNo();
  bool looked = false;
  services.journal_in_books = [&](const ChargeEntry&) { return looked = true; };
  std::string why;
  EXPECT_FALSE(ClearPayer(ledger_, services, kCompany, "Lee Wong", &why));
  EXPECT_FALSE(looked);
  EXPECT_NE(why.find("record the sale G9002"), std::string::npos) << why;
}

// A sale of the same payer, card and amount as one approved a short while ago asks once, naming
// that sale; No sends nothing. Another card, another amount or an older sale asks nothing.
TEST_F(ChargeGuardTest, TheSameSaleAgainSoonAfterItsApprovalAsksOnce) {
  const std::int64_t first = ledger_.Begin({kCompany, "Acme Tools", 15100, "open invoices",
                                            std::string(kPathKeyed), "cc_number", "1111",
                                            "card 1111 1229"});
  ledger_.Record(first, ChargeState::kApproved, "9001", "");
  ledger_.Posted(first, "TXN-1");
  ChargeIntent again{kCompany, "Acme Tools", 15100, "open invoices", std::string(kPathKeyed),
                     "cc_number", "1111", "record 777001 card 1111"};
  GuardServices services = SaysNo();
  std::string why;
  EXPECT_FALSE(AskBeforeRepeat(ledger_, services, again, &why, std::chrono::minutes(20)));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_NE(asked_[0].find("Acme Tools' charge of 151.00 at "), std::string::npos) << asked_[0];
  EXPECT_NE(asked_[0].find("(Transaction ID: 9001)"), std::string::npos) << asked_[0];
  EXPECT_NE(asked_[0].find("Charge Acme Tools 151.00 again?"), std::string::npos) << asked_[0];
  EXPECT_NE(why.find("Transaction ID: 9001"), std::string::npos) << why;
  GuardServices nobody{env_, nullptr, nullptr, nullptr};
  EXPECT_FALSE(AskBeforeRepeat(ledger_, nobody, again, nullptr, std::chrono::minutes(20)));
  GuardServices says_yes{env_, nullptr, [](const std::string&) { return true; }, nullptr};
  EXPECT_TRUE(AskBeforeRepeat(ledger_, says_yes, again, nullptr, std::chrono::minutes(20)));

  asked_.clear();
  ChargeIntent other_card = again;
  other_card.instrument = "card 4444 1230";
  ChargeIntent other_amount = again;
  other_amount.cents = 5100;
  for (const ChargeIntent& i : {other_card, other_amount}) {
    EXPECT_TRUE(AskBeforeRepeat(ledger_, services, i, nullptr, std::chrono::minutes(20)));
  }
  Backdate(first, "20260101090000");
  EXPECT_TRUE(AskBeforeRepeat(ledger_, services, again, nullptr, std::chrono::minutes(20)));
  EXPECT_TRUE(asked_.empty());
}

// A request that may still reach the gateway is never resolved by the list's silence: an intent
// this process is still sending, an intent of another running process, and an unknown charge
// younger than the exchange's time-out and its margin hold the payer without a question (a
// person's Yes must not send a second charge). Once the window has passed and no process runs
// it, the list decides. An outcome that arrives for a line closed meanwhile is kept apart.
TEST_F(ChargeGuardTest, ARequestThatMayStillLandHoldsItsPayerUntilItCannot) {
  GuardServices says_yes{env_, nullptr,
                         [this](const std::string& t) {
                           asked_.push_back(t);
                           return true;
                         },
                         nullptr};
  says_yes.in_flight_window = std::chrono::seconds(120);
  const ScopedLogTimeOverride clock([] { return LogDateTime{2026, 12, 15, 10, 0, 0}; });
  // Sent by this process, no answer yet.
  const std::int64_t sending = ledger_.Begin(
      {kCompany, "Acme Tools", 15100, "balance", std::string(kPathKeyed), "customerid", "880101"});
  Backdate(sending, "20260101090000");
  platform::db::Database::Open(ledger_.file())
      .Execute("update charges set owner=? where id=?", {ThisProcessOwner(), sending});
  std::string why;
  EXPECT_FALSE(ClearPayer(ledger_, says_yes, kCompany, "Acme Tools", &why));
  EXPECT_NE(why.find("may still be on its way"), std::string::npos) << why;
  EXPECT_EQ(ledger_.Find(sending)->state, ChargeState::kIntent);
  // Its answer comes: unknown, 100 s ago: still inside the window.
  ledger_.Record(sending, ChargeState::kUnknown, "", "time-out");
  Backdate(sending, "20261215095820");
  EXPECT_FALSE(ClearPayer(ledger_, says_yes, kCompany, "Acme Tools", &why));
  EXPECT_EQ(ledger_.Find(sending)->state, ChargeState::kUnknown);
  // Past the window the list decides: it shows nothing, so it was not charged.
  Backdate(sending, "20261215095750");
  EXPECT_TRUE(ClearPayer(ledger_, says_yes, kCompany, "Acme Tools", &why));
  EXPECT_EQ(ledger_.Find(sending)->state, ChargeState::kNotCharged);
  EXPECT_TRUE(asked_.empty());

  // An old intent of a process that still runs (this one, by its owner text, as another would
  // read it: pid and start time) holds; one whose process ended does not.
  const std::int64_t other = OpenCharge(ChargeState::kIntent, 15100);
  platform::db::Database::Open(ledger_.file())
      .Execute("update charges set owner=? where id=?",
               {std::to_string(::getppid()) + ":" + "0", other});
  EXPECT_TRUE(ClearPayer(ledger_, says_yes, kCompany, "Acme Tools", &why));  // start differs
  EXPECT_EQ(ledger_.Find(other)->state, ChargeState::kNotCharged);

  // The late approval of the closed line is a fact of its own; the line stays as closed.
  EXPECT_FALSE(ledger_.Record(sending, ChargeState::kApproved, "7001", ""));
  EXPECT_EQ(ledger_.Find(sending)->state, ChargeState::kNotCharged);
  const auto late = ledger_.LateOutcomes(kCompany);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].charge_id, sending);
  EXPECT_EQ(late[0].state, "approved");
  EXPECT_EQ(late[0].trans_id, "7001");
  EXPECT_NE(LateOutcomeText(sending, "approved", "7001").find("charged twice"),
            std::string::npos);
  // It stays on the list of possible double charges until the person marks it seen; a sale a
  // reconciliation lists is listed once however often it is found.
  auto twice = ledger_.ChargedTwice(kCompany);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].charge_id, sending);
  EXPECT_EQ(twice[0].second_trans_id, "7001");
  EXPECT_TRUE(ledger_.NoteChargedTwice(kCompany, other, "7002", "7003", "found beside"));
  EXPECT_FALSE(ledger_.NoteChargedTwice(kCompany, other, "7002", "7003", "found again"));
  ASSERT_EQ(ledger_.ChargedTwice(kCompany).size(), 2u);
  ledger_.MarkSeen(twice[0].id);
  twice = ledger_.ChargedTwice(kCompany);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].first_trans_id, "7002");
  EXPECT_EQ(ledger_.ChargedTwice(kCompany, /*with_seen=*/true).size(), 2u);
  EXPECT_TRUE(ledger_.ChargedTwice("OtherCo").empty());
}

// A ledger put back from an older copy of this machine (the same mark) lacks the lines made
// since: its count of commits is behind the one kept outside it. Nobody is charged until the
// gateway's list of those days was read, and a sale found there that the company file does not
// hold holds its payer; a list that cannot be read charges nobody.
TEST_F(ChargeGuardTest, ALedgerPutBackFromAnOlderCopyReadsTheListBeforeAnyoneIsCharged) {
  const std::filesystem::path file = root() / "own" / "charges.db";
  std::filesystem::create_directories(file.parent_path());
  const std::filesystem::path copy = root() / "copy.db";
  {
    ChargeLedger own(file);
    const std::int64_t first = own.Begin({kCompany, "Corner Cafe", 4200, "sales receipt",
                                          std::string(kPathSwipe), "", ""});
    own.Record(first, ChargeState::kApproved, "6001", "");
    own.Posted(first, "G6001");
    std::filesystem::copy_file(file, copy);
    const std::int64_t lost = own.Begin({kCompany, "Acme Tools", 15100, "balance",
                                         std::string(kPathKeyed), "customerid", "880101"});
    own.Record(lost, ChargeState::kUnknown, "", "no answer");
  }
  const std::string trans = ChargeAtGateway("151.00");
  std::filesystem::copy_file(copy, file, std::filesystem::copy_options::overwrite_existing);

  ChargeLedger put_back(file);
  // The copy is this machine's (its mark agrees), and it does not know Acme Tools' sale.
  ASSERT_EQ(put_back.GapsToRead(kCompany).size(), 1u);
  EXPECT_NE(put_back.GapsToRead(kCompany)[0].why.find("put back from an older copy"),
            std::string::npos);
  EXPECT_TRUE(put_back.OpenCharges(kCompany).empty());
  // Nothing is begun before the list is read.
  EXPECT_THROW(put_back.Begin({kCompany, "Blue Sky Bakery", 900, "balance",
                               std::string(kPathKeyed), "", ""}),
               LedgerError);
  // A list that cannot be read charges nobody.
  GuardServices services = SaysNo();
  FailQueries();
  std::string why;
  EXPECT_THROW(ClearPayer(put_back, services, kCompany, "Acme Tools", &why), LedgerError);
  sim_.SetRules([&] {
    sim::gateway::Rules rules = sim_.rules();
    rules.faults.clear();
    return rules;
  }());
  services.name_payer = [](const std::string&, const ListedSale& sale) {
    SalePayer named{true, {}, "invoice 1001"};
    if (sale.customer_id == "880101") named.payers = {"Acme Tools"};
    return named;
  };
  services.sale_in_books = [](const std::string&, const ListedSale&, std::string*) {
    return false;
  };
  std::vector<std::string> told;
  services.tell = [&](const std::string& t) { told.push_back(t); };
  EXPECT_FALSE(ClearPayer(put_back, services, kCompany, "Acme Tools", &why));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("Transaction ID " + trans + ", 151.00 for 'Acme Tools'"),
            std::string::npos)
      << told[0];
  const std::vector<ChargeEntry> open = put_back.OpenCharges(kCompany, "Acme Tools");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].state, ChargeState::kNotPosted);
  EXPECT_EQ(open[0].trans_id, trans);
  EXPECT_EQ(open[0].pays, "invoice 1001");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_NE(asked_[0].find("was found in the gateway's transaction list (Transaction ID: " +
                           trans + ")"),
            std::string::npos)
      << asked_[0];
  // A reconciliation that could not record it gives it back with its own reason: the question
  // still says where the sale was found, not the reason spliced in as a verb.
  put_back.Record(open[0].id, ChargeState::kNotPosted, "", "a reconciliation could not record it");
  EXPECT_FALSE(ClearPayer(put_back, services, kCompany, "Acme Tools", &why));
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_NE(asked_[1].find("was found in the gateway's transaction list (Transaction ID: " +
                           trans + ")"),
            std::string::npos)
      << asked_[1];
  EXPECT_EQ(asked_[1].find("was a reconciliation"), std::string::npos) << asked_[1];
  // Read once: the next payer is charged without another reading, and Acme Tools stays held.
  EXPECT_TRUE(put_back.GapsToRead(kCompany).empty());
  EXPECT_GT(put_back.Begin({kCompany, "Blue Sky Bakery", 900, "balance",
                            std::string(kPathKeyed), "", ""}),
            0);
  EXPECT_EQ(put_back.Begin({kCompany, "Acme Tools", 15100, "balance", std::string(kPathKeyed),
                            "customerid", "880101"}),
            0);
}

// A sale found in the list while the ledger could not vouch for the past is first the answer
// of the ledger's own charge that never got one (the same order id, amount and card): that line
// becomes charged, and no second line is made beside it, whatever name the company file would
// give the sale. A name that is not its payer's would take the sale's id from the payer's own
// line, which would then be closed as not charged, and the payer charged again.
TEST_F(ChargeGuardTest, AFoundSaleIsFirstTheAnswerOfTheLedgersOwnCharge) {
  std::int64_t own_line = 0;
  auto book = PutBack(
      root() / "own" / "charges.db",
      [&](ChargeLedger& l) {
        ChargeIntent i{kCompany, "Acme Tools", 15100, "balance", std::string(kPathKeyed),
                       "cc_number", "1111"};
        i.instrument = "card 1111 1229";
        i.order_id = "3FA94C21D07B-20261217";
        own_line = l.Begin(i);
        l.Record(own_line, ChargeState::kUnknown, "", "no answer");
        // The program that sent it was killed.
        platform::db::Database::Open(l.file())
            .Execute("update charges set owner='' where id=?", {own_line});
      },
      [&](ChargeLedger& l) {
        // A later commit the copy lacks (a kill after the count's write leaves the same).
        l.Begin({kCompany, "Blue Sky Bakery", 900, "balance", std::string(kPathKeyed), "", ""});
      });
  ASSERT_EQ(book->Find(own_line)->state, ChargeState::kUnknown);
  // Another card of the same amount and order, and another order on the same card, are not it.
  CardSale("151.00", "5555555555554444", "3FA94C21D07B-20261217", "Acme Tools Inc");
  CardSale("151.00", "4111111111111111", "1002", "Acme Tools Inc");
  const std::string trans =
      CardSale("151.00", "4111111111111111", "3FA94C21D07B-20261217", "Acme Tools Inc");
  GuardServices services = SaysNo();
  services.sale_in_books = [](const std::string&, const ListedSale&, std::string*) {
    return false;
  };
  // What the company file would make of the sale alone: a customer of the list's company.
  services.name_payer = [](const std::string&, const ListedSale&) {
    return SalePayer{true, {"Acme Tools Inc"}, "balance"};
  };
  std::vector<std::string> told;
  services.tell = [&](const std::string& t) { told.push_back(t); };
  std::string why;
  EXPECT_FALSE(ClearPayer(*book, services, kCompany, "Acme Tools", &why));
  const auto line = book->Find(own_line);
  EXPECT_EQ(line->state, ChargeState::kNotPosted);
  EXPECT_EQ(line->trans_id, trans);
  int lines_of_the_sale = 0;
  for (const ChargeEntry& e : book->Entries(kCompany)) lines_of_the_sale += e.trans_id == trans;
  EXPECT_EQ(lines_of_the_sale, 1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("Transaction ID " + trans + ", 151.00 for 'Acme Tools' (order "
                         "3FA94C21D07B-20261217), the answer its own charge of "),
            std::string::npos)
      << told[0];
  EXPECT_NE(why.find("Transaction ID: " + trans), std::string::npos) << why;
}

// A found sale holds the payers the company file names for it: one when it can tell, each of
// several when it cannot (the box names them all), nobody when it names none or the sale is
// not the program's own. It holds no other payer whose card ends in the same four digits.
TEST_F(ChargeGuardTest, AFoundSaleHoldsThePayersTheCompanyFileNamesAndNobodyElse) {
  struct Case {
    const char* name;
    SalePayer named;
    std::vector<std::string> held;  // of Acme Tools, Acme Tools Inc, Walk In
    const char* told;
  };
  const std::vector<Case> cases = {
      {"one", {true, {"Acme Tools"}, "invoice 1001"}, {"Acme Tools"}, "for 'Acme Tools' (order"},
      {"several",
       {true, {"Acme Tools", "Acme Tools Inc"}, "balance"},
       {"Acme Tools", "Acme Tools Inc"},
       "cannot tell whose it is: 'Acme Tools' or 'Acme Tools Inc' (each is held)"},
      {"none", {true, {}, "balance"}, {}, "paid by no customer or vendor the company file names"},
      {"not its own", {false, {"Walk In"}, "balance"}, {}, "1 sale there was not made by this"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto book = PutBack(
        root() / ("case" + std::to_string(n++)) / "charges.db",
        [](ChargeLedger& l) {
          const std::int64_t id = l.Begin(
              {kCompany, "Corner Cafe", 4200, "sales receipt", std::string(kPathSwipe), "", ""});
          l.Record(id, ChargeState::kDeclined, "", "");
        },
        [](ChargeLedger& l) {
          l.Begin({kCompany, "Blue Sky Bakery", 900, "balance", std::string(kPathKeyed), "", ""});
        });
    // Another amount each case: the gateway's duplicate rule would refuse the same sale.
    const std::string trans = CardSale(std::to_string(32 + n) + ".00", "4111111111111111",
                                       "1001", "Acme Tools Inc");
    ASSERT_FALSE(trans.empty());
    GuardServices services = SaysNo();
    services.sale_in_books = [&](const std::string&, const ListedSale& sale, std::string*) {
      return sale.trans_id != trans;  // the earlier cases' sales are recorded
    };
    services.name_payer = [&](const std::string&, const ListedSale&) { return c.named; };
    const std::string text = VouchForThePast(*book, services, kCompany);
    EXPECT_NE(text.find(c.told), std::string::npos) << text;
    EXPECT_EQ(text.find("-20)"), std::string::npos) << text;
    for (const char* payer : {"Acme Tools", "Acme Tools Inc", "Walk In"}) {
      const bool held = std::find(c.held.begin(), c.held.end(), payer) != c.held.end();
      EXPECT_EQ(book->OpenCharges(kCompany, payer).size(), held ? 1u : 0u) << payer;
    }
    // Another customer paying with a card of the same last four is not held by it.
    std::string why;
    EXPECT_TRUE(ClearPayer(*book, services, kCompany, "Corner Cafe", &why, "card 1111 1229"))
        << why;
  }
}

// A data root put back whole from a backup while no program ran (the ledger, its count of
// commits and its mark agree with each other) knows of nothing it cannot vouch for: the list a
// program reads at its start, from the ledger's newest line on, finds the program's sale the
// copy lacks and holds its payer, and is not read again by the same program.
TEST_F(ChargeGuardTest, AProgramsStartFindsTheSalesALedgerPutBackWithItsWholeDataRootLacks) {
  const std::filesystem::path file = root() / "data" / "charges.db";
  const std::filesystem::path backup = root() / "backup";
  std::filesystem::create_directories(file.parent_path());
  {
    ChargeLedger own(file);
    ChargeIntent cafe{kCompany, "Corner Cafe", 4200, "sales receipt", std::string(kPathKeyed),
                      "cc_number", "4444"};
    cafe.order_id = "7C0FFEE00001-20261217";
    const std::int64_t id = own.Begin(cafe);
    own.Record(id, ChargeState::kApproved,
               CardSale("42.00", "5555555555554444", cafe.order_id, ""), "");
    std::filesystem::copy(file.parent_path(), backup, std::filesystem::copy_options::recursive);
    // Acme Tools' charge, committed after the backup was taken, and approved.
    ChargeIntent acme{kCompany, "Acme Tools", 15100, "balance", std::string(kPathKeyed),
                      "cc_number", "1111"};
    acme.order_id = "3FA94C21D07B-20261217";
    const std::int64_t acme_line = own.Begin(acme);
    own.Record(acme_line, ChargeState::kApproved,
               CardSale("151.00", "4111111111111111", acme.order_id, "Acme Tools Inc"), "");
  }
  // A counter sale at the gateway, made by no program.
  CardSale("33.00", "4012888888881881", "", "Walk In");
  std::filesystem::remove_all(file.parent_path());
  std::filesystem::copy(backup, file.parent_path(), std::filesystem::copy_options::recursive);

  ChargeLedger started(file);
  ASSERT_TRUE(started.GapsToRead(kCompany).empty()) << "the copy tells itself: proves nothing";
  GuardServices services = SaysNo();
  services.sale_in_books = [](const std::string&, const ListedSale&, std::string*) {
    return false;
  };
  services.name_payer = [](const std::string&, const ListedSale& sale) {
    return sale.order_id == "3FA94C21D07B-20261217" ? SalePayer{true, {"Acme Tools"}, "balance"}
                                                    : SalePayer{};
  };
  std::vector<std::string> told;
  services.tell = [&](const std::string& t) { told.push_back(t); };
  std::string why;
  EXPECT_FALSE(ClearPayer(started, services, kCompany, "Acme Tools", &why));
  EXPECT_NE(why.find("went through"), std::string::npos) << why;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("151.00 for 'Acme Tools' (order 3FA94C21D07B-20261217)"),
            std::string::npos)
      << told[0];
  EXPECT_NE(told[0].find("put back whole"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("1 sale there was not made by this program"), std::string::npos)
      << told[0];
  // Read once a start: with the gateway's list gone silent, the next payer is charged without
  // another reading, and Acme Tools stays held by its line.
  FailQueries();
  told.clear();
  EXPECT_TRUE(ClearPayer(started, services, kCompany, "Blue Sky Bakery", &why)) << why;
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(started.OpenCharges(kCompany, "Acme Tools").size(), 1u);
  EXPECT_TRUE(started.OpenCharges(kCompany, "Walk In").empty());
}

// At a start the list is read before anyone is charged: a list that cannot be read holds every
// charge and says why (an empty ledger, a new installation's, has nothing to lack and is not
// held); once read, a sale the ledger has a line of (sent, its answer lost) is that line's,
// left to the guard's own question, never a second line; nothing found is told to nobody.
TEST_F(ChargeGuardTest, TheListAtAStartHoldsEveryChargeUntilItIsRead) {
  FailQueries();
  GuardServices services = SaysNo();
  services.sale_in_books = [](const std::string&, const ListedSale&, std::string*) {
    return false;
  };
  services.name_payer = [](const std::string&, const ListedSale&) {
    return SalePayer{true, {"Acme Tools"}, "balance"};
  };
  std::vector<std::string> told;
  services.tell = [&](const std::string& t) { told.push_back(t); };
  {
    std::filesystem::create_directories(root() / "fresh");
    ChargeLedger fresh(root() / "fresh" / "charges.db");
    std::string why;
    EXPECT_TRUE(ClearPayer(fresh, services, kCompany, "Corner Cafe", &why)) << why;
  }
  ChargeIntent acme{kCompany, "Acme Tools", 15100, "balance", std::string(kPathKeyed),
                    "cc_number", "1111"};
  acme.order_id = "3FA94C21D07B-20261217";
  const std::int64_t line = ledger_.Begin(acme);
  ledger_.Record(line, ChargeState::kUnknown, "", "no answer");
  Backdate(line, "20260101090000");

  ChargeLedger started(ledger_.file());
  std::string why;
  try {
    ClearPayer(started, services, kCompany, "Corner Cafe", &why);
    ADD_FAILURE() << "charged while the list at the start could not be read";
  } catch (const LedgerError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be read, and nobody is charged until it can"),
              std::string::npos)
        << e.what();
  }
  // The gateway answers again; Acme Tools' sale, whose answer was lost, is there.
  sim::gateway::Rules rules = sim_.rules();
  rules.faults.erase("query");
  sim_.SetRules(rules);
  const std::string trans = CardSale("151.00", "4111111111111111", acme.order_id, "Acme Tools");
  EXPECT_TRUE(ClearPayer(started, services, kCompany, "Corner Cafe", &why)) << why;
  EXPECT_TRUE(told.empty()) << told.front();
  EXPECT_EQ(started.Find(line)->state, ChargeState::kUnknown);
  EXPECT_FALSE(ClearPayer(started, services, kCompany, "Acme Tools", &why));
  EXPECT_EQ(started.Find(line)->state, ChargeState::kNotPosted);
  EXPECT_EQ(started.Find(line)->trans_id, trans);
  EXPECT_EQ(started.OpenCharges(kCompany, "Acme Tools").size(), 1u);
}

// The gateway's list read in date windows (the whole period's reply over the size bound, so it
// is read again in shorter ones) is read whole: the charge that the first window shows is
// found, though the last window does not show it.
TEST_F(ChargeGuardTest, AListReadInWindowsKeepsEveryWindowsSales) {
  const std::int64_t id = OpenCharge(ChargeState::kUnknown, 15100);
  struct WindowedList : kj::testing::HookedGateway {
    using HookedGateway::HookedGateway;
    kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
    int windows = 0;
    a_PaymentFunctions::HttpPostReply HttpPost(
        const a_PaymentFunctions::HttpPostRequest& r) override {
      if (r.body.find("start_date=") == std::string::npos) return HookedGateway::HttpPost(r);
      const bool whole = r.body.find("end_date=") == std::string::npos;
      if (whole && windows == 0) {
        throw platform::net::NetError(platform::net::kErrReplyTooLarge, "list", "too large",
                                      true);
      }
      ++windows;
      // The first window holds the charge; every later one another payer's sale.
      const std::string sale = windows == 1 ? "<transaction_id>4001</transaction_id>"
                                              "<customerid>880101</customerid><action><amount>"
                                              "151.00</amount>"
                                            : "<transaction_id>40" + std::to_string(windows) +
                                                  "0</transaction_id><customerid>990202"
                                                  "</customerid><action><amount>20.00</amount>";
      return {200,
              "<nm_response><transaction>" + sale +
                  "<action_type>sale</action_type><success>1</success><date>20261201100000"
                  "</date></action></transaction></nm_response>",
              "text/xml"};
    }
  } windowed{program_env_};
  GuardServices services{windowed, nullptr, [](const std::string&) { return false; }, nullptr};
  std::string why;
  EXPECT_FALSE(ClearPayer(ledger_, services, kCompany, "Acme Tools", &why));
  ASSERT_GT(windowed.windows, 1) << "the list was read in one reply: the test proves nothing";
  EXPECT_EQ(ledger_.Find(id)->state, ChargeState::kNotPosted) << ledger_.Find(id)->reason;
  EXPECT_EQ(ledger_.Find(id)->trans_id, "4001");
}

TEST(ListedDayTest, ReadsTheDateOfEitherListAndOfTheLedger) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12/1/2026 10:02:03 AM", "2026-12-01"}, {"7/14/2026 9:00:00 PM", "2026-07-14"},
      {"20261217093000", "2026-12-17"},         {"20261217", "2026-12-17"},
      {"13/40/2026", "13/40/2026"},             {"", ""},
      {"yesterday", "yesterday"},
  };
  for (const auto& [date, day] : cases) EXPECT_EQ(ListedDay(date), day) << date;
}

TEST(ListedSalesTest, TakesSalesAndCreditsThatStand) {
  const std::string query =
      "<nm_response><transaction><transaction_id>41</transaction_id><order_id>B-32</order_id>"
      "<action><amount>40.00</amount><action_type>credit</action_type><success>1</success>"
      "<date>20261217093000</date></action></transaction>"
      "<transaction><transaction_id>42</transaction_id><action><amount>15.00</amount>"
      "<action_type>sale</action_type><success>1</success></action><action><amount>15.00"
      "</amount><action_type>void</action_type><success>1</success></action></transaction>"
      "<transaction><transaction_id>43</transaction_id><company>Walk In</company><action>"
      "<amount>33.00</amount><action_type>sale</action_type><success>1</success></action>"
      "</transaction></nm_response>";
  const std::vector<ListedSale> sales = ListedSales(query, false);
  ASSERT_EQ(sales.size(), 2u);  // 42 was voided
  EXPECT_EQ(sales[0].trans_id, "41");
  EXPECT_TRUE(sales[0].credit);
  EXPECT_EQ(sales[0].cents, 4000);
  EXPECT_EQ(sales[0].order_id, "B-32");
  EXPECT_EQ(sales[1].trans_id, "43");
  EXPECT_FALSE(sales[1].credit);
  EXPECT_EQ(sales[1].company_name, "Walk In");
  const std::string qvz =
      "<transactions><transaction><id>7</id><transactiontype>credit</transactiontype><orderid>"
      "B-32</orderid><amount>40.00</amount><responsestatuscode>1</responsestatuscode>"
      "<company>Paper Supply Co</company></transaction></transactions>";
  const std::vector<ListedSale> credits = ListedSales(qvz, true);
  ASSERT_EQ(credits.size(), 1u);
  EXPECT_TRUE(credits[0].credit);
  EXPECT_EQ(credits[0].company_name, "Paper Supply Co");
}

TEST(FindChargeInListTest, ReadsBothListShapes) {
  ChargeEntry e;
  e.cents = 15100;
  e.match_element = "customerid";
  e.match_value = "880101";
  const std::string query =
      "<nm_response><transaction><transaction_id>41</transaction_id><customerid>880101"
      "</customerid><action><amount>151.00</amount><action_type>sale</action_type><success>0"
      "</success></action></transaction><transaction><transaction_id>42</transaction_id>"
      "<customerid>880101</customerid><action><amount>151.00</amount><action_type>sale"
      "</action_type><success>1</success></action></transaction></nm_response>";
  EXPECT_EQ(FindChargeInList(query, false, e, {}).trans_id, "42");  // 41 was declined
  EXPECT_EQ(FindChargeInList(query, false, e, {"42"}).answer, GatewayAnswer::kNotCharged);
  e.cents = 15000;
  EXPECT_EQ(FindChargeInList(query, false, e, {}).answer, GatewayAnswer::kNotCharged);
  // The amount as the gateway may pad or sign it is the same amount.
  e.cents = 15100;
  for (const char* amount : {" 151.00", "+151.00", "151.000", "$151.00 "}) {
    std::string padded = query;
    padded.replace(padded.rfind("151.00"), 6, amount);
    EXPECT_EQ(FindChargeInList(padded, false, e, {}).trans_id, "42") << amount;
  }
  // A card by its last four digits; TransactionAPI lists one action per transaction.
  e.cents = 1000;
  e.match_element = "cc_number";
  e.match_value = "4111111111111111";
  const std::string qvz =
      "<transactions><transaction><id>7</id><transactiontype>sale</transactiontype><ccnumber>"
      "4xxxxxxxxxxx1111</ccnumber><amount>10.00</amount><responsestatuscode>1"
      "</responsestatuscode></transaction></transactions>";
  EXPECT_EQ(FindChargeInList(qvz, true, e, {}).trans_id, "7");
  // The TransactionAPI list has no stored-record id: it cannot tell.
  e.match_element = "customerid";
  EXPECT_EQ(FindChargeInList(qvz, true, e, {}).answer, GatewayAnswer::kCannotTell);
  // It gives back the order id a charge sent: the invoice names the charge.
  const std::string qvz_orders =
      "<transactions><transaction><id>8</id><transactiontype>sale</transactiontype><orderid>"
      "1001</orderid><amount>100.00</amount><responsestatuscode>1</responsestatuscode>"
      "</transaction></transactions>";
  e.cents = 10000;
  e.match_element = "order_id";
  e.match_value = "1001";
  EXPECT_EQ(FindChargeInList(qvz_orders, true, e, {}).trans_id, "8");
  e.match_value = "1002";
  EXPECT_EQ(FindChargeInList(qvz_orders, true, e, {}).answer, GatewayAnswer::kNotCharged);
}

}  // namespace
}  // namespace kj::ledger
