// The submit sequence with a window of its own kind (not the keyed one): its names reach the
// reports, the audit lines and the side database, the row is on record before the postings run,
// a failing posting is reported with the transaction id and the window still finishes, and an
// unknown outcome asks before the same request goes out again. The side database is read back
// by the sqlite3 shell.
#include "app/engine/submit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/shell/app_error.h"
#include "app/shell/settings.h"
#include "app/testing/fake_environment.h"
#include "app/testing/shell_fixture.h"
#include "platform/db/database.h"

namespace kj::engine {
namespace {

// These tests resolve a charge as if its request could no longer land (the window's own test
// is the ledger's).
const bool kNoInFlightWindow = ::setenv("KJ_IN_FLIGHT_SECONDS", "0", 1) == 0;

using a_PaymentFunctions::HttpPostReply;
using a_PaymentFunctions::HttpPostRequest;

constexpr char kCompany[] = "AcmeBooks";
constexpr PaymentTexts kTexts{"OtherForm", "Process Other Transaction", "Other Form"};

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KJ_PAYMENTS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecordingWindow : public PaymentWindow {
 public:
  bool Confirm(const std::string&, const std::string&) override {
    events.push_back("confirm");
    return confirm_answer;
  }
  void Hide() override { events.push_back("hide"); }
  void ShowMessage(const std::string& text, const std::string& title) override {
    events.push_back("box");
    boxes.push_back(text);
    titles.push_back(title);
  }
  void Finish(bool close_after) override { events.push_back(close_after ? "close" : "new"); }
  bool confirm_answer = false;
  std::vector<std::string> events, boxes, titles;
};

// A payment whose postings are given by the test.
class ScriptedSteps : public PaymentSteps {
 public:
  std::string Fragment() override { return fragment; }
  std::string fragment = "<Amount>12.50</Amount>";
  std::string_view RefType() const override { return "Other-Type"; }
  std::string AmountText() const override { return "12.50"; }
  ledger::ChargeIntent Intent() const override {
    return {"", "Corner Cafe", 1250, "open invoices", "other", "cc_number", "1111"};
  }
  std::string RecordApproval(const GatewayReply& reply, SubmitOutcome& out) override {
    out.customer = "Corner Cafe";
    return postings ? postings(reply) : std::string();
  }
  std::function<std::string(const GatewayReply&)> postings;
};

class SubmitTest : public testing::ShellFixture {
 protected:
  SubmitTest() {
    logs_ = root() / "logs";
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
    env_.usernames[kCompany] = "merchant";
  }
  void Answer(long status, std::string text) {
    env_.answer = [=](const HttpPostRequest&) { return HttpPostReply{status, text, "text/xml"}; };
  }
  SubmitOutcome Submit(bool close_after = false) {
    return SubmitPayment(
        {env_, side_, ledger::ChargeLedger::Program(), "Brandon", kCompany, kTexts}, steps_,
        window_, close_after);
  }
  std::string Sql(const std::string& sql) {
    return testing::Sqlite3(logs_ / "acmebooks_kj.db", sql).value_or("<no sqlite3>");
  }

  std::filesystem::path logs_;
  a_PaymentFunctions::testing::FakeEnvironment env_;
  sidedb::SideDatabase side_{true};
  ScriptedSteps steps_;
  RecordingWindow window_;
};

TEST_F(SubmitTest, ApprovalIsRecordedUnderTheWindowsNamesBeforeItsPostings) {
  Answer(200, Fixture("reply_approved.xml"));
  std::string row_at_posting;
  steps_.postings = [&](const GatewayReply& reply) {
    row_at_posting = Sql("select quote(refnum), reftype, transid, amount from transactions");
    return "TXN-" + reply.trans_id;
  };
  const SubmitOutcome out = Submit(/*close_after=*/true);
  EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_EQ(row_at_posting, "''|Other-Type|4711|12.50");
  EXPECT_EQ(Sql("select refnum from transactions"), "TXN-4711");
  EXPECT_EQ(out.posting_ref, "TXN-4711");
  EXPECT_EQ(out.customer, "Corner Cafe");
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "box", "close"}));
  EXPECT_EQ(window_.titles[0], "Brandon Transaction Results");
  // The build's kind (QVZ in the fake) names the stored-record line of the result box.
  EXPECT_NE(window_.boxes[0].find("\r\nVELT_ID: V-900\r\n"), std::string::npos);
  ASSERT_EQ(env_.audits.size(), 1u);
  EXPECT_EQ(env_.audits[0].event_type, "Process Other Transaction");
  EXPECT_EQ(env_.audits[0].origin, "Other Form");
  EXPECT_EQ(env_.audits[0].result, "SUCCESS");
  EXPECT_EQ(env_.audits[0].user, "merchant");
  EXPECT_TRUE(env_.errors.empty());
}

// An approval that arrives while another program holds the ledger's write lock past its wait is
// told as approved, posted by the window that holds it, never told as "nothing was charged", and
// its ledger line is written once the lock is gone.
TEST_F(SubmitTest, AnApprovalTheLockedLedgerCannotTakeIsPostedAndWrittenLater) {
  ledger::ChargeLedger book(root() / "locked.db", std::chrono::milliseconds(20));
  std::optional<platform::db::Database> other;
  env_.answer = [&](const HttpPostRequest&) {
    other.emplace(platform::db::Database::Open(book.file()));
    other->Execute("begin immediate");
    return HttpPostReply{200, Fixture("reply_approved.xml"), "text/xml"};
  };
  steps_.postings = [](const GatewayReply& reply) { return "TXN-" + reply.trans_id; };
  const SubmitOutcome out = SubmitPayment({env_, side_, book, "Brandon", kCompany, kTexts},
                                          steps_, window_, /*close_after=*/true);
  EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_EQ(out.posting_ref, "TXN-4711");
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "box", "close"}));
  for (const std::string& box : window_.boxes) {
    EXPECT_EQ(box.find("nothing was charged"), std::string::npos) << box;
  }
  for (const auto& e : env_.errors) {
    EXPECT_EQ(e.message.find("nothing was charged"), std::string::npos) << e.message;
  }
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(book.Find(out.ledger_id)->state, ledger::ChargeState::kIntent);
  other->Execute("rollback");
  EXPECT_EQ(book.WritePending(), 0u);
  const auto line = book.Find(out.ledger_id);
  EXPECT_EQ(line->state, ledger::ChargeState::kPosted);
  EXPECT_EQ(line->trans_id, "4711");
  EXPECT_EQ(line->reference, "TXN-4711");
}

TEST_F(SubmitTest, FailingPostingIsReportedWithTheTransactionIdAndTheWindowStillFinishes) {
  Answer(200, Fixture("reply_approved.xml"));
  PaymentContext ctx{env_, side_, ledger::ChargeLedger::Program(), "Brandon", kCompany, kTexts};
  steps_.postings = [&](const GatewayReply& reply) {
    AfterApproval(ctx, reply.trans_id, "was not recorded",
                  [] { throw AppError(kErrInternal, "test", "the file is locked"); });
    return std::string();
  };
  const SubmitOutcome out = SubmitPayment(ctx, steps_, window_, false);
  ASSERT_EQ(out.outcome, TransactionOutcome::kApproved);
  ASSERT_EQ(env_.errors.size(), 1u);
  EXPECT_EQ(env_.errors[0].message,
            "OtherForm - Encountered error on ProcessMe: The payment was approved by the gateway "
            "(Transaction ID: 4711) but was not recorded: the file is locked");
  EXPECT_EQ(Sql("select quote(refnum), transid from transactions"), "''|4711");
  EXPECT_EQ(window_.events.back(), "new");
}

// A step that timed out, whoever raised the time-out and under whatever number, leaves the
// postings stalled: nothing is reported as failed and the later steps are left.
TEST_F(SubmitTest, AStepThatTimedOutStallsThePostingsWhateverItsNumber) {
  Answer(200, Fixture("reply_approved.xml"));
  PaymentContext ctx{env_, side_, ledger::ChargeLedger::Program(), "Brandon", kCompany, kTexts};
  bool later_step_ran = false;
  steps_.postings = [&](const GatewayReply& reply) {
    AfterApproval(ctx, reply.trans_id, "was not recorded", [] {
      throw kj::base::Error(kj::base::StatusKind::kTimedOut, 1460, "CompanyFileLock",
                            "ERROR_TIMEOUT");
    });
    AfterApproval(ctx, reply.trans_id, "was not noted", [&] { later_step_ran = true; });
    return std::string();
  };
  const SubmitOutcome out = SubmitPayment(ctx, steps_, window_, false);
  ASSERT_EQ(out.outcome, TransactionOutcome::kApproved);
  EXPECT_TRUE(ctx.postings_stalled);
  EXPECT_FALSE(later_step_ran);
  EXPECT_TRUE(env_.errors.empty());
}

TEST_F(SubmitTest, DeclineAndUnknownOutcomeAsTheWindowSeesThem) {
  std::string declined = Fixture("reply_approved.xml");
  const std::string approved_status = "<STATUS_CODE>1</STATUS_CODE>";
  declined.replace(declined.find(approved_status), approved_status.size(),
                   "<STATUS_CODE>2</STATUS_CODE>");
  Answer(200, declined);
  SubmitOutcome out = Submit();
  EXPECT_EQ(out.outcome, TransactionOutcome::kDeclined);
  EXPECT_EQ(window_.events, (std::vector<std::string>{"box"}));
  EXPECT_EQ(env_.audits.back().result, "FAILURE");
  EXPECT_FALSE(std::filesystem::exists(logs_ / "acmebooks_kj.db"));

  // A reply that cannot be read after the request went out: the charge may stand.
  window_.events.clear();
  Answer(502, "Bad Gateway");
  out = Submit();
  EXPECT_EQ(out.outcome, TransactionOutcome::kUnknown);
  EXPECT_EQ(Sql("select reftype, amount from transactions"), "Unknown|12.50");
  EXPECT_EQ(env_.audits.back().result, "UNKNOWN");
  EXPECT_EQ(window_.events, (std::vector<std::string>{"box"}));

  // The payer again, whatever the request: the gateway's list is asked first; it cannot answer
  // here, so the user is asked, and "No" sends nothing.
  const std::size_t sent = env_.posts.size();
  window_.events.clear();
  steps_.fragment = "<Amount>12.50</Amount><OrderDescription>x</OrderDescription>";
  out = Submit();
  EXPECT_EQ(window_.events, (std::vector<std::string>{"confirm", "box"}));
  EXPECT_EQ(window_.boxes.back().rfind("Nothing was charged: ", 0), 0u) << window_.boxes.back();
  ASSERT_EQ(env_.posts.size(), sent + 1);
  EXPECT_NE(env_.posts.back().body.find("TransactionAPI"), std::string::npos);
  EXPECT_FALSE(out.sent);
  EXPECT_TRUE(out.held);
  // "Yes" releases the payer and sends.
  window_.confirm_answer = true;
  Answer(200, Fixture("reply_approved.xml"));
  out = Submit();
  EXPECT_EQ(out.outcome, TransactionOutcome::kApproved);
  const auto lines = ledger::ChargeLedger::Program().Entries(kCompany);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].state, ledger::ChargeState::kDeclined);
  EXPECT_EQ(lines[1].state, ledger::ChargeState::kReleased);
  EXPECT_EQ(lines[2].state, ledger::ChargeState::kNotPosted);  // the script posts nothing
}

}  // namespace
}  // namespace kj::engine
