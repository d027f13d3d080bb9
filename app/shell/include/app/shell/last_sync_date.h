// The date the gateway reconciliation starts from: the newest sync recorded in the company's
// side database (its synclog table), or today less 30 days when side databases are not in use,
// the company has no side database yet, or it holds no sync. The reconciliation subsystem owns
// the side database; this is the one reading of it the menu dispatcher needs.
// User-interface thread only (the failure report shows a message box).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace a_PaymentFunctions {

// Reports its own failures ("a_PaymentFunctions - Encountered error on
// ReturnSQLLiteLastSyncDate: ...") and answers today less 30 days then.
std::chrono::year_month_day ReturnSQLLiteLastSyncDate(const std::string& company);

}  // namespace a_PaymentFunctions

namespace kj {

// The company's side-database file: its log folder, "\", the lower-case key and "_kj.db".
std::string SideDatabasePath(const std::string& company);

// Reads a stored sync date: "MM/DD/YYYY" or "YYYY-MM-DD", each optionally followed by a blank
// and a time; nothing for any other text.
std::optional<std::chrono::year_month_day> ParseSyncDate(std::string_view text);

// "MM/DD/YY".
std::string FormatShortDate(std::chrono::year_month_day date);

// Today's date on the local calendar.
std::chrono::year_month_day LocalToday();

}  // namespace kj
