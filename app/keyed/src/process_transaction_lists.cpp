// The keyed window's list builders. Each that asks the accounting application does so in a
// session of its own: clear, one empty entry first, then the shown field of every record that
// has it. Only BuildCustomerDropDown lets a failure reach its caller.
#include <algorithm>
#include <vector>

#include "app/keyed/process_transaction_form.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "list_session.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
using kj::keyed::ListSession;

namespace {

// The records of the first response, when it carries a list.
const std::vector<sdk::Record>* Records(const sdk::MsgSetResponse& rs) {
  if (rs.responses().empty()) return nullptr;
  return rs.at(0).list();
}

void AddField(platform::ui::ComboBox& list, const sdk::Record& r, const char* field) {
  if (auto v = r.Get(field)) list.AddItem(*v);
}

}  // namespace

void ProcessTransaction::BuildCustomerDropDown() {
  Trace("Before BuildCustomerDropDown");
  CustomerList.Clear();
  ListSession s;
  s.Open();
  auto set = s.NewMessageSet();
  auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
  q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
  q.Include("Name").Include("FullName");
  const auto rs = s.Run(set);
  CustomerList.AddItem("");
  if (!rs.responses().empty() &&
      rs.at(0).response_type() == sdk::values::kResponseCustomerQuery) {
    if (const auto* list = Records(rs)) {
      for (const auto& r : *list) AddField(CustomerList, r, "FullName");
    }
  }
  s.End();
  Trace("After BuildCustomerDropDown");
}

void ProcessTransaction::BuildPaymentTypeDropDown() {
  ListSession s;
  try {
    PaymentMethods.Clear();
    s.Open();
    auto set = s.NewMessageSet();
    set.Append(sdk::RequestKind::kPaymentMethodQuery).Include("Name");
    const auto rs = s.Run(set);
    PaymentMethods.AddItem("");
    if (const auto* list = Records(rs)) {
      for (const auto& r : *list) {
        const auto name = r.Get("Name");
        if (name && *name != "Cash") PaymentMethods.AddItem(*name);  // case counts
      }
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("BuildPaymentTypeDropDown");
  }
}

void ProcessTransaction::BuildARDropDown() {
  ListSession s;
  try {
    ARList.Clear();
    s.Open();
    auto set = s.NewMessageSet();
    auto& q = set.Append(sdk::RequestKind::kAccountQuery);
    q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
    q.fields().Add("AccountType", std::to_string(sdk::values::kAccountsReceivable));
    q.Include("AccountNumber").Include("FullName");
    const auto rs = s.Run(set);
    ARList.AddItem("");
    if (const auto* list = Records(rs)) {
      for (const auto& r : *list) AddField(ARList, r, "FullName");
    } else {
      ARLabel.SetVisible(false);
      ARList.SetVisible(false);
    }
    ARList.SetText(a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultARAccount"));
    s.End();
    // One account leaves nothing to choose; HideShow shows the list again by apply method.
    if (ARList.ListCount() == 2) {
      ARList.SetVisible(false);
      ARLabel.SetVisible(false);
    }
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("BuildARDropDown");
  }
}

void ProcessTransaction::BuildAccountDropDown() {
  ListSession s;
  try {
    AccountList.Clear();
    s.Open();
    auto set = s.NewMessageSet();
    auto& q = set.Append(sdk::RequestKind::kAccountQuery);
    q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
    for (int type : {sdk::values::kBank, sdk::values::kOtherCurrentAsset, sdk::values::kOtherAsset}) {
      q.fields().Add("AccountType", std::to_string(type));
    }
    q.Include("AccountNumber").Include("FullName");
    const auto rs = s.Run(set);
    AccountList.AddItem("");
    if (const auto* list = Records(rs)) {
      for (const auto& r : *list) AddField(AccountList, r, "FullName");
    }
    if (AccountList.ListCount() == 2) {
      AccountList.SetVisible(false);
      Label5.SetVisible(false);
    }
    AccountList.SetText(
        a_GlobalFunctions::ReadCompanySetting(CompanyName.Text(), "DefaultAssetAccount"));
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("BuildAccountDropDown");
  }
}

void ProcessTransaction::BuildSECCodeDropDown() {
  try {
    SecCode.Clear();
    if (kj::GatewayProfileOf(build.gateway_kind).kind == kj::GatewayKind::kCd) {
      for (const char* code : {"CCD", "PPD", "TEL", "WEB"}) SecCode.AddItem(code);
      SecCode.SetText("TEL");
    } else {
      for (const char* code : {"", "CCD", "CTX", "POP", "PPD", "TEL", "WEB"}) {
        SecCode.AddItem(code);
      }
      SecCode.SetText("");
    }
    SECDesc.SetText(a_GlobalFunctions::SECCodeDescription(SecCode.Text()));
  } catch (...) {
    ReportFailure("BuildSECCodeDropDown");
  }
}

void ProcessTransaction::BuildInvoiceDropDown(const std::string& customer) {
  ListSession s;
  try {
    Trace("Before BuildInvoiceDropDown");
    OpenInvoices.Clear();
    if (!customer.empty()) {
      s.Open();
      auto set = s.NewMessageSet();
      auto& q = set.Append(sdk::RequestKind::kInvoiceQuery);
      q.fields().SetInt("PaidStatus", sdk::values::kNotPaidOnly);
      q.fields().Child("EntityFilter").Add("FullName", customer);
      q.Include("RefNumber");
      const auto rs = s.Run(set);
      OpenInvoices.AddItem("");
      if (!rs.responses().empty() &&
          rs.at(0).response_type() == sdk::values::kResponseInvoiceQuery) {
        if (const auto* list = Records(rs)) {
          for (const auto& r : *list) AddField(OpenInvoices, r, "RefNumber");
        }
      }
      s.End();
    }
    Trace("After BuildInvoiceDropDown");
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("BuildInvoiceDropDown");
  }
}

void ProcessTransaction::BuildSalesReceiptDropDown(const std::string& customer) {
  ListSession s;
  try {
    SalesReceipts.Clear();
    if (customer.empty()) return;
    s.Open();
    auto set = s.NewMessageSet();
    auto& q = set.Append(sdk::RequestKind::kSalesReceiptQuery);
    q.fields().Child("EntityFilter").Add("FullName", customer);
    q.Include("RefNumber");
    const auto rs = s.Run(set);
    SalesReceipts.AddItem("");
    if (const auto* list = Records(rs)) {
      // The newest receipt, returned last, stands first.
      for (auto it = list->rbegin(); it != list->rend(); ++it) AddField(SalesReceipts, *it, "RefNumber");
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("BuildSalesReceiptDropDown");
  }
}

void ProcessTransaction::BuildItemListDropDown() {
  ListSession s;
  try {
    ItemList.Clear();
    s.Open();
    ItemList.AddItem("");
    // The four kinds of item a sales-receipt line can name, always in this order.
    for (sdk::RequestKind kind :
         {sdk::RequestKind::kItemServiceQuery, sdk::RequestKind::kItemNonInventoryQuery,
          sdk::RequestKind::kItemOtherChargeQuery, sdk::RequestKind::kItemInventoryQuery}) {
      auto set = s.NewMessageSet();
      auto& q = set.Append(kind);
      q.fields().SetInt("ActiveStatus", sdk::values::kActiveOnly);
      q.Include("FullName");
      const auto rs = s.Run(set);
      if (const auto* list = Records(rs)) {
        for (auto it = list->rbegin(); it != list->rend(); ++it) AddField(ItemList, *it, "FullName");
      }
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("BuildItemListDropDown");
  }
}
