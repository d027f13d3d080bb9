#include "app/engine/books_guard.h"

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

ledger::GuardServices GuardWithBooks(a_PaymentFunctions::GatewayEnvironment& env,
                                     std::function<bool(const std::string&)> ask) {
  ledger::GuardServices services{env, nullptr, std::move(ask), [](const ledger::ChargeEntry& e) {
                                   try {
                                     return PostingInBooks(e);
                                   } catch (...) {
                                     return false;  // the company file cannot tell: it stays open
                                   }
                                 }};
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
