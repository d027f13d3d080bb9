// The gateway history into the side database end to end: the program's own gateway environment
// fetches over HTTPS from the gateway simulator seeded with a known history, and the imports
// turn what it hands on into gatewaydata rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/payments/gateway_query.h"
#include "app/payments/program_environment.h"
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
  ReconcileHistoryWriter writer_{side_, messages_};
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

// The authorisation import is not reconciliation's: a fetch pointed here reports the refusal.
TEST_F(HistoryWriterTest, AuthorisationImportIsRefused) {
  Kind ol(env_, kj::GatewayKind::kOl);
  EXPECT_FALSE(a_PaymentFunctions::BuildSyncArrayAUTHOnly(ol, services_, writer_, kCompany,
                                                          "12/3/2026", true, "1042"));
  EXPECT_EQ(Sql("select count(*) from gatewaydata"), "0");
}

}  // namespace
}  // namespace kj::reconcile
