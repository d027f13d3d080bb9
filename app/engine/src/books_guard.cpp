#include "app/engine/books_guard.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "platform/sdk/schema.h"

namespace kj::engine {

namespace sdk = platform::sdk;

bool PostingInBooks(const ledger::ChargeEntry& e) {
  const sdk::RequestKind kind = ledger::PaysVendor(e)      ? sdk::RequestKind::kBillPaymentQuery
                                : ledger::PaysOpenItems(e) ? sdk::RequestKind::kReceivePaymentQuery
                                                           : sdk::RequestKind::kSalesReceiptQuery;
  a_KJFunctions::Session s(e.company);
  s.Open();
  const bool found =
      a_KJFunctions::FindTxnByRefNumber(s, "G" + e.trans_id, {kind}, "OpenCustomers").has_value();
  s.End();
  return found;
}

bool JournalEntryInBooks(const ledger::ChargeEntry& e) {
  a_KJFunctions::Session s(e.company);
  s.Open();
  const bool found = a_KJFunctions::FindTxnByRefNumber(s, "G" + e.trans_id,
                                                       {sdk::RequestKind::kJournalEntryQuery},
                                                       "OpenCustomers")
                         .has_value();
  s.End();
  return found;
}

bool SaleInBooks(const std::string& company, const ledger::ListedSale& sale,
                 std::string* payer) {
  a_KJFunctions::Session s(company);
  s.Open();
  const std::optional<a_KJFunctions::FoundTxn> found = a_KJFunctions::FindTxnByRefNumber(
      s, "G" + sale.trans_id,
      {sdk::RequestKind::kReceivePaymentQuery, sdk::RequestKind::kSalesReceiptQuery,
       sdk::RequestKind::kJournalEntryQuery, sdk::RequestKind::kBillPaymentQuery},
      "OpenCustomers");
  if (found && payer != nullptr &&
      (found->kind == sdk::RequestKind::kReceivePaymentQuery ||
       found->kind == sdk::RequestKind::kSalesReceiptQuery)) {
    // The customer it names there.
    sdk::MsgSetRequest set = s.NewMessageSet();
    a_KJFunctions::SdkCall([&] {
      auto& q = set.Append(found->kind);
      q.fields().Add("RefNumber", "G" + sale.trans_id);
      q.Include("TxnID").Include("CustomerRef");
    });
    const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
    a_KJFunctions::SdkCall([&] {
      const sdk::Response& r = rs.at(0);
      if (r.status_code() != 0 || !r.list()) return;
      for (const sdk::Record& record : *r.list()) {
        if (record.Get("TxnID").value_or("") == found->txn_id) {
          *payer = record.GetRef("CustomerRef").value_or("");
        }
      }
    });
  }
  s.End();
  return found.has_value();
}

namespace {

// The stored record an order id names: the batch's "<record>-<YYYYMMDD>"; empty for any other.
std::string RecordOfOrderId(const std::string& order_id) {
  const std::size_t dash = order_id.find('-');
  if (dash == std::string::npos || dash == 0 || order_id.size() - dash - 1 != 8) return {};
  const std::string record = order_id.substr(0, dash);
  if (record.find_first_not_of("0123456789") != std::string::npos ||
      order_id.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
    return {};
  }
  return record;
}

}  // namespace

ledger::SalePayer NameListedPayer(const std::string& company, const ledger::ListedSale& sale) {
  std::string record = sale.customer_id;
  if (record.empty()) record = RecordOfOrderId(sale.order_id);
  a_KJFunctions::Session s(company);
  s.Open();
  // The customers whose stored record is the one charged.
  std::vector<std::string> of_record;
  if (!record.empty()) {
    sdk::MsgSetRequest set = s.NewMessageSet();
    a_KJFunctions::SdkCall([&] {
      auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
      q.fields().Add("OwnerID", "0");
      q.Include("FullName").Include("DataExtRet");
    });
    const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
    a_KJFunctions::SdkCall([&] {
      const sdk::Response& r = rs.at(0);
      if (r.status_code() != 0 || !r.list()) return;
      for (const sdk::Record& c : *r.list()) {
        for (const sdk::Record* ext : c.Items("DataExtRet")) {
          const std::string name = ext->Get("DataExtName").value_or("");
          if (name != "VaultID" && name != "VELTID") continue;
          const std::string value = ext->Get("DataExtValue").value_or("");
          if (value.substr(0, value.find(':')) == record) {
            of_record.push_back(c.Get("FullName").value_or(""));
          }
        }
      }
    });
  }
  ledger::SalePayer named;
  // The invoice the order id names, of the record's customer where several share the number.
  if (!sale.order_id.empty()) {
    sdk::MsgSetRequest set = s.NewMessageSet();
    a_KJFunctions::SdkCall([&] {
      auto& q = set.Append(sdk::RequestKind::kInvoiceQuery);
      q.fields().Add("RefNumber", sale.order_id);
    });
    const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
    a_KJFunctions::SdkCall([&] {
      const sdk::Response& r = rs.at(0);
      if (r.status_code() != 0 || !r.list()) return;
      std::vector<std::string> customers;
      for (const sdk::Record& invoice : *r.list()) {
        if (invoice.Get("RefNumber").value_or("") != sale.order_id) continue;
        customers.push_back(invoice.GetRef("CustomerRef").value_or(""));
      }
      for (const std::string& c : customers) {
        if (customers.size() == 1 ||
            std::find(of_record.begin(), of_record.end(), c) != of_record.end()) {
          named = {c, "invoice " + sale.order_id};
          break;
        }
      }
    });
  }
  if (named.payer.empty() && of_record.size() == 1) named = {of_record.front(), "balance"};
  if (named.payer.empty() && !sale.company_name.empty()) {
    // The customer of the company's name, as the window sends it.
    sdk::MsgSetRequest set = s.NewMessageSet();
    a_KJFunctions::SdkCall([&] {
      auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
      q.fields().Add("FullName", sale.company_name);
      q.Include("FullName");
    });
    const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
    a_KJFunctions::SdkCall([&] {
      const sdk::Response& r = rs.at(0);
      if (r.status_code() != 0 || !r.list()) return;
      for (const sdk::Record& c : *r.list()) {
        if (c.Get("FullName").value_or("") == sale.company_name) {
          named = {sale.company_name, "balance"};
        }
      }
    });
  }
  s.End();
  return named;
}

ledger::GuardServices GuardWithBooks(a_PaymentFunctions::GatewayEnvironment& env,
                                     std::function<bool(const std::string&)> ask) {
  ledger::GuardServices services{env, nullptr, std::move(ask), [](const ledger::ChargeEntry& e) {
                                   try {
                                     return PostingInBooks(e);
                                   } catch (...) {
                                     return false;  // the company file cannot tell: it stays open
                                   }
                                 }};
  // A sale the list shows is held when the company file cannot tell.
  services.sale_in_books = [](const std::string& company, const ledger::ListedSale& sale,
                              std::string* payer) { return SaleInBooks(company, sale, payer); };
  services.name_payer = [](const std::string& company, const ledger::ListedSale& sale) {
    return NameListedPayer(company, sale);
  };
  services.journal_in_books = [](const ledger::ChargeEntry& e) {
    try {
      return JournalEntryInBooks(e);
    } catch (...) {
      return false;  // cannot tell: told as not recorded, which holds it all the same
    }
  };
  return services;
}

}  // namespace kj::engine
