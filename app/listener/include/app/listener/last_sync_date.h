// Date texts of the reconciliation's start date: the side database (app/reconcile) gives the
// newest recorded sync as stored; the menu dispatcher shows it as "MM/DD/YY".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kj {

// Reads a stored sync date: "MM/DD/YYYY" or "YYYY-MM-DD", each optionally followed by a blank
// and a time; nothing for any other text.
std::optional<std::chrono::year_month_day> ParseSyncDate(std::string_view text);

// "MM/DD/YY".
std::string FormatShortDate(std::chrono::year_month_day date);

// A stored date text as "MM/DD/YY"; a text that is no date is shown as it stands.
std::string FormatShortDate(std::string_view stored);

}  // namespace kj
