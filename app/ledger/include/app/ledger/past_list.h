// The gateway's list as the memory of last resort: where the ledger cannot vouch for a stretch
// of the past (ChargeLedger::GapsToRead: made afresh, put back from an older copy), the list of
// that stretch is read before anyone of the company file is charged. A program also reads it
// once at its start, from the ledger's newest line on (ChargeLedger::StartToRead), for the
// program's sales no line of the ledger names, as a data root put back whole leaves them; a
// start that finds none is told to nobody.
//
// What each listed sale or credit becomes, in order:
// - the ledger knows its transaction: nothing;
// - the company file holds it ("G<id>"): nothing, or when it is recent a posted line of the
//   payer the company file names, so that the same sale again soon after asks first;
// - it is the outcome of one of the ledger's own open lines (intent or unknown, nobody running
//   it any more: the same order id where the line kept one, the same amount, and the same card,
//   account or record where the line names one): that line becomes charged-not-posted with the
//   sale's transaction id, and no second line is made beside it;
// - it is the program's own by what the program put on it (SalePayer::own): one open line,
//   charged-not-posted and owned by nobody, for each payer the company file names (several
//   when it cannot tell them apart; the box names them all), holding that payer and nobody
//   else until a reconciliation posts it or a person resolves it; none when it names nobody;
// - anything else (a sale made at the gateway's own terminal) holds nobody: the reconciliation
//   imports it as it imports any sale.
//
// User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/ledger/charge_guard.h"
#include "app/ledger/charge_ledger.h"

namespace kj::ledger {

// Reads the list of every stretch the company file's program has not read yet (see above) and
// answers what it found, in words for a box ("" when nothing was to be read, or a start's
// reading found nothing the ledger lacks); the same words go
// to the ledger's log. A list that cannot be read, or a company file that cannot say whose a
// sale is, throws LedgerError: nothing is charged until it can. ClearPayer and HeldPayers call
// it first.
std::string VouchForThePast(ChargeLedger& ledger, const GuardServices& services,
                            const std::string& company);

// The successful sales and credits one list shows that were not voided. `qvz_list`: a
// TransactionAPI list (one <transaction> per action), else the query endpoint's reply.
std::vector<ListedSale> ListedSales(std::string_view list, bool qvz_list);

// "2026-12-17" of a date as the lists give it ("YYYYMMDDhhmmss", "M/D/YYYY h:mm:ss AM") or of a
// ledger stamp; the text as it stands when it is neither.
std::string ListedDay(const std::string& date);

}  // namespace kj::ledger
