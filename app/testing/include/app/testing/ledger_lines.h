// The program's charge ledger as a test reads it: one line per charge of the company, oldest
// first, "payer|cents|pays|path|transaction id|state".
// Header only: the tests that use it link kj_ledger themselves.
#pragma once

#include <string>
#include <vector>

#include "app/ledger/charge_ledger.h"

namespace kj::testing {

inline std::vector<std::string> LedgerLines(const std::string& company) {
  std::vector<std::string> out;
  for (const kj::ledger::ChargeEntry& e : kj::ledger::ChargeLedger::Program().Entries(company)) {
    out.push_back(e.payer + "|" + std::to_string(e.cents) + "|" + e.pays + "|" + e.path + "|" +
                  e.trans_id + "|" + std::string(kj::ledger::StateName(e.state)));
  }
  return out;
}

}  // namespace kj::testing
