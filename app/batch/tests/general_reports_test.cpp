// The invoice-payments report against the simulated company file: its lines, and a file name
// that stays inside the log folder whatever the customer's name holds.
#include "app/batch/general_reports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/logs.h"
#include "app/testing/files.h"
#include "app/testing/request_fixture.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace {

namespace fs = std::filesystem;
namespace sdk = platform::sdk;

TEST(InvoicePaymentsName, CustomerNameIsMadeSafeForAFileName) {
  const kj::LogDateTime at{2026, 3, 4, 5, 6, 7};
  struct Case {
    const char* customer;
    const char* name;
  };
  const Case cases[] = {
      {"Acme, Inc", "Kestrun, Inc._Acme, Inc_20260304_050607.csv"},
      {"", "Kestrun, Inc.__20260304_050607.csv"},
      {"../../etc/x", "Kestrun, Inc._____etc_x_20260304_050607.csv"},
      {"a\\b:c*d?e\"f<g>h|i\tj", "Kestrun, Inc._a_b_c_d_e_f_g_h_i_j_20260304_050607.csv"},
      {"Dots...", "Kestrun, Inc._Dots___20260304_050607.csv"},
      {"Trailing. ", "Kestrun, Inc._Trailing.__20260304_050607.csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kj::batch::InvoicePaymentsFileName(c.customer, at), c.name) << c.customer;
  }
}

// Lines from a reply the simulator cannot produce: an invoice without a reference number, and
// one whose only linked transaction is a credit memo.
TEST(InvoicePaymentsLines, SkipsUnnumberedInvoicesAndOtherLinkedTypes) {
  auto invoice = [](const char* ref) {
    sdk::Record r("Invoice", sdk::Form::kRet);
    if (*ref) r.Set("RefNumber", ref);
    r.Set("TxnDate", "2026-01-02");
    r.SetCents("AppliedAmount", -2500);
    r.SetCents("BalanceRemaining", 7500);
    return r;
  };
  std::vector<sdk::Record> invoices{invoice(""), invoice("77")};
  sdk::Record& memo =
      invoices[1].AppendRawNested(*invoices[1].kind().Find("LinkedTxn"), sdk::Form::kRet);
  memo.SetInt("TxnType", 8);
  memo.SetCents("Amount", -2500);
  EXPECT_EQ(kj::batch::InvoicePaymentLines("Acme, Inc", invoices),
            std::vector<std::string>{"Acme Inc,77,1/2/2026,100,75,,25,"});
}

class InvoicePaymentsTest : public kj::testing::RequestFixture {
 protected:
  static constexpr char kCustomer[] = "A/B .. Co, Ltd";

  InvoicePaymentsTest() {
    EXPECT_NE(Add(sdk::RequestKind::kCustomerAdd, [](sdk::Record& f) { f.Set("Name", kCustomer); }),
              "");
    Invoice("5001", "2026-10-01", "100.00");
    Invoice("5002", "2026-10-02", "50.00");
    Payment("1001", "2026-10-05", "30.00");
    Payment("", "2026-10-06", "20.00");
  }

  void Invoice(const char* ref, const char* date, const char* amount) {
    EXPECT_NE(Add(sdk::RequestKind::kInvoiceAdd,
                  [&](sdk::Record& f) {
                    f.SetRef("CustomerRef", kCustomer);
                    f.Set("TxnDate", date);
                    if (*ref) f.Set("RefNumber", ref);
                    sdk::Record& line = f.Append("InvoiceLine");
                    line.SetRef("ItemRef", "Consulting");
                    line.Set("Amount", amount);
                  }),
              "");
  }
  void Payment(const char* ref, const char* date, const char* amount) {
    EXPECT_NE(Add(sdk::RequestKind::kReceivePaymentAdd,
                  [&](sdk::Record& f) {
                    f.SetRef("CustomerRef", kCustomer);
                    f.Set("TxnDate", date);
                    if (*ref) f.Set("RefNumber", ref);
                    f.Set("TotalAmount", amount).SetBool("IsAutoApply", true);
                  }),
              "");
  }
};

TEST_F(InvoicePaymentsTest, WritesInvoicesWithTheirPaymentsInsideTheLogFolder) {
  const fs::path folder = MakeDefaultLogFolder();
  kj::ScopedLogTimeOverride at([] { return kj::LogDateTime{2026, 12, 13, 14, 2, 3}; });
  auto& f = runtime_.Get<GeneralReports>();
  f.Show();
  EXPECT_EQ(f.Caption(), f.brand + " KJ.");
  ASSERT_NE(f.CustomerList.FindExact(kCustomer), -1);
  EXPECT_EQ(f.CustomerList.List(0), "");

  f.CustomerList.ChooseText(kCustomer);
  const std::string written = f.RunInvoicePayments_Click();
  const fs::path expected = folder / "Kestrun, Inc._A_B _ Co, Ltd_20261213_140203.csv";
  EXPECT_EQ(written, expected.string());
  EXPECT_EQ(kj::testing::ReadFileBytes(expected),
            "Customer Name, Invoice, Invoice Date, Invoice Amount, Balance, Check Number, "
            "Applied Amount, Payment Date\r\n"
            "A/B .. Co Ltd,5001,10/1/2026,100,50,1001,30,10/5/2026\r\n"
            "A/B .. Co Ltd,5001,10/1/2026,100,50,CHECK NUMBER NOT ON FILE,20,10/6/2026\r\n"
            "A/B .. Co Ltd,5002,10/2/2026,50,50,,0,\r\n");
  EXPECT_EQ(host_.MessageBoxTexts(), std::vector<std::string>{"Report Complete"});

  // No customer: the heading line only, and still done.
  f.CustomerList.ChooseText("");
  const std::string empty = f.RunInvoicePayments_Click();
  EXPECT_EQ(fs::path(empty).filename(), "Kestrun, Inc.__20261213_140203.csv");
  EXPECT_EQ(kj::testing::ReadFileBytes(empty),
            "Customer Name, Invoice, Invoice Date, Invoice Amount, Balance, Check Number, "
            "Applied Amount, Payment Date\r\n");
  EXPECT_EQ(host_.MessageBoxTexts().size(), 2u);
}

}  // namespace
