#include "app/batch/unposted_charges.h"

#include "app/engine/books_guard.h"
#include "app/ledger/past_list.h"
#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/text_helpers.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"
#include "platform/sdk/schema.h"

namespace kj::batch {

namespace sdk = platform::sdk;

ledger::GuardServices BatchGuard(a_PaymentFunctions::GatewayEnvironment& env, bool) {
  // A vendor's charge is looked for as a bill payment, a customer's as a received payment.
  return engine::GuardWithBooks(env, nullptr);
}

void ImportOlderHolds(ledger::ChargeLedger& book, const std::string& company) {
  std::string path = sidedb::SideDatabase::ReturnSQLiteDBPath(company);
  if (!a_GlobalFunctions::FileExists(path)) return;
  // Opened as every use opens it: a file that cannot be used throws, naming the file and what
  // to do (the holds it may keep are not passed over).
  if (const sidedb::SideDatabase side = sidedb::ProgramSideDatabase(); side.sync_available()) {
    path = side.OpenWhole(company);
  }
  std::vector<std::vector<std::string>> open;
  {
    auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
    if (db.OpenRecordset("select count(*) as n from sqlite_master where type='table' and "
                         "name='batchunposted'")
            .Field("n")
            .Integer() == 0) {
      return;
    }
    bool has_kind = false;
    for (auto rs = db.OpenRecordset("pragma table_info(batchunposted)"); !rs.Eof(); rs.MoveNext()) {
      has_kind = has_kind || rs.Text("name") == "kind";
    }
    for (auto rs = db.OpenRecordset(std::string("select customer,transid,amount,") +
                                    (has_kind ? "coalesce(kind,'')" : "''") +
                                    " as kind from batchunposted where coalesce(posted,'')='' "
                                    "and coalesce(transid,'')<>''");
         !rs.Eof(); rs.MoveNext()) {
      open.push_back({rs.Text("customer"), rs.Text("transid"), rs.Text("amount"), rs.Text("kind")});
    }
  }
  const std::set<std::string> known = book.KnownTransactionIds(company);
  for (const auto& row : open) {
    if (known.contains(row[1])) continue;
    const std::optional<std::int64_t> cents = kj::regional::ParseCents(row[2]);
    const bool bill = row[3] == "bill";
    const std::int64_t id = book.Begin(
        {company, row[0], cents.value_or(0), bill ? "bill" : "balance",
         std::string(bill ? ledger::kPathVendorBatch : ledger::kPathBatch), "", ""});
    // A payer held already stays held; its older row is taken at a later look.
    if (id > 0) {
      book.Record(id, ledger::ChargeState::kNotPosted, row[1], "charged, not posted (older hold)");
    }
  }
}

std::map<std::string, std::string> HeldPayers(ledger::ChargeLedger& book,
                                              a_PaymentFunctions::GatewayEnvironment& env,
                                              const std::string& company, bool bills) {
  const ledger::GuardServices services = BatchGuard(env, bills);
  // What the ledger cannot vouch for is read from the gateway's list before the fill lists
  // anyone: a sale found there holds its payer below.
  ledger::VouchForThePast(book, services, company);
  ImportOlderHolds(book, company);
  std::map<std::string, std::string> held;
  for (const ledger::ChargeEntry& e : book.OpenCharges(company)) {
    // A vendor's payments (a bill's, also one found in the gateway's list) are posted as bill
    // payments, a customer's as received payments.
    const bool vendor = ledger::PaysVendor(e);
    if (vendor != bills || held.contains(e.payer)) continue;
    std::string why;
    if (!ledger::ClearPayer(book, services, company, e.payer, &why)) held[e.payer] = why;
  }
  return held;
}

}  // namespace kj::batch
