// What the side database's own operations, the customer directory and the importers share: the
// connection, the failure report, and the two look-ups an import makes for every record.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/database.h"

namespace kj::reconcile::internal {

// "a_PaymentFunctions"
inline constexpr std::string_view kObject = "a_PaymentFunctions";

// Reports the exception being handled as "a_PaymentFunctions - Encountered error on
// <procedure>: <description>" with the company; SQLite's failures keep their code and message.
void Report(std::string_view procedure, const std::string& company);

platform::db::Database OpenSide(const std::string& path);

// Whether the transactions table records the gateway transaction for the action type ("settle",
// "void", "check_return"/"late_return" need their mark, any other action any row). Throws the
// component's failures.
bool TransExists(platform::db::Database& db, const std::string& transid,
                 std::string_view action_type);

// Indexes for the look-ups of an import (transactions by transid, gatewaydata by action,
// kjcustomers by each matching column); a failure to make one is passed over.
void EnsureLookupIndexes(platform::db::Database& db);

}  // namespace kj::reconcile::internal

namespace kj::reconcile {
class SyncMessages;
}

namespace kj::reconcile::internal {

// The matcher's steps on an open connection; throws the component's failures.
std::string FindCustomer(platform::db::Database& db, SyncMessages& messages,
                         const std::string& company_field, const std::string& first_name,
                         const std::string& last_name, const std::string& email,
                         const std::string& phone, const std::string& transaction_id);

// BEGIN on construction, COMMIT by Commit() or the destructor (whatever was written stays, as
// it would have with one statement at a time); a failing COMMIT is passed over.
class WriteBatch {
 public:
  explicit WriteBatch(platform::db::Database& db);
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  void Commit();

 private:
  platform::db::Database& db_;
  bool open_ = false;
};

}  // namespace kj::reconcile::internal
