// How the guard fetches the gateway's transaction list: through the reconciliation's fetches
// with a writer that keeps the text instead of importing it, quietly (a failed look-up is told
// by the caller, not in a box of its own).
#pragma once

#include <optional>
#include <string>

#include "app/ledger/charge_guard.h"

namespace kj::ledger {

struct FetchedList {
  std::string text;
  bool qvz = false;  // a TransactionAPI list (one <transaction> per action)
};

namespace detail {

// The list of the company's gateway account from `start` ("M/D/YYYY") on; nothing when it
// cannot be read.
std::optional<FetchedList> FetchList(const GuardServices& services, const std::string& company,
                                     const std::string& start);

// The entered date ("M/D/YYYY") of the day before a ledger stamp (YYYYMMDDhhmmss).
std::string ListDayBefore(const std::string& stamp);

}  // namespace detail
}  // namespace kj::ledger
