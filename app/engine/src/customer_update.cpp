/*
 * Works out which customer fields differ from what was shown and writes them to the accounting
 * record. ChangedCustomerFields compares the old and new boxes and yields path and value pairs,
 * where a slash separates an address element from its part. UpdateCustomerRecord looks up the
 * customer's ids, turns the pairs into one modify request, fills in untouched address parts from
 * the stored record and sends it. FirstStreetLine finds which address line holds the street, the
 * kind of index ChangedCustomerFields needs to write street text back to its own element.
 */
#include "app/engine/customer_update.h"

#include <algorithm>

#include "app/accounting/customer_lookups.h"
#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "platform/sdk/schema.h"

namespace kj::engine {
namespace {

namespace sdk = platform::sdk;

constexpr char kSource[] = "UpdateCustInfo";

std::string Line(int index) { return "Addr" + std::to_string(index + 1); }

class ChangeWriter {
 public:
  explicit ChangeWriter(CustomerChange& out) : out_(out) {}
  // Writes `path` with `now` when it differs from what was shown; answers whether it did.
  bool Field(const std::string& path, const std::string& was, const std::string& now) {
    if (was == now) return false;
    // An emptied box differs from its old text, so it is recorded too, with an empty value.
    out_.fields.emplace_back(path, now);
    return true;
  }

 private:
  CustomerChange& out_;
};

// City, country, postal code and state of one address, in the order the change carries them.
void AddressTail(ChangeWriter& w, const std::string& element, const Address& was,
                 const Address& now) {
  w.Field(element + "/City", was.city, now.city);
  w.Field(element + "/Country", was.country, now.country);
  w.Field(element + "/PostalCode", was.zip, now.zip);
  w.Field(element + "/State", was.state, now.state);
}

constexpr const char* kAddressFields[] = {"Addr1", "Addr2",      "Addr3",  "Addr4",
                                          "City",  "PostalCode", "State", "Country"};

// An address in a customer change replaces the stored one whole: an address the change touches
// is sent with the stored values of every part the change leaves alone.
void KeepUnchangedAddressParts(a_KJFunctions::Session& s, const std::string& customer,
                               const CustomerChange& change, sdk::Record& f) {
  // Distinct address elements in order of first use: BillAddress/City and BillAddress/State give a
  // single BillAddress.
  std::vector<std::string> touched;
  for (const auto& [path, value] : change.fields) {
    const std::size_t slash = path.find('/');
    // Card paths have a slash as well but are no address, so nothing is carried over for them.
    if (slash == std::string::npos || path.compare(0, slash, "CreditCardInfo") == 0) continue;
    const std::string element = path.substr(0, slash);
    if (std::find(touched.begin(), touched.end(), element) == touched.end()) {
      touched.push_back(element);
    }
  }
  if (touched.empty()) return;
  sdk::MsgSetRequest query = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    query.Append(sdk::RequestKind::kCustomerQuery).fields().Add("FullName", customer);
  });
  const sdk::MsgSetResponse rs = s.Execute(query, "UpdateCustInfo Read");
  const sdk::Response& r = rs.at(0);
  // The modify request has not been sent at this point, so throwing leaves the customer as it was.
  if (r.status_code() != 0 || !r.list() || r.list()->empty()) {
    throw AppError(kErrInternal, kSource,
                   "the record of the customer " + customer + " could not be read; nothing was "
                   "changed");
  }
  const sdk::Record& stored = r.list()->front();
  a_KJFunctions::SdkCall([&] {
    for (const std::string& element : touched) {
      const sdk::Record* was = stored.Find(element);
      if (!was) continue;
      sdk::Record& out = f.Child(element);
      for (const char* part : kAddressFields) {
        const auto value = was->Get(part);
        // A part set by the change wins. If it sets City alone, the stored Addr1, State and the
        // rest are copied in beside it.
        if (value && !out.Has(part)) out.Set(part, *value);
      }
    }
  });
}

}  // namespace

// Answers the zero-based index of the line that ChooseStreetLines picks as line1, or nothing when
// it picks none.
std::optional<int> FirstStreetLine(const AddressRead& address) {
  // The rule reads only the start of a line, so a mark after its end changes nothing it decides
  // and tells which line it chose.
  std::array<std::optional<std::string>, 4> marked;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    // "12 Main St" at index 1 becomes that text plus the separator and '1'; if it is chosen, the
    // last character gives 1 back.
    if (address.lines[i]) marked[i] = *address.lines[i] + '\x1f' + static_cast<char>('0' + i);
  }
  const auto chosen = customer::ChooseStreetLines(marked);
  // A marked line has at least two characters, so a shorter line1 carries no index.
  if (!chosen || chosen->line1.size() < 2) return std::nullopt;
  return chosen->line1.back() - '0';
}

CustomerChange ChangedCustomerFields(const ShownCustomer& shown, const CustomerBoxes& now) {
  CustomerChange out;
  ChangeWriter w(out);
  const Party& was_bill = shown.boxes.billing;
  const Party& was_ship = shown.boxes.shipping;

  w.Field("CompanyName", was_bill.company, now.billing.company);

  // With no street line known, billing text goes to Addr1 and Addr2; an index of 1 moves it to
  // Addr2 and Addr3.
  const int bill = shown.bill_street_line.value_or(0);
  w.Field("BillAddress/" + Line(bill), was_bill.address.line1, now.billing.address.line1);
  w.Field("BillAddress/" + Line(bill + 1), was_bill.address.line2, now.billing.address.line2);
  AddressTail(w, "BillAddress", was_bill.address, now.billing.address);

  // The shipping company heads the ship address unless a street line was read from there.
  const int ship = shown.ship_street_line.value_or(1);
  // At index 0 the street itself occupies Addr1, and writing the company as well would put two
  // values on one element. The default of 1 puts the street in Addr2 and Addr3.
  if (ship > 0) w.Field("ShipAddress/Addr1", was_ship.company, now.shipping.company);
  w.Field("ShipAddress/" + Line(ship), was_ship.address.line1, now.shipping.address.line1);
  w.Field("ShipAddress/" + Line(ship + 1), was_ship.address.line2, now.shipping.address.line2);
  AddressTail(w, "ShipAddress", was_ship.address, now.shipping.address);

  w.Field("Phone", was_bill.phone, now.billing.phone);
  w.Field("Email", was_bill.email, now.billing.email);
  if (was_bill.first_name != now.billing.first_name ||
      was_bill.last_name != now.billing.last_name) {
    out.fields.emplace_back("Contact", now.billing.FullName());
  }
  w.Field("FirstName", was_bill.first_name, now.billing.first_name);
  w.Field("LastName", was_bill.last_name, now.billing.last_name);
  // A reference cannot be emptied; an empty box leaves the method as it is.
  if (!now.payment_method.empty()) {
    w.Field("PreferredPaymentMethodRef", shown.boxes.payment_method, now.payment_method);
  }
  return out;
}

// Throws AppError when the customer cannot be found or read, or when the change is refused. An
// empty change returns before any lookup or session.
void UpdateCustomerRecord(const std::string& company, const std::string& customer,
                          const CustomerChange& change, std::string_view dump_label,
                          const std::function<std::string(std::string)>& dump_filter) {
  if (change.Empty()) return;
  const a_KJFunctions::LookupValue list_id = a_KJFunctions::LookupCustomerListID(customer, company);
  if (list_id.EqualsZero() || list_id.EqualsEmptyText()) {
    throw AppError(kErrInternal, kSource,
                   "the customer " + customer + " was not found in Tessaro; nothing was changed");
  }
  const a_KJFunctions::LookupValue edit_sequence =
      a_KJFunctions::LookupCustomerEditSequence(customer, company);
  if (edit_sequence.EqualsZero() || edit_sequence.EqualsEmptyText()) {
    throw AppError(kErrInternal, kSource,
                   "the record of the customer " + customer +
                       " could not be read; nothing was "
                       "changed");
  }

  // With a filter the session's own dumps are turned off, since they would not pass through it;
  // the request and response are logged further down after filtering.
  a_KJFunctions::Session s(company, /*dumps=*/!dump_filter);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  // The explicit return type keeps the reference: plain deduction would copy the record, and f
  // must be the one inside set.
  sdk::Record& f = a_KJFunctions::SdkCall(
      [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCustomerMod).fields(); });
  a_KJFunctions::SdkCall([&] {
    f.Set("ListID", list_id.AsText());
    f.Set("EditSequence", edit_sequence.AsText());
    for (const auto& [path, value] : change.fields) {
      // "BillAddress/City" sets City on the BillAddress child; a path without a slash is set on
      // the customer itself.
      const std::size_t slash = path.find('/');
      if (slash != std::string::npos) {
        f.Child(path.substr(0, slash)).Set(path.substr(slash + 1), value);
      } else if (path == "PreferredPaymentMethodRef") {
        f.SetRef(path, value);
      } else {
        f.Set(path, value);
      }
    }
  });
  // Has to follow the loop above, because it fills in only the parts the change has not set.
  KeepUnchangedAddressParts(s, customer, change, f);
  const sdk::MsgSetResponse rs = [&] {
    if (!dump_filter) return s.Execute(set, dump_label);
    const std::string label(dump_label);
    a_GlobalFunctions::WriteVerboseLog(
        dump_filter(a_KJFunctions::SdkCall([&] { return set.ToXMLString(); })), company, 0,
        label + " Request");
    sdk::MsgSetResponse answer = s.ExecuteLabelled(set, "", "");
    a_GlobalFunctions::WriteVerboseLog(
        dump_filter(a_KJFunctions::SdkCall([&] { return answer.ToXMLString(); })), company, 0,
        label + " Response");
    return answer;
  }();
  // Ends the session before the status is judged, so a refused change does not skip this call.
  s.End();
  const sdk::Response& r = rs.at(0);
  if (r.status_code() != 0) {
    throw AppError(kErrInternal, kSource,
                   "Tessaro refused the change of the customer " + customer + " (status " +
                       std::to_string(r.status_code()) + ": " + r.status_message() + ")");
  }
}

}  // namespace kj::engine
