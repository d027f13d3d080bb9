// The first phase of the Harnow run: the web shop's three export files (order details, orders,
// customers) loaded into the Harnow order database, whose tables are emptied first.
//
// Rows are filtered as the shop's exports need: detail and order rows whose order number is not
// a number or is below the starting order number are passed over silently; cancelled orders and
// customers without a usable e-mail address are counted but not stored. Product names and the
// order and customer texts lose their apostrophes (the sales orders are built from them); every
// value reaches SQL as a bound parameter, and quantity and price are stored as numbers.
//
// No handler of its own: a missing file or column, an order number beyond 32 bits, a starting
// order number that is not a number or a quantity or price that is not a number throw
// kj::AppError and end the run; tables already emptied or partly filled stay so.
// User-interface thread (progress lines).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/db/database.h"

namespace a_CustomerSpecific {

// A file the user chose: its folder (ending in a backslash, Windows form) and its name.
struct ChosenFile {
  std::string folder;
  std::string name;
  std::string WindowsPath() const { return folder + name; }
};

struct HarnowOrderFiles {
  ChosenFile order_details;
  ChosenFile orders;
  ChosenFile customers;
};

using ProgressLine = std::function<void(const std::string&)>;

// True for what the shop's numbers may look like: optional blanks and sign, digits with at most
// one decimal point.
bool IsNumericText(std::string_view text);
// The number as a 32-bit integer, halves rounded to even; kj::AppError 13 when it is not a
// number, 6 when it is out of range.
std::int32_t ToLong(std::string_view text);

// The number as a statement would write it bare: whole numbers as integers, others as reals;
// kj::AppError 13 when the text is not a number (an empty text included).
platform::db::Value BareNumberValue(std::string_view text);

void ImportHarnowOrderFiles(platform::db::Database& harnow_db, const HarnowOrderFiles& files,
                            const std::string& starting_order_number, const ProgressLine& show);

}  // namespace a_CustomerSpecific
