// What the side database's own operations share with the code that reads and writes its tables
// in bulk (the customer directory and the gateway imports): the connection, the failure report,
// and the look-ups an import makes for every record.
#pragma once

#include <functional>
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

// The name of the table a create statement of the schema list makes ("create table NAME(...)",
// also with "if not exists").
std::string_view TableOf(std::string_view create_statement);

// Told each step of the side database's first making ("made", "table <name>" after each table,
// "filled", "linked") and of a repair ("table <name>", "repaired"): tests stop the program
// there. Nothing is told when no watch is set (the program never sets one).
void WatchMaking(std::function<void(std::string_view step)> watch);

// Indexes for the look-ups of an import (transactions by transid, gatewaydata by action,
// kjcustomers by each matching column); a failure to make one is passed over.
void EnsureLookupIndexes(platform::db::Database& db);

}  // namespace kj::sidedb::internal
