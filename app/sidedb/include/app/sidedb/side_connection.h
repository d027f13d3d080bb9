// What the side database's own operations share with the code that reads and writes its tables
// in bulk (the customer directory and the gateway imports): the connection, the failure report,
// and the look-ups an import makes for every record.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/database.h"

namespace kj::sidedb::internal {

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

}  // namespace kj::sidedb::internal
