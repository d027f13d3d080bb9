// The stored-record forms' exchange against the loopback gateway simulator: one POST of the
// envelope, the reply's fields read by the one reader, and a reply of another shape read as a
// failure with every field empty.
#include "app/batch/gateway_exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/payments/envelope.h"
#include "app/payments/program_environment.h"
#include "app/shell/app_error.h"
#include "app/shell/settings.h"
#include "app/testing/fake_environment.h"
#include "app/testing/gateway_host.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"

namespace {

constexpr char kCompany[] = "AcmeTools";

class BatchExchangeTest : public ::testing::Test {
 protected:
  BatchExchangeTest() {
    sim::gateway::Rules rules;
    rules.accounts = {{"batch-user", "batch-pass", "", ""}};
    rules.decline_amounts = {"13.13"};
    sim_.SetRules(rules);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "batch-user"), 0);
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "batch-pass"), 0);
  }

  std::string Sale(const std::string& amount) {
    std::string f;
    a_PaymentFunctions::AppendRequestElement(f, "TransactionType", "sale");
    a_PaymentFunctions::AppendRequestElement(f, "GatewayUserName",
                                             env_.LookupGatewayUsername(kCompany));
    a_PaymentFunctions::AppendRequestElement(f, "GatewayPassword",
                                             env_.LookupGatewayPassword(kCompany));
    a_PaymentFunctions::AppendRequestElement(f, "PaymentType", "creditcard");
    a_PaymentFunctions::AppendRequestElement(f, "CCNumber", "4111111111111111");
    a_PaymentFunctions::AppendRequestElement(f, "CCExpDate", "1230");
    a_PaymentFunctions::AppendRequestElement(f, "Amount", amount);
    return f;
  }

  platform::win::ScopedTempDataRoot root_;
  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_{sim_};
  a_PaymentFunctions::ProgramGatewayEnvironment env_;
};

TEST_F(BatchExchangeTest, PostsTheEnvelopeOnceAndReadsTheReply) {
  const std::string fragment = Sale("151.00");
  const auto approved = kj::batch::PostGatewayRequest(env_, fragment);
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "ProcessTransaction");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml");
  EXPECT_NE(requests[0].body.find("<objparameters><TransactionType>sale</TransactionType>"),
            std::string::npos);
  EXPECT_NE(requests[0].body.find("<Amount>151.00</Amount></objparameters>"), std::string::npos);
  EXPECT_TRUE(approved.reply.Approved());
  EXPECT_FALSE(approved.reply.trans_id.empty());
  EXPECT_EQ(approved.outcome, a_PaymentFunctions::TransactionOutcome::kApproved);

  const auto declined = kj::batch::PostGatewayRequest(env_, Sale("13.13"));
  EXPECT_EQ(sim_.Requests().size(), 2u);  // one attempt each, no retry
  EXPECT_FALSE(declined.reply.Approved());
  EXPECT_FALSE(declined.reply.status_msg.empty());
  EXPECT_EQ(declined.outcome, a_PaymentFunctions::TransactionOutcome::kDeclined);
}

TEST(BatchExchangeShape, AReplyOfAnotherShapeGivesEmptyFields) {
  a_PaymentFunctions::testing::FakeEnvironment env;
  env.answer = [](const a_PaymentFunctions::HttpPostRequest&) {
    a_PaymentFunctions::HttpPostReply reply;
    reply.status = 200;
    reply.text = "<?xml version=\"1.0\"?><other><STATUS_CODE>1</STATUS_CODE></other>";
    return reply;
  };
  const auto r = kj::batch::PostGatewayRequest(env, "<Amount>1.00</Amount>");
  EXPECT_EQ(r.reply, a_PaymentFunctions::GatewayReply{});
  EXPECT_FALSE(r.reply.Approved());
  EXPECT_EQ(env.posts.size(), 1u);
}

TEST(BatchExchangeShape, APostWithoutReplyReachesTheCaller) {
  a_PaymentFunctions::testing::FakeEnvironment env;  // no answer: the host is not reachable
  EXPECT_THROW(kj::batch::PostGatewayRequest(env, "<Amount>1.00</Amount>"), kj::AppError);
  EXPECT_EQ(env.posts.size(), 1u);
}

}  // namespace
