// The customer directory: the accounting application's customers copied into the side
// database's kjcustomers table at the start of every reconciliation run, the matcher that finds
// a gateway record's customer there, and the name given to a customer made for a record that
// matches nobody.
//
//   CustomerCopy copy(side, messages, company, WritesAccountNumbers());
//   for (i = 0; i < n; ++i) copy.Add(i, n, customers[i]);   // "Reading Customer # i+1 of n."
//   ...
//   std::string name = CustomerMatcher(side, messages).MatchCustomers(
//       "Acme", "Ann", "Lee", "ann@acme.test", "555-0100", "4711", company);
//
// Values reach SQL as bound parameters, so a name such as O'Brien is stored and compared as it
// is (no doubled apostrophes, neither in the file nor in the caller's variables). Counters are
// std::size_t: a company file of any size is copied.
//
// User-interface thread only (progress lines and error reports).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace kj::reconcile {

// One customer as the application's customer query returns it; a field it leaves out is empty.
struct DirectoryCustomer {
  std::optional<std::string> full_name;  // a customer without one is not copied
  std::string list_id, company_name, first_name, last_name, phone, email, account_number;
};

// Whether kjcustomers keeps account numbers: the customer build or the gateway kind asks for them
// (the Harnow build, kind QVZ).
bool WritesAccountNumbers();

// Writes one kjcustomers row (its own connection); the account number only when
// `account_number` is given. Failures are reported as "...WriteKJCustomerToSQLite: ...".
void WriteKJCustomerToSQLite(const sidedb::SideDatabase& side, const std::string& customerref,
                             const std::string& customername, const std::string& companyname,
                             const std::string& firstname, const std::string& lastname,
                             const std::string& phonenumber, const std::string& emailaddress,
                             const std::string& company,
                             const std::optional<std::string>& accountnumber);

// The rows of one copy, written through one connection inside one database transaction that
// ends with the object (the copy is refilled by every run; a crash mid-way loses nothing that
// the next run does not write again). A row that fails is passed over, as the copy does from its
// first customer with a full name on; the first failure of a copy is reported
// ("...WriteKJCustomerToSQLite: ..."), later ones are not.
class CustomerCopy {
 public:
  // Nothing is opened when the guard is off.
  CustomerCopy(const sidedb::SideDatabase& side, SyncMessages& messages, std::string company,
               bool account_numbers);
  ~CustomerCopy();
  CustomerCopy(const CustomerCopy&) = delete;
  CustomerCopy& operator=(const CustomerCopy&) = delete;

  // Shows "Reading Customer # <index + 1> of <count>." and writes the customer's row when it
  // has a full name.
  void Add(std::size_t index, std::size_t count, const DirectoryCustomer& customer);
  // Commits the rows written so far; later Adds start a new transaction.
  void Flush();

 private:
  struct Connection;
  void ReportRowFailure();

  SyncMessages& messages_;
  std::string company_;
  bool account_numbers_;
  bool reported_ = false;
  std::unique_ptr<Connection> connection_;
};

// The matcher. Tries, in order and only while nothing was found: the company name, the contact
// name (first and last), the e-mail, the phone, then the customer name (company, or first and
// last name joined by a blank); each step only with its values not empty. Comparisons are exact;
// among several matching rows the one copied first wins. A match shows "Customer Match Found by
// <what>.  Transaction ID:" and the id. Failures are reported as "...MatchCustomers: ..." and
// give the empty text.
std::string MatchCustomers(const sidedb::SideDatabase& side, SyncMessages& messages,
                           const std::string& company_field, const std::string& first_name,
                           const std::string& last_name, const std::string& email,
                           const std::string& phone, const std::string& transaction_id,
                           const std::string& company);

// The name for a new customer: the company when it is not empty, else first and last name
// joined by a blank when both are there, else empty; apostrophes removed.
std::string MakeNewCustName(const std::optional<std::string>& company,
                            const std::optional<std::string>& first_name,
                            const std::optional<std::string>& last_name);

}  // namespace kj::reconcile
