// The customer copy against the simulated accounting application's demo company: what the
// customer query returns lands in kjcustomers (read back by the sqlite3 shell), with the lines
// of the run and the failure rule.
#include "app/reconcile/customer_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/testing/accounting_fixture.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/session_manager.h"
#include "app/testing/reconcile_fixture.h"

namespace kj::reconcile {
namespace {

using Lines = std::vector<std::string>;
constexpr char kReading[] = "SYNC:  Reading Customer Records.";
constexpr char kComplete[] = "SYNC:  Reading Customers from Tessaro COMPLETE.";

class CustomerQueryTest : public kj::testing::AccountingFixture {
 protected:
  CustomerQueryTest() {
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
    company_->LoadFixture(
        "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\">"
        "<MsgsRq onError=\"stopOnError\"><CustomerAddRq><CustomerAdd><Name>O'Brien's Garage</Name>"
        "<CompanyName>O'Brien &amp; Co</CompanyName><Phone>555-0123</Phone>"
        "<AccountNumber>A-17</AccountNumber></CustomerAdd></CustomerAddRq></MsgsRq>"
        "</TessaroMsgs>");
  }

  std::string Sql(const std::string& sql) const {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("sqlite3 shell missing");
  }

  // What the application holds, through a query of its own.
  std::size_t CustomersInCompanyFile() {
    platform::sdk::KJSessionManager sm;
    sm.OpenConnection("test", "test");
    sm.BeginSession("", platform::sdk::values::kOpenModeDoNotCare);
    auto set = sm.CreateMsgSetRequest("US", 6, 0);
    set.Append(platform::sdk::RequestKind::kCustomerQuery);
    const auto rs = sm.DoRequests(set);
    sm.EndSession();
    sm.CloseConnection();
    return rs.at(0).list()->size();
  }

  std::filesystem::path logs_ = root() / "logs";
  sidedb::SideDatabase side_{true};
  kj::testing::RecordingMessages messages_;
};

TEST_F(CustomerQueryTest, EveryCustomerWithAFullNameIsCopied) {
  const std::size_t n = CustomersInCompanyFile();
  ASSERT_GE(n, 3u);
  WriteKJCustomersToSQLite(kCompany, side_, messages_);

  Lines expected{kReading};
  for (std::size_t i = 1; i <= n; ++i) {
    expected.push_back("Reading Customer # " + std::to_string(i) + " of " + std::to_string(n) +
                       ".");
  }
  expected.push_back(kComplete);
  EXPECT_EQ(messages_.shown, expected);
  EXPECT_EQ(Sql("select count(*) from kjcustomers"), std::to_string(n));
  EXPECT_EQ(Sql("select companyname,firstname,lastname,phonenumber,emailaddress,"
                "quote(accountnumber),length(customerref)>0 from kjcustomers"
                " where customername='Acme Tools'"),
            "Acme Tools Inc|Jane|Doe|555-0100|jane@acme.example|''|1");
  // Fields the application leaves out are empty text; the apostrophe stays as it is; this
  // build's gateway kind (QVZ) keeps account numbers.
  EXPECT_EQ(Sql("select companyname,quote(firstname),phonenumber,accountnumber from kjcustomers"
                " where customername='O''Brien''s Garage'"),
            "O'Brien & Co|''|555-0123|A-17");
  EXPECT_TRUE(host_.Shown().empty());
  EXPECT_EQ(company_->connections_opened(), 2);  // ours and the one of the count above
}

TEST_F(CustomerQueryTest, GuardOffShowsOnlyTheClosingLine) {
  const sidedb::SideDatabase off(false);
  WriteKJCustomersToSQLite(kCompany, off, messages_);
  EXPECT_EQ(messages_.shown, Lines{kComplete});
  EXPECT_EQ(company_->connections_opened(), 0);
  EXPECT_FALSE(std::filesystem::exists(logs_ / "democo_kj.db"));
}

TEST_F(CustomerQueryTest, FailureBeforeTheFirstCustomerIsReportedWithoutTheClosingLine) {
  company_->RaiseNext(1, "the company file is busy");
  WriteKJCustomersToSQLite(kCompany, side_, messages_);
  EXPECT_EQ(messages_.shown, Lines{kReading});
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind(
                "a_PaymentFunctions - Encountered error on WriteKJCustomersToSQLite: ", 0),
            0u)
      << host_.Shown()[0].text;
}

TEST_F(CustomerQueryTest, RefusedQueryCopiesNothingAndEndsNormally) {
  side_.CreateSQLiteDB(kCompany);  // the run makes the file before it copies
  company_->FailNext(1, 3100, "refused");
  WriteKJCustomersToSQLite(kCompany, side_, messages_);
  EXPECT_EQ(messages_.shown, (Lines{kReading, kComplete}));
  EXPECT_EQ(Sql("select count(*) from kjcustomers"), "0");
  EXPECT_TRUE(host_.Shown().empty());
}

}  // namespace
}  // namespace kj::reconcile
