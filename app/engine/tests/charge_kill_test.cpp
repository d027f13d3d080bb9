// The program killed at each step of a charge: a child process runs the submit sequence against
// the gateway simulator and dies (_exit, as a kill or a power cut leaves it: no handler runs)
// before the request is sent, after the gateway took it, during the postings, and after the
// posting was recorded. The next start (this process, a new connection to the ledger's file)
// must neither lose the charge nor make it again: the simulator's transaction list shows one
// sale for the one balance in every case.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/engine/entries.h"
#include "app/engine/sale_request.h"
#include "app/engine/submit.h"
#include "app/ledger/charge_guard.h"
#include "app/ledger/past_list.h"
#include "app/payments/program_environment.h"
#include "app/shell/settings.h"
#include "app/testing/batch_run_helpers.h"
#include "app/testing/gateway_host.h"
#include "app/testing/shell_fixture.h"
#include "sim/gateway/simulator.h"

namespace kj::engine {
namespace {

// These tests resolve a charge as if its request could no longer land (the window's own test
// is the ledger's).
const bool kNoInFlightWindow = ::setenv("KJ_IN_FLIGHT_SECONDS", "0", 1) == 0;

constexpr char kCompany[] = "DemoCo";
constexpr int kKilled = 9;
constexpr PaymentTexts kTexts{"KillForm", "Process Kill Transaction", "Kill Form"};

enum class Death { kNone, kBeforeSend, kAfterTheGatewayTookIt, kInThePostings, kAfterPosting };

// The gateway of the charge; dies around the post when told to.
class DyingGateway : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  DyingGateway(a_PaymentFunctions::GatewayEnvironment& target, Death death)
      : GatewayEnvironmentWrapper(target), death_(death) {}
  a_PaymentFunctions::HttpPostReply HttpPost(
      const a_PaymentFunctions::HttpPostRequest& r) override {
    const bool sale = r.body.find("<TransactionType>sale</TransactionType>") != std::string::npos;
    if (sale && death_ == Death::kBeforeSend) ::_exit(kKilled);
    a_PaymentFunctions::HttpPostReply reply = GatewayEnvironmentWrapper::HttpPost(r);
    if (sale && death_ == Death::kAfterTheGatewayTookIt) ::_exit(kKilled);
    return reply;
  }

 private:
  Death death_;
};

class Steps : public PaymentSteps {
 public:
  Steps(a_PaymentFunctions::GatewayEnvironment& env, Death death) : env_(env), death_(death) {
    entries_.card = {"4111111111111111", "1229", "123"};
    entries_.amount_cents = 1500;
  }
  std::string Fragment() override { return BuildKeyedRequestXML(env_, kCompany, entries_); }
  std::string_view RefType() const override { return "Manual-RP"; }
  std::string AmountText() const override { return "15.00"; }
  ledger::ChargeIntent Intent() const override {
    return ChargeIntentFor(entries_, "Acme Tools", "open invoices", "keyed", GatewayKind::kQvz);
  }
  std::string RecordApproval(const GatewayReply& reply, SubmitOutcome&) override {
    if (death_ == Death::kInThePostings) ::_exit(kKilled);
    return "TXN-" + reply.trans_id;
  }

 private:
  a_PaymentFunctions::GatewayEnvironment& env_;
  Death death_;
  PaymentEntries entries_;
};

class Window : public PaymentWindow {
 public:
  explicit Window(Death death) : death_(death) {}
  bool Confirm(const std::string& text, const std::string&) override {
    questions.push_back(text);
    return false;  // the default answer
  }
  void Hide() override {}
  void ShowMessage(const std::string& text, const std::string&) override { boxes.push_back(text); }
  void Finish(bool) override {
    if (death_ == Death::kAfterPosting) ::_exit(kKilled);
  }
  std::vector<std::string> questions, boxes;

 private:
  Death death_;
};

class ChargeKillTest : public testing::ShellFixture {
 protected:
  ChargeKillTest() : pointer_(sim_) {
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "pw", "", ""}};
    sim_.SetRules(rules);
    sim_.SetTime({2026, 12, 13, 14, 5, 0});
  }

  SubmitOutcome Charge(Death death, Window& window) {
    DyingGateway gateway(program_, death);
    Steps steps(gateway, death);
    return SubmitPayment(
        {gateway, side_, ledger::ChargeLedger::Program(), "Brandon", kCompany, kTexts}, steps,
        window, false);
  }

  // The charge in a child that dies at `death`.
  void ChargeAndDie(Death death) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Window window(death);
      Charge(death, window);
      ::_exit(0);  // not killed: the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled) << status;
  }

  std::vector<ledger::ChargeEntry> Lines() {
    return ledger::ChargeLedger::Program().Entries(kCompany);
  }

  sim::gateway::GatewaySimulator sim_;
  testing::ScopedGatewayHost pointer_;
  a_PaymentFunctions::ProgramGatewayEnvironment program_;
  sidedb::SideDatabase side_{false};
};

TEST_F(ChargeKillTest, KilledBeforeSendingTheNextStartFindsNothingAtTheGatewayAndCharges) {
  ChargeAndDie(Death::kBeforeSend);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].state, ledger::ChargeState::kIntent);  // committed, not lost
  EXPECT_TRUE(sim_.Transactions().empty());

  Window window(Death::kNone);
  const SubmitOutcome out = Charge(Death::kNone, window);
  EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_TRUE(window.questions.empty());
  EXPECT_EQ(sim_.Transactions().size(), 1u);
  EXPECT_EQ(Lines()[0].state, ledger::ChargeState::kNotCharged);
  EXPECT_EQ(Lines()[1].state, ledger::ChargeState::kPosted);
}

TEST_F(ChargeKillTest, KilledAfterTheGatewayTookItTheNextStartFindsTheChargeAndHoldsIt) {
  ChargeAndDie(Death::kAfterTheGatewayTookIt);
  ASSERT_EQ(sim_.Transactions().size(), 1u);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].state, ledger::ChargeState::kIntent);

  Window window(Death::kNone);
  const SubmitOutcome out = Charge(Death::kNone, window);
  EXPECT_TRUE(out.held);
  EXPECT_FALSE(out.sent);
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_NE(window.questions[0].find("not recorded in the company file"), std::string::npos);
  EXPECT_EQ(sim_.Transactions().size(), 1u);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].state, ledger::ChargeState::kNotPosted);
  EXPECT_EQ(Lines()[0].trans_id, sim_.Transactions()[0].transaction_id);
}

TEST_F(ChargeKillTest, KilledDuringThePostingsTheNextStartHoldsTheApprovedCharge) {
  ChargeAndDie(Death::kInThePostings);
  ASSERT_EQ(sim_.Transactions().size(), 1u);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].state, ledger::ChargeState::kPosting);
  EXPECT_EQ(Lines()[0].trans_id, sim_.Transactions()[0].transaction_id);

  Window window(Death::kNone);
  const SubmitOutcome out = Charge(Death::kNone, window);
  EXPECT_TRUE(out.held);
  EXPECT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(sim_.Transactions().size(), 1u);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ChargeKillTest, KilledAfterThePostingTheNextStartKnowsTheBalanceIsPaid) {
  ChargeAndDie(Death::kAfterPosting);
  ASSERT_EQ(sim_.Transactions().size(), 1u);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].state, ledger::ChargeState::kPosted);
  EXPECT_EQ(Lines()[0].reference, "TXN-" + sim_.Transactions()[0].transaction_id);
  // Nothing open: no question, no query, and the payer is free for a new balance.
  std::vector<std::string> asked;
  const ledger::GuardServices services{program_, nullptr,
                                       [&](const std::string& t) {
                                         asked.push_back(t);
                                         return false;
                                       },
                                       nullptr};
  // The gateway's list, which the next start reads once, shows nothing the ledger lacks.
  EXPECT_EQ(ledger::VouchForThePast(ledger::ChargeLedger::Program(), services, kCompany), "");
  sim_.ClearRequests();
  EXPECT_TRUE(ledger::ClearPayer(ledger::ChargeLedger::Program(), services, kCompany,
                                 "Acme Tools", nullptr));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(sim_.Transactions().size(), 1u);
}

}  // namespace
}  // namespace kj::engine
