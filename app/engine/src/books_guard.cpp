#include "app/engine/books_guard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "app/engine/postings.h"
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

std::optional<std::string> RecordedByHand(const ledger::ChargeEntry& e) {
  if (e.time.size() < 8 || e.payer.empty()) return std::nullopt;
  // From the day before the line's (a sale near midnight, a clock a little apart).
  const auto num = [&](std::size_t at, std::size_t n) {
    return std::atoi(e.time.substr(at, n).c_str());
  };
  const std::chrono::year_month_day day{
      std::chrono::sys_days{std::chrono::year{num(0, 4)} / num(4, 2) / num(6, 2)} -
      std::chrono::days{1}};
  if (!day.ok()) return std::nullopt;
  char from[16];
  std::snprintf(from, sizeof from, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  const bool vendor = ledger::PaysVendor(e);
  const std::vector<sdk::RequestKind> kinds =
      vendor ? std::vector<sdk::RequestKind>{sdk::RequestKind::kBillPaymentQuery}
             : std::vector<sdk::RequestKind>{sdk::RequestKind::kReceivePaymentQuery,
                                             sdk::RequestKind::kSalesReceiptQuery};
  a_KJFunctions::Session s(e.company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    for (const sdk::RequestKind kind : kinds) {
      sdk::Record& q = set.Append(kind).fields();
      q.Child("EntityFilter").Add("FullName", e.payer);
      q.Child("TxnDateRangeFilter").Set("FromTxnDate", from);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
  std::optional<std::string> found;
  a_KJFunctions::SdkCall([&] {
    for (std::size_t i = 0; i < kinds.size() && !found; ++i) {
      const sdk::Response& r = rs.at(i);
      if (r.status_code() != 0 || !r.list()) continue;
      for (const sdk::Record& payment : *r.list()) {
        const std::string ref = payment.Get("RefNumber").value_or("");
        // The program's own are "G<transaction id>": another charge's, not one by hand.
        if (ref.size() > 1 && ref[0] == 'G' &&
            ref.find_first_not_of("0123456789", 1) == std::string::npos) {
          continue;
        }
        if (payment.GetCents(vendor ? "Amount" : "TotalAmount").value_or(-1) != e.cents) continue;
        found = "'" + ref + "' of " + payment.Get("TxnDate").value_or("");
        break;
      }
    }
  });
  s.End();
  return found;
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

namespace {

// One customer or vendor of the company file, as the payer of a listed sale is looked for.
struct FileParty {
  std::string full_name, company_name, first_name, last_name, phone, email;
  std::string record;  // the stored record kept on it (VaultID/VELTID, before any ":")
};

std::vector<FileParty> ReadParties(a_KJFunctions::Session& s, sdk::RequestKind kind) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    auto& q = set.Append(kind);
    q.fields().Add("OwnerID", "0");
    q.Include("FullName").Include("CompanyName").Include("FirstName").Include("LastName");
    q.Include("Phone").Include("Email").Include("DataExtRet");
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
  std::vector<FileParty> out;
  a_KJFunctions::SdkCall([&] {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() != 0 || !r.list()) return;
    for (const sdk::Record& c : *r.list()) {
      FileParty p;
      p.full_name = c.Get("FullName").value_or("");
      if (p.full_name.empty()) continue;
      p.company_name = c.Get("CompanyName").value_or("");
      p.first_name = c.Get("FirstName").value_or("");
      p.last_name = c.Get("LastName").value_or("");
      p.phone = c.Get("Phone").value_or("");
      p.email = c.Get("Email").value_or("");
      for (const sdk::Record* ext : c.Items("DataExtRet")) {
        const std::string name = ext->Get("DataExtName").value_or("");
        if (name != "VaultID" && name != "VELTID") continue;
        const std::string value = ext->Get("DataExtValue").value_or("");
        p.record = value.substr(0, value.find(':'));
      }
      out.push_back(std::move(p));
    }
  });
  return out;
}

// The owners (customers of an invoice or sales receipt, vendors of a bill) of the transactions
// of `kind` numbered `ref`.
std::vector<std::string> OwnersOf(a_KJFunctions::Session& s, sdk::RequestKind kind,
                                  const std::string& ref, const char* owner_ref) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    auto& q = set.Append(kind);
    q.fields().Add("RefNumber", ref);
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
  std::vector<std::string> owners;
  a_KJFunctions::SdkCall([&] {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() != 0 || !r.list()) return;
    for (const sdk::Record& t : *r.list()) {
      if (t.Get("RefNumber").value_or("") != ref) continue;
      const std::string owner = t.GetRef(owner_ref).value_or("");
      if (!owner.empty() && std::find(owners.begin(), owners.end(), owner) == owners.end()) {
        owners.push_back(owner);
      }
    }
  });
  return owners;
}

// Of `parties`, those the reconciliation's customer match takes for the listed sale, at its
// first step that takes any: the company name, the contact's first and last name, the e-mail,
// the phone, then the full name (the company, or first and last name). All of that step's, so
// that two parties it cannot tell apart are both named.
std::vector<std::string> MatchedParties(const std::vector<FileParty>& parties,
                                        const ledger::ListedSale& sale) {
  const bool contact = !sale.first_name.empty() && !sale.last_name.empty();
  const std::string contact_name = sale.first_name + " " + sale.last_name;
  const std::vector<std::function<bool(const FileParty&)>> steps = {
      [&](const FileParty& p) { return !sale.company_name.empty() && p.company_name == sale.company_name; },
      [&](const FileParty& p) {
        return contact && p.first_name == sale.first_name && p.last_name == sale.last_name;
      },
      [&](const FileParty& p) { return !sale.email.empty() && p.email == sale.email; },
      [&](const FileParty& p) { return !sale.phone.empty() && p.phone == sale.phone; },
      [&](const FileParty& p) {
        return (!sale.company_name.empty() && p.full_name == sale.company_name) ||
               (contact && p.full_name == contact_name);
      },
  };
  for (const auto& step : steps) {
    std::vector<std::string> names;
    for (const FileParty& p : parties) {
      if (step(p)) names.push_back(p.full_name);
    }
    if (!names.empty()) return names;
  }
  return {};
}

std::vector<std::string> Narrowed(const std::vector<std::string>& owners,
                                  const std::vector<FileParty>& parties,
                                  const ledger::ListedSale& sale, const std::string& record) {
  if (owners.size() <= 1) return owners;
  // Several hold that number: the one of the stored record charged, else the ones the
  // reconciliation's match takes among them.
  std::vector<FileParty> holders;
  for (const FileParty& p : parties) {
    if (std::find(owners.begin(), owners.end(), p.full_name) != owners.end()) holders.push_back(p);
  }
  if (!record.empty()) {
    std::vector<std::string> of_record;
    for (const FileParty& p : holders) {
      if (p.record == record) of_record.push_back(p.full_name);
    }
    if (!of_record.empty()) return of_record;
  }
  std::vector<std::string> matched = MatchedParties(holders, sale);
  return matched.empty() ? owners : matched;
}

}  // namespace

ledger::SalePayer NameListedPayer(const std::string& company, const ledger::ListedSale& sale) {
  std::string record = sale.customer_id;
  if (record.empty()) record = RecordOfOrderId(sale.order_id);
  a_KJFunctions::Session s(company);
  s.Open();
  ledger::SalePayer named;
  if (sale.credit) {
    // A payment out is the program's own as a vendor's payment of the bill its order id
    // numbers (the vendor window and the vendor batch send the bill's reference).
    if (!sale.order_id.empty()) {
      const std::vector<FileParty> vendors = ReadParties(s, sdk::RequestKind::kVendorQuery);
      const std::vector<std::string> owners =
          OwnersOf(s, sdk::RequestKind::kBillQuery, sale.order_id, "VendorRef");
      if (!owners.empty()) {
        named.own = true;
        named.payers = Narrowed(owners, vendors, sale, record);
        named.pays = "bill " + sale.order_id;
      }
    }
    s.End();
    return named;
  }
  const std::vector<FileParty> customers = ReadParties(s, sdk::RequestKind::kCustomerQuery);
  if (IsProgramOrderId(sale.order_id)) {
    // The program's own reference names its payer.
    named.own = true;
    named.pays = "balance";
    for (const FileParty& c : customers) {
      if (IsProgramOrderIdOf(sale.order_id, company, c.full_name)) {
        named.payers.push_back(c.full_name);
      }
    }
  } else if (!RecordOfOrderId(sale.order_id).empty()) {
    // A batch's balance charge: the customers of its stored record.
    named.own = true;
    named.pays = "balance";
    for (const FileParty& c : customers) {
      if (c.record == record) named.payers.push_back(c.full_name);
    }
  } else if (!sale.order_id.empty()) {
    // The invoice or sales receipt the order id numbers.
    std::vector<std::string> owners =
        OwnersOf(s, sdk::RequestKind::kInvoiceQuery, sale.order_id, "CustomerRef");
    if (!owners.empty()) {
      named.pays = "invoice " + sale.order_id;
    } else {
      owners = OwnersOf(s, sdk::RequestKind::kSalesReceiptQuery, sale.order_id, "CustomerRef");
      named.pays = "balance";
    }
    if (!owners.empty()) {
      named.own = true;
      named.payers = Narrowed(owners, customers, sale, record);
      // Paid for one customer's invoice: of several, it cannot say which one's.
      if (named.payers.size() > 1) named.pays = "balance";
    }
  }
  // Its own reference names nobody the file holds (a customer made or renamed since): the
  // customer the reconciliation's match takes.
  if (named.own && named.payers.empty()) named.payers = MatchedParties(customers, sale);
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
  services.recorded_by_hand = [](const ledger::ChargeEntry& e) -> std::optional<std::string> {
    try {
      return RecordedByHand(e);
    } catch (...) {
      return std::nullopt;  // cannot tell: the box names none, and the line stays held
    }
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
