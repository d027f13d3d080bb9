#include "app/accounting/round_trip.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/testing/accounting_fixture.h"
#include "platform/sdk/error.h"

namespace {

namespace sdk = platform::sdk;
using kj::testing::AccountingFixture;

// A look-up as the request layer writes one: default "", the customer's ListID by full name.
std::string LookupCustomerListID(const std::string& name, const std::string& company) {
  return a_KJFunctions::WithHandler(
      "LookupCustomerListID", company, std::string(), true,
      [&](a_KJFunctions::Session& s, std::string& result) {
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Request& rq = set.Append(sdk::RequestKind::kCustomerQuery);
        rq.fields().Add("FullName", name);
        rq.Include("ListID");
        const sdk::MsgSetResponse rs = s.Execute(set, "LookupCustomerListID");
        if (const auto* list = rs.at(0).list()) {
          if (auto id = list->front().Get("ListID")) result = *id;
        }
        s.End();
      });
}

// A form procedure with a handler of its own that calls the look-up.
std::string FillCustomer(const std::string& name, const std::string& company) {
  std::string id;
  try {
    id = LookupCustomerListID(name, company);
  } catch (...) {
    kj::ReportHandledError("CallerForm", "FillCustomer", company, std::current_exception());
  }
  return id;
}

class RoundTripTest : public AccountingFixture {};

TEST_F(RoundTripTest, EachCallMakesItsOwnConnectionAndSessionAndEndsThem) {
  const std::string first = LookupCustomerListID("Acme Tools", kCompany);
  const std::string second = LookupCustomerListID("Acme Tools", kCompany);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  EXPECT_EQ(company_->connections_opened(), 2);
  EXPECT_EQ(company_->sessions_begun(), 2);
  ASSERT_EQ(company_->journal().size(), 2u);
  EXPECT_EQ(company_->journal()[0].request, "CustomerQuery");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(RoundTripTest, NoMatchLeavesTheDefaultWithoutAReport) {
  EXPECT_EQ(LookupCustomerListID("Nobody Of That Name", kCompany), "");
  EXPECT_EQ(company_->sessions_begun(), 1);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(RoundTripTest, DumpsGoToTheVerboseLogUnderTheProcedureLabels) {
  const auto log = EnableDumps();
  LookupCustomerListID("Acme Tools", kCompany);
  const std::string text = kj::testing::ReadFileBytes(log);
  const auto request = text.find("LookupCustomerListID Request");
  const auto response = text.find("LookupCustomerListID Response");
  ASSERT_NE(request, std::string::npos) << text;
  ASSERT_NE(response, std::string::npos) << text;
  EXPECT_LT(request, response);
  EXPECT_NE(text.find("<FullName>Acme Tools</FullName>"), std::string::npos) << text;
  EXPECT_NE(text.find("statusCode=\"0\""), std::string::npos) << text;
}

TEST_F(RoundTripTest, NoDumpWhenTheVerboseFlagIsOff) {
  MakeDefaultLogFolder();
  LookupCustomerListID("Acme Tools", kCompany);
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(RoundTripTest, AFailedExecutionIsReportedUnderTheProcedureAndTheDefaultReturned) {
  company_->RaiseNext(1, "the company file went away");
  EXPECT_EQ(LookupCustomerListID("Acme Tools", kCompany), "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on LookupCustomerListID: ", 0), 0u)
      << boxes[0];
  EXPECT_NE(boxes[0].find("the company file went away"), std::string::npos) << boxes[0];
  // The handler closed the connection; the next call starts afresh.
  EXPECT_FALSE(LookupCustomerListID("Acme Tools", kCompany).empty());
}

// Without the SDK no manager exists: the handler's close fails in turn, and that failure is what
// the caller reports, under its own name.
TEST_F(RoundTripTest, MissingSdkIsReportedByTheCaller) {
  sdk_.reset();
  EXPECT_EQ(FillCustomer("Acme Tools", kCompany), "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("CallerForm - Encountered error on FillCustomer: ", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[0].find("LookupCustomerListID"), std::string::npos) << boxes[0];
}

TEST_F(RoundTripTest, RefusedConnectionIsReportedByTheCaller) {
  company_->RefuseConnections(true);
  EXPECT_EQ(FillCustomer("Acme Tools", kCompany), "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("CallerForm - Encountered error on FillCustomer: ", 0), 0u) << boxes[0];
}

TEST_F(RoundTripTest, SdkFailuresKeepTheirNumberAndSource) {
  sdk_.reset();
  a_KJFunctions::Session s(kCompany);
  try {
    s.Open();
    FAIL() << "no SDK, yet the session opened";
  } catch (const kj::AppError& e) {
    EXPECT_EQ(e.number(), static_cast<std::int32_t>(sdk::SdkErrc::kNoProcessor));
    EXPECT_EQ(e.source(), "KJSessionManager");
  }
  try {
    s.CloseForHandler();
    FAIL() << "closing a manager that was never made succeeded";
  } catch (const kj::AppError& e) {
    EXPECT_EQ(e.number(), a_KJFunctions::kErrObjectNotSet);
  }
}

}  // namespace
