// The gateway history into the side database end to end: the program's own gateway environment
// fetches over HTTPS from the gateway simulator seeded with a known history, and the imports
// turn what it hands on into gatewaydata rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
#include "app/ledger/charge_ledger.h"
#include "app/reconcile/history_writer.h"
#include "app/shell/settings.h"
#include "app/testing/gateway_history.h"
#include "app/testing/reconcile_fixture.h"

namespace kj::reconcile {
namespace {

using a_PaymentFunctions::GatewayEnvironment;
using a_PaymentFunctions::GatewayEnvironmentWrapper;

// The program's environment under another gateway kind.
class Kind final : public GatewayEnvironmentWrapper {
 public:
  Kind(GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

class HistoryWriterTest : public kj::testing::ReconcileFixture {
 protected:
  HistoryWriterTest()
      : env_(a_PaymentFunctions::GatewayTimeouts{std::chrono::seconds(5),
                                                 std::chrono::seconds(3)}) {
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", gateway_.kUser), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", gateway_.kPassword), 0);
    Copy({kj::testing::Customer("Smith & Sons <Ltd>", "Smith & Sons <Ltd>", "Pat", "O'Neil",
                                "555-0111")});
  }

  kj::testing::SeededGateway gateway_{KJ_GATEWAY_HISTORY_FIXTURE};
  a_PaymentFunctions::ProgramGatewayEnvironment env_;
  kj::testing::SeededHistoryServices services_;
  kj::ledger::ChargeLedger ledger_{root() / "charges.db"};
  ReconcileHistoryWriter writer_{side_, messages_, ledger_};
};

// Each kind's list comes through its fetch into rows: one per action for the query endpoint, one
// per transaction for the TransactionAPI list, failed records skipped, and the company that the
// gateway escaped once (its list) or twice (inside the TransactionAPI result) stored as it is.
TEST_F(HistoryWriterTest, EachKindsHistoryBecomesRows) {
  Kind ol(env_, kj::GatewayKind::kOl);
  ASSERT_TRUE(a_PaymentFunctions::BuildSyncArray(ol, services_, writer_, kCompany, "12/1/2026"));
  EXPECT_EQ(Sql("select transaction_id, action_type, amount from gatewaydata"
                " where transaction_id=4100000001 order by id"),
            "4100000001|sale|25.00\n4100000001|settle|25.00");
  EXPECT_EQ(Sql("select count(*) from gatewaydata where transaction_id=4100000006"), "0");
  EXPECT_EQ(Sql("select distinct customername, company from gatewaydata"
                " where transaction_id=4100000001"),
            "Smith & Sons <Ltd>|Smith & Sons <Ltd>");
  EXPECT_EQ(Sql("select typeof(transaction_id) from gatewaydata group by 1"), "integer");

  Sql("delete from gatewaydata");
  Kind qvz(env_, kj::GatewayKind::kQvz);
  ASSERT_TRUE(
      a_PaymentFunctions::BuildSyncArrayQVZ(qvz, services_, writer_, kCompany, "12/1/2026"));
  EXPECT_EQ(Sql("select distinct company, last_name from gatewaydata where transaction_id=4100000001"
                " and action_type='sale'"),
            "Smith & Sons <Ltd>|ONeil");
  EXPECT_EQ(Sql("select count(*) from gatewaydata where transaction_id=4100000006"), "0");
  EXPECT_TRUE(Errors().empty());
}

// `count` card sales of the merchant spread over 1 November to 8 December 2026; every tenth
// settled three days later, so its two actions fall into different windows.
std::string ManySales(std::size_t count) {
  auto stamp = [](std::size_t minute) {
    const std::size_t day = minute / (24 * 60);  // from 1 November
    char out[32];
    std::snprintf(out, sizeof out, "2026%02zu%02zu%02zu%02zu00", std::size_t{day < 30 ? 11u : 12u},
                  day < 30 ? day + 1 : day - 29, minute / 60 % 24, minute % 60);
    return std::string(out);
  };
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t minute = i * 38 * 24 * 60 / count;
    out += "transaction transaction_id=" + std::to_string(6100000000 + i) +
           "&type=sale&condition=complete&payment=creditcard&merchant=demo%26co"
           "&cc_number=4111111111111111&cc_exp=1230&contact.company=Shop%20" +
           std::to_string(i % 50) + "\n";
    out += "action action_type=sale&amount=12.34&date=" + stamp(minute) +
           "&success=1&response_text=SUCCESS\n";
    if (i % 10 == 0) {
      out += "action action_type=settle&amount=12.34&date=" + stamp(minute + 3 * 24 * 60) +
             "&success=1&response_text=SUCCESS&batch_id=1&processor_batch_id=PB-" +
             std::to_string(i) + "\n";
    }
  }
  return out;
}

// Counts the requests with an end date.
class Requests final : public GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
  a_PaymentFunctions::HttpPostReply HttpPost(
      const a_PaymentFunctions::HttpPostRequest& r) override {
    with_end_date += r.body.find("&end_date=") != std::string::npos;
    ++requests;
    return GatewayEnvironmentWrapper::HttpPost(r);
  }
  std::size_t with_end_date = 0;
  std::size_t requests = 0;
};

// Hands each reply on to the import and keeps its size.
class SizedWriter final : public a_PaymentFunctions::GatewayHistoryWriter {
 public:
  explicit SizedWriter(a_PaymentFunctions::GatewayHistoryWriter& target) : target_(target) {}
  kj::base::Status WriteQvz(std::string_view list, const std::string& company) override {
    return target_.WriteQvz(list, company);
  }
  kj::base::Status Write(std::string_view reply, const std::string& company) override {
    sizes.push_back(reply.size());
    return target_.Write(reply, company);
  }
  kj::base::Status WriteAuthOnly(std::string_view reply, const std::string& company, bool create,
                                 const std::string& lowest) override {
    return target_.WriteAuthOnly(reply, company, create, lowest);
  }
  std::vector<std::size_t> sizes;

 private:
  a_PaymentFunctions::GatewayHistoryWriter& target_;
};

// A period whose list is larger than one reply may be is read in date windows, each reply
// within the bound, and every action of it becomes one row: none lost between two windows, none
// written twice where a transaction's actions fall into two of them.
TEST_F(HistoryWriterTest, ALongPeriodIsReadInWindowsWithinTheBound) {
  gateway_.sim().SeedHistory(ManySales(1000));
  Requests env(env_);
  SizedWriter writer(writer_);
  a_PaymentFunctions::QueryWindowOptions windows;
  windows.max_reply_bytes = 256 * 1024;
  ASSERT_TRUE(a_PaymentFunctions::BuildSyncArray(env, services_, writer, kCompany, "11/1/2026",
                                                 windows));
  EXPECT_TRUE(writer_.last_import_complete());
  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(Sql("select count(*), count(distinct transaction_id) from gatewaydata where "
                "transaction_id>=6100000000"),
            "1100|1000");
  EXPECT_EQ(Sql("select count(*) from (select 1 from gatewaydata group by transaction_id, "
                "action_type having count(*)>1)"),
            "0");
  EXPECT_GT(env.with_end_date, 4u);
  for (std::size_t size : writer.sizes) EXPECT_LE(size, windows.max_reply_bytes);
  // The whole period in one reply would have passed the bound.
  EXPECT_GT(std::accumulate(writer.sizes.begin(), writer.sizes.end(), std::size_t{0}),
            windows.max_reply_bytes * 4);
  // Only that first reply was over it: the windows were sized from its length, not found by
  // halving (each half asked, written by the gateway and refused again).
  EXPECT_EQ(env.requests, writer.sizes.size() + 1);
}

// The authorisation import is not reconciliation's: a fetch pointed here reports the refusal.
TEST_F(HistoryWriterTest, AuthorisationImportIsRefused) {
  Kind ol(env_, kj::GatewayKind::kOl);
  EXPECT_FALSE(a_PaymentFunctions::BuildSyncArrayAUTHOnly(ol, services_, writer_, kCompany,
                                                          "12/3/2026", true, "1042"));
  EXPECT_EQ(Sql("select count(*) from gatewaydata"), "0");
}

}  // namespace
}  // namespace kj::reconcile
