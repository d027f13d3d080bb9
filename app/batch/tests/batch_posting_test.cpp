// How the batch's received payment is applied: which invoice list the checked filter gives, and
// the applied amounts capped at what was charged, over the demo company's invoices of Acme Tools
// (1001: 100.00 dated 1 October, due 31 October; 1002: 51.00 dated 5 November, due 5 December).
#include "app/batch/batch_posting.h"

#include <gtest/gtest.h>

#include "app/accounting/txn_lookups.h"
#include "app/shell/settings.h"
#include "app/testing/request_fixture.h"
#include "platform/sdk/schema.h"

namespace {

namespace sdk = platform::sdk;
using kj::batch::AppliedEntry;
using kj::batch::InvoiceWindow;
using kj::batch::PostingRequest;

class BatchPostingTest : public kj::testing::RequestFixture {
 protected:
  PostingRequest Acme(std::int64_t cents, InvoiceWindow window) {
    PostingRequest p;
    p.company = kCompany;
    p.trans_id = "123456789";
    p.customer = "Acme Tools";
    p.method = "";
    p.amount_cents = cents;
    p.window = std::move(window);
    return p;
  }
  std::string Txn(const std::string& ref) {
    return a_KJFunctions::LookupInvoiceTxnID(ref, kCompany, "Acme Tools").AsText();
  }
};

TEST_F(BatchPostingTest, TheCheckedFilterChoosesTheInvoicesAndTheChargeCapsTheirAmounts) {
  const std::string i1001 = Txn("1001");
  const std::string i1002 = Txn("1002");
  struct Case {
    const char* what;
    std::int64_t cents;
    InvoiceWindow window;
    std::vector<AppliedEntry> applied;
  };
  const InvoiceWindow october_to_november{true, false, "10/1/2026", "11/30/2026", "", ""};
  const std::vector<Case> cases = {
      {"no date filter: automatic", 15100, {false, false, "10/1/2026", "11/30/2026", "", ""}, {}},
      {"invoice dates, the whole balance",
       15100,
       october_to_november,
       {{i1001, 10000}, {i1002, 5100}}},
      {"invoice dates, a charge lowered in the grid",
       12000,
       october_to_november,
       {{i1001, 10000}, {i1002, 2000}}},
      {"invoice dates, less than the first invoice", 8000, october_to_november, {{i1001, 8000}}},
      {"invoice dates, more than the invoices: the rest stays unapplied",
       20000,
       october_to_november,
       {{i1001, 10000}, {i1002, 5100}}},
      {"due dates checked while the invoice-date boxes still hold dates",
       5100,
       {false, true, "10/1/2026", "10/31/2026", "12/1/2026", "12/31/2026"},
       {{i1002, 5100}}},
      {"invoice dates with only a start: open at the end",
       5100,
       {true, false, "11/1/2026", "", "", ""},
       {{i1002, 5100}}},
      {"no invoice in the range: automatic",
       5100,
       {true, false, "1/1/2026", "1/31/2026", "", ""},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kj::batch::ApplicationFor(Acme(c.cents, c.window)), c.applied) << c.what;
  }
}

TEST_F(BatchPostingTest, ThePaymentCarriesTheChargeAndTheMemosTheSettingsAskFor) {
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteInvoice", true);
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteDescMemo", true);
  PostingRequest p = Acme(12000, {true, false, "10/1/2026", "11/30/2026", "", ""});
  p.description = "Rent & fees";
  p.deposit_account = "Undeposited Funds";
  p.ar_account = "Accounts Receivable";
  const std::string txn = kj::batch::CreateReceivePayment(p);
  ASSERT_FALSE(txn.empty());
  const auto found = ByTxnID(sdk::RequestKind::kReceivePaymentQuery, txn);
  ASSERT_EQ(found.size(), 1u);
  const sdk::Record& r = found.front();
  EXPECT_EQ(r.Get("RefNumber"), "G123456789");
  EXPECT_EQ(r.GetCents("TotalAmount"), 12000);
  EXPECT_EQ(r.GetRef("PaymentMethodRef"), "Visa");  // no preferred method
  EXPECT_EQ(r.GetRef("DepositToAccountRef"), "Undeposited Funds");
  EXPECT_EQ(r.GetRef("ARAccountRef"), "Accounts Receivable");
  // The invoice list first, then the description, both with the add's edit sequence: the
  // application takes the first and refuses the second as made on an older version.
  EXPECT_EQ(r.Get("Memo"), "1001, 1002");
  std::vector<std::string> mods;
  for (const auto& line : company_->journal()) {
    if (line.request == "ReceivePaymentMod") mods.push_back(line.request_xml);
  }
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_NE(mods[0].find("<Memo>1001, 1002</Memo>"), std::string::npos) << mods[0];
  EXPECT_NE(mods[1].find("<Memo>Rent &amp; fees</Memo>"), std::string::npos) << mods[1];
}

TEST_F(BatchPostingTest, AFollowUpThatFailsLeavesThePaymentMade) {
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteDescMemo", true);
  // The application goes away right after the add: the memo change cannot even connect.
  GoneAfterRequestHolding("<ReceivePaymentAddRq");
  PostingRequest p = Acme(5100, {});
  p.description = "Rent";
  const std::string txn = kj::batch::CreateReceivePayment(p);
  EXPECT_FALSE(txn.empty());
  EXPECT_FALSE(host_.MessageBoxTexts().empty());  // the failure was reported
  company_->RefuseConnections(false);
  EXPECT_EQ(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, txn).size(), 1u);
}

}  // namespace
