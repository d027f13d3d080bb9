// Range sums and lists over a fixture customer whose invoices sit on both sides of each
// look-back window, and the payments-to-deposit text.
#include "app/accounting/invoice_ranges.h"

#include <gtest/gtest.h>

#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using namespace a_KJFunctions;
using std::chrono::year_month_day;

TEST(ParseFormDate, DateBoxTexts) {
  struct Case {
    std::optional<std::string> text;
    std::optional<year_month_day> date;
  } cases[] = {
      {"11/01/2026", year_month_day{std::chrono::year(2026), std::chrono::November, std::chrono::day(1)}},
      {" 2/9/2026 ", year_month_day{std::chrono::year(2026), std::chrono::February, std::chrono::day(9)}},
      {"2026-12-31", year_month_day{std::chrono::year(2026), std::chrono::December, std::chrono::day(31)}},
      {"3/4/26", year_month_day{std::chrono::year(2026), std::chrono::March, std::chrono::day(4)}},
      {"3/4/99", year_month_day{std::chrono::year(1999), std::chrono::March, std::chrono::day(4)}},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"2/30/2026", std::nullopt},
      {"13/01/2026", std::nullopt},
      {"tomorrow", std::nullopt},
      {"11/01/2026x", std::nullopt},
      {"2026-1-1-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<null>"));
    EXPECT_EQ(ParseFormDate(c.text), c.date);
  }
}

// Range Co's open invoices (reference, date, due date, open balance):
//   A 2026-04-01 due 2026-11-15  40.00   dated 7 months before 1 November, due in November
//   B 2026-11-10 due 2026-12-15 100.00   dated in November, due in December
//   C 2026-11-20 due 2026-11-25  25.50   dated and due in November
class InvoiceRangesTest : public kj::testing::RequestFixture {
 protected:
  void SetUp() override {
    Query(sdk::RequestKind::kCustomerAdd, [](sdk::Record& f) { f.Set("Name", "Range Co"); });
    AddInvoice("A", "2026-04-01", "2026-11-15", "40.00");
    AddInvoice("B", "2026-11-10", "2026-12-15", "100.00");
    AddInvoice("C", "2026-11-20", "2026-11-25", "25.50");
    company_->ClearJournal();
  }
  void AddInvoice(const char* ref, const char* date, const char* due, const char* amount) {
    Query(sdk::RequestKind::kInvoiceAdd, [&](sdk::Record& f) {
      f.SetRef("CustomerRef", "Range Co");
      f.Set("TxnDate", date).Set("RefNumber", ref).Set("DueDate", due);
      sdk::Record& line = f.Append("InvoiceLine");
      line.SetRef("ItemRef", "Consulting");
      line.Set("Amount", amount);
    });
  }
  // The from-date of the last invoice query sent.
  std::string LastFromDate() {
    const auto journal = company_->journal();
    const std::string& xml = journal.back().request_xml;
    const auto at = xml.find("<FromTxnDate>");
    return at == std::string::npos ? "" : xml.substr(at + 13, 10);
  }
  const FormDate first_ = "11/01/2026";
  const FormDate last_ = "11/30/2026";
};

TEST_F(InvoiceRangesTest, SumsAndListsHonourTheirWindows) {
  EXPECT_EQ(ReturnInvoiceBalanceBetweenDateRange("Range Co", first_, last_), 12550);  // B+C
  EXPECT_EQ(LastFromDate(), "2026-11-01");
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDateRange("Range Co", first_, last_), "B,C");
  EXPECT_EQ(LastFromDate(), "2026-11-01");
  // Due in November among invoices dated from 1 May: C (A is dated too early).
  EXPECT_EQ(ReturnInvoiceBalanceBetweenDueDateRange("Range Co", first_, last_), 2550);
  EXPECT_EQ(LastFromDate(), "2026-05-01");
  // Due in November among invoices dated from a year before: A and C.
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDueDateRange("Range Co", first_, last_), "A,C");
  EXPECT_EQ(LastFromDate(), "2025-11-01");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(InvoiceRangesTest, SingleInvoiceNoMatchAndMissingBounds) {
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDateRange("Range Co", "11/15/2026", last_), "C");
  // Returned invoices of which none counts: 0 and the empty text; none returned: empty.
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDueDateRange("Range Co", "01/01/2027", "01/31/2027"), "");
  EXPECT_EQ(ReturnInvoiceBalanceBetweenDueDateRange("Range Co", "01/01/2027", "01/31/2027"), 0);
  EXPECT_EQ(ReturnInvoiceBalanceBetweenDateRange("Range Co", "01/01/2030", "01/31/2030"),
            std::nullopt);
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDateRange("Corner Cafe", first_, last_), std::nullopt);
  // Null or unreadable bounds leave the range out: every open invoice of the customer.
  EXPECT_EQ(ReturnInvoiceBalanceBetweenDateRange("Range Co", std::nullopt, ""), 16550);
  EXPECT_EQ(LastFromDate(), "");
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDateRange("Range Co", "soon", std::nullopt), "A,B,C");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(InvoiceRangesTest, MonthsBackStopAtTheEndOfAShorterMonth) {
  ReturnInvoiceBalanceBetweenDueDateRange("Range Co", "08/31/2026", "12/31/2026");
  EXPECT_EQ(LastFromDate(), "2026-02-28");
  ReturnInvoiceNumbersBetweenDueDateRange("Range Co", "02/29/2028", "12/31/2028");
  EXPECT_EQ(LastFromDate(), "2027-02-28");
}

TEST_F(InvoiceRangesTest, DueDateComparisonWithABoundThatIsNoDateFailsAndIsReported) {
  EXPECT_EQ(ReturnInvoiceBalanceBetweenDueDateRange("Range Co", "", last_), std::nullopt);
  EXPECT_EQ(ReturnInvoiceNumbersBetweenDueDateRange("Range Co", first_, std::nullopt),
            std::nullopt);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind(
                "a_KJFunctions - Encountered error on ReturnInvoiceBalanceBetweenDueDateRange: ", 0),
            0u)
      << boxes[0];
  EXPECT_EQ(boxes[1].rfind(
                "a_KJFunctions - Encountered error on ReturnInvoiceNumbersBetweenDueDateRange: ", 0),
            0u)
      << boxes[1];
}

TEST_F(InvoiceRangesTest, PaymentsToDepositAreTheWholeResponseText) {
  Query(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Acme Tools");
    f.Set("RefNumber", "P77").Set("TotalAmount", "30.00").SetBool("IsAutoApply", true);
  });
  const std::string xml = ReturnPaymentsToDeposit(kCompany);
  EXPECT_NE(xml.find("<RefNumber>P77</RefNumber>"), std::string::npos) << xml;
  for (const char* element : {"<TxnID>", "<TxnType>"}) {
    EXPECT_NE(xml.find(element), std::string::npos) << element;
  }
  const auto journal = company_->journal();
  const std::string& rq = journal.back().request_xml;
  EXPECT_LT(rq.find("<IncludeRetElement>TxnID<"), rq.find("<IncludeRetElement>TxnLineID<"));
  EXPECT_LT(rq.find("<IncludeRetElement>RefNumber<"), rq.find("<IncludeRetElement>TxnType<"));

  company_->FailNext(1, 3100, "the application refused the query");
  EXPECT_NE(ReturnPaymentsToDeposit(kCompany).find("3100"), std::string::npos);
  company_->RaiseNext(1, "the SDK went away");
  EXPECT_EQ(ReturnPaymentsToDeposit(kCompany), "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on ReturnPaymentsToDeposit: ", 0), 0u);
}

}  // namespace
