// This build's kind lists a period in one reply from its start date (its request takes no end
// date, page or count), so a long period is read as it arrives: end to end from the gateway
// simulator over HTTPS through the program's own environment into gatewaydata, with the reply
// far past the bound a whole reply is kept within, a reply cut short, and one transaction too long.
#include <gtest/gtest.h>

#include <string>

#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/ledger/charge_ledger.h"
#include "app/reconcile/history_writer.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_history.h"
#include "app/testing/reconcile_fixture.h"
#include "app/gateway_list/list_stream.h"
#include "platform/db/database.h"
#include "platform/net/http_client.h"

namespace kj::reconcile {
namespace {

// Counts lines and keeps the last few: a long list shows two hundred thousand of them.
class CountingMessages final : public SyncMessages {
 public:
  void Show(const std::string& line) override {
    ++shown;
    last = line;
    if (line.starts_with("Reading Transaction # 1.")) first_reading = line;
  }
  void Replace(const std::string& text) override { Show(text); }
  std::size_t shown = 0;
  std::string first_reading, last;
};

class QvzStreamTest : public kj::testing::ReconcileFixture {
 protected:
  QvzStreamTest()
      : env_(a_PaymentFunctions::GatewayTimeouts{std::chrono::seconds(5),
                                                 std::chrono::seconds(30)}) {
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", gateway_.kUser), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", gateway_.kPassword), 0);
    Copy({kj::testing::Customer("Company 7", "Company 7", "First7", "Last7", "555-7")});
  }

  void Generate(std::size_t n, std::optional<sim::gateway::EndpointFault> fault = std::nullopt) {
    sim::gateway::Rules rules = gateway_.sim().rules();
    rules.generated_list_transactions = n;
    if (fault) rules.faults["TransactionAPI"] = *fault;
    gateway_.sim().SetRules(rules);
  }

  bool Fetch(ReconcileHistoryWriter& writer) {
    return a_PaymentFunctions::BuildSyncArrayQVZ(env_, services_, writer, kCompany, "12/1/2026");
  }

  kj::testing::SeededGateway gateway_{KJ_GATEWAY_HISTORY_FIXTURE};
  a_PaymentFunctions::ProgramGatewayEnvironment env_;
  kj::testing::SeededHistoryServices services_;
  kj::ledger::ChargeLedger ledger_{root() / "charges.db"};
};

// 100,000 transactions (some 180 MB as sent, over five times the whole-reply bound) come in as
// they arrive and every one becomes its row, while what the reading holds stays that of one
// piece and one transaction.
TEST_F(QvzStreamTest, AHundredThousandTransactionsAreImportedAsTheyArrive) {
  constexpr std::size_t kCount = 100'000;
  Generate(kCount);
  CountingMessages lines;
  ReconcileHistoryWriter writer(side_, lines, ledger_);
  ASSERT_TRUE(Fetch(writer));
  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_TRUE(writer.last_import_complete());

  // The fixture's own history comes first (its approved sales), then the made-up ones.
  EXPECT_EQ(Sql("select count(*), min(transaction_id), max(transaction_id) from gatewaydata"
                " where transaction_id>=8000000001"),
            "100000|8000000001|8000100000");
  EXPECT_EQ(Sql("select count(distinct transaction_id) from gatewaydata"
                " where transaction_id>=8000000001"),
            "100000");
  EXPECT_EQ(Sql("select customername, amount, date, success from gatewaydata"
                " where transaction_id=8000000008"),
            "Company 7|12.34|12/01/2026 12:00:00|1");
  EXPECT_EQ(lines.last, "SYNC:  Reading data from Gateway COMPLETE.");

  // Flat: the largest buffer the reading held is a small multiple of a piece and a transaction,
  // nowhere near the list's length.
  EXPECT_GT(writer.largest_list_held(), 2'000u);
  EXPECT_LT(writer.largest_list_held(), 512u * 1024);
  EXPECT_GT(static_cast<std::uint64_t>(kCount) * 1'700,
            platform::net::DefaultHttpOptions().max_reply_bytes * 5ULL);
}

// A reply that breaks off half-way (inside a transaction, without its last chunk) or before its
// body: the fetch fails and says why, the transactions whole before the break stand and nothing
// of the cut one is written; the run counts as not read, so its start date is kept.
TEST_F(QvzStreamTest, AReplyCutShortKeepsTheWholeTransactionsBeforeTheBreak) {
  const struct {
    const char* what;
    bool drop;
    const char* rows;
  } cases[] = {
      {"cut inside the 1,001st transaction", false, "1000|8000000001|8000001000"},
      {"dropped before the body", true, "0||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::db::Database::Open(DbFile()).Execute("delete from gatewaydata");
    host_.ClearShown();
    sim::gateway::EndpointFault fault;
    (c.drop ? fault.drop_connection : fault.truncate_body) = true;
    Generate(2'000, fault);
    CountingMessages lines;
    ReconcileHistoryWriter writer(side_, lines, ledger_);
    EXPECT_FALSE(Fetch(writer));
    EXPECT_FALSE(writer.last_import_complete());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("a_PaymentFunctions - Encountered error on BuildSyncArrayQVZ: ", 0),
              0u)
        << Errors()[0];
    EXPECT_EQ(Sql("select count(*), min(transaction_id), max(transaction_id) from gatewaydata"
                  " where transaction_id>=8000000001"),
              c.rows);
    EXPECT_NE(lines.last, "SYNC:  Reading data from Gateway COMPLETE.");
  }
}

// One transaction past its bound ends the reading there: the two before it are written, the one
// after is not, and the error names the bound.
TEST_F(QvzStreamTest, ATransactionPastItsBoundEndsTheReading) {
  auto transaction = [](const std::string& id, std::size_t description) {
    return "&lt;transaction&gt;&lt;id&gt;" + id +
           "&lt;/id&gt;&lt;transactiontype&gt;sale&lt;/transactiontype&gt;&lt;orderdescription&gt;" +
           std::string(description, 'd') +
           "&lt;/orderdescription&gt;&lt;amount&gt;1.00&lt;/amount&gt;&lt;responsestatuscode&gt;1"
           "&lt;/responsestatuscode&gt;&lt;/transaction&gt;";
  };
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><TransactionAPIResponse "
      "xmlns=\"https://x/kelapi/\"><TransactionAPIResult>&lt;transactions&gt;" +
      transaction("9100000001", 10) + transaction("9100000002", 10) +
      transaction("9100000003", gateway_list::TransactionListStream::kMaxTransactionBytes + 1) +
      transaction("9100000004", 10) +
      "&lt;/transactions&gt;</TransactionAPIResult></TransactionAPIResponse></soap:Body>"
      "</soap:Envelope>";
  sim::gateway::Rules rules = gateway_.sim().rules();
  rules.canned_reply = sim::gateway::CannedReply{200, "text/xml; charset=utf-8", body};
  gateway_.sim().SetRules(rules);
  CountingMessages lines;
  ReconcileHistoryWriter writer(side_, lines, ledger_);
  EXPECT_FALSE(Fetch(writer));
  EXPECT_EQ(Sql("select group_concat(transaction_id) from gatewaydata"), "9100000001,9100000002");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("a transaction of the gateway's list is longer than 2097152 bytes"),
            std::string::npos)
      << Errors()[0];
}

}  // namespace
}  // namespace kj::reconcile
