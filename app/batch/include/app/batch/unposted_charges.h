// Charges the gateway approved whose received payment is not (yet) in the company file: the
// side database's table "batchunposted" (customer, transid, amount, chargedate, posted, kind,
// reference). The vendor batch keeps its payments whose bill payment is not in the company file
// in the same table: kind "bill", the vendor in the customer column, the bill's reference number
// in reference. Rows written before the table had the kind column are customers' charges.
//
// The run records a charge here before it asks the accounting application to post it and marks
// it posted once the application answered the payment's TxnID, so a charge whose posting failed,
// or whose run was cut off in the middle of it, stays open. The batch fill leaves every customer
// with an open charge out, so no later run charges that customer again. A charge counts as
// posted again once the company file holds a received payment with its reference number
// ("G" and the gateway's transaction id), however it got there (entered by hand, as the
// message window asks).
//
// Uses the side database of the build (nothing is kept when the build has none). The writes go
// through the connection the run holds open (SideDatabase::HoldOpen), else each opens its own. Failures are reported ("BatchForm - Encountered error on <name>: ")
// and answer the empty default. User-interface thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/reconcile/side_database.h"

namespace kj::batch {

class UnpostedCharges {
 public:
  explicit UnpostedCharges(reconcile::SideDatabase side) : side_(side) {}

  // Records the approved charge as not posted; answers its row id (0 when nothing was kept).
  std::int64_t Open(const std::string& company, const std::string& customer,
                    const std::string& trans_id, const std::string& amount) const;
  // The posting succeeded: the row gets the received payment's TxnID.
  void MarkPosted(const std::string& company, std::int64_t row_id,
                  const std::string& payment_txn_id) const;

  // The customers with a charge still open. Each open charge is first looked for in the company
  // file; one found there is marked posted and its customer is not answered.
  std::set<std::string> OpenCustomers(const std::string& company) const;

  // The vendor bill paid at the gateway, its bill payment not yet recorded.
  std::int64_t OpenBill(const std::string& company, const std::string& vendor,
                        const std::string& bill_ref, const std::string& trans_id,
                        const std::string& amount) const;
  // The bills (vendor, reference number) with a payment still open, checked against the company
  // file's bill payments as OpenCustomers checks received payments.
  std::set<std::pair<std::string, std::string>> OpenBills(const std::string& company) const;

 private:
  struct Entry {
    std::int64_t id;
    std::string customer, trans_id, reference;
  };
  std::int64_t Insert(const std::string& company, const std::string& customer,
                      const std::string& trans_id, const std::string& amount,
                      const std::string& kind, const std::string& reference) const;
  // The open rows of one kind that the company file does not hold yet.
  std::vector<Entry> StillOpen(const std::string& company, bool bills) const;

  reconcile::SideDatabase side_;
};

// The kind of a vendor bill's row.
inline constexpr char kUnpostedBill[] = "bill";

// The table's create statement (made with the first charge, in an existing side database too).
inline constexpr char kCreateUnpostedTable[] =
    "create table if not exists batchunposted(id INTEGER PRIMARY KEY AUTOINCREMENT, customer,"
    "transid,amount,chargedate,posted,kind,reference)";

}  // namespace kj::batch
