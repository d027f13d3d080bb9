// The stored-record window's read of the chosen customer and its two customer changes.
//
// The read fills only the boxes whose elements came back and remembers what it put where. The
// changes then carry only what the window read or the user changed: a box the read left empty
// and the user did not touch is not sent (it would blank what the application holds), and an
// address keeps the lines the window did not show, each street box going back to the line it
// was read from. The application's answer is checked: a refusal is reported.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "app/accounting/customer_lookups.h"
#include "app/accounting/round_trip.h"
#include "app/engine/customer_read.h"
#include "app/engine/list_session.h"
#include "app/payments/customer_record.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/vault/update_vault_only_form.h"
#include "platform/sdk/schema.h"

namespace sdk = platform::sdk;
namespace ui = platform::ui;
using a_KJFunctions::SdkCall;
using a_KJFunctions::Session;

namespace {

constexpr char kNote[] =
    "NOTE: When updating credit card or ACH information, ALL related information must be "
    "entered.  For example, when updating an expiration date, the credit card number must also "
    "be entered.";

std::array<std::optional<std::string>, 4> Lines(const sdk::Record& address) {
  return {address.Get("Addr1"), address.Get("Addr2"), address.Get("Addr3"), address.Get("Addr4")};
}

// Which line the street rule put into the first box (-1: none), found by matching the lines it
// chose against the address's lines in the rule's order of candidates.
int FirstShownLine(const std::array<std::optional<std::string>, 4>& lines,
                   const std::optional<kj::customer::StreetLines>& chosen) {
  if (!chosen) return -1;
  for (int k = 0; k < 3; ++k) {
    const std::string second = lines[static_cast<std::size_t>(k) + 1].value_or("");
    if (lines[static_cast<std::size_t>(k)] &&
        *lines[static_cast<std::size_t>(k)] == chosen->line1 && second == chosen->line2) {
      return k;
    }
  }
  return -1;
}

}  // namespace

void UpdateVaultOnly::PopulateCustomerData(const std::string& customer) {
  kj::engine::ListSession s;
  try {
    ClearForm();
    s.Open();
    auto set = s.NewMessageSet();
    kj::engine::AppendCustomerQuery(set, customer);
    const sdk::MsgSetResponse reply = s.Run(set);
    const auto read = kj::engine::ReadCustomerReply(reply, build.gateway_kind);
    if (read) {
      const kj::engine::CustomerRead& c = *read;
      read_.name = customer;
      const sdk::Record& record = reply.at(0).list()->front();
      auto set_box = [this](ui::TextBox& box, const std::optional<std::string>& value) {
        if (!value) return;
        box.SetText(*value);
        read_.boxes[&box] = box.Text();
      };
      auto fill_address = [&](const kj::engine::AddressRead& a, const sdk::Record& address,
                              ui::TextBox& line1, ui::TextBox& line2, ui::TextBox& city,
                              ui::TextBox& state, ui::TextBox& zip, ui::TextBox& country) {
        ReadAddress kept{Lines(address), -1};
        if (a.street) {
          set_box(line1, a.street->line1);
          set_box(line2, a.street->line2);
          kept.first_shown = FirstShownLine(kept.lines, a.street);
        }
        set_box(city, a.city);
        set_box(state, a.state);
        set_box(zip, a.zip);
        set_box(country, a.country);
        return kept;
      };
      if (c.bill_address) {
        read_.bill = fill_address(*c.bill_address, *record.Find("BillAddress"), Billing_Address1,
                                  Billing_Address2, Billing_City, Billing_State, Billing_Zip,
                                  Billing_Country);
        set_box(Billing_Company, c.company_name);
        set_box(Shipping_Company, c.company_name);
        set_box(Billing_FirstName, c.first_name);
        set_box(Shipping_FirstName, c.first_name);
        set_box(Billing_LastName, c.last_name);
        set_box(Shipping_LastName, c.last_name);
      }
      if (c.ship_address) {
        read_.ship = fill_address(*c.ship_address, *record.Find("ShipAddress"), Shipping_Address1,
                                  Shipping_Address2, Shipping_City, Shipping_State, Shipping_Zip,
                                  Shipping_Country);
      }
      if (c.payment_method) {
        PaymentMethods.SetText(*c.payment_method);
        const int type = kj::customer::IsAchMethodName(PaymentMethods.Text()) ? kPayAch : kPayCard;
        PaymentType[type].SetValue(true);  // its click runs HideShow
      }
      VaultID.SetText(c.stored.id);
      std::string note = kNote;
      if (!c.stored.last_four.empty()) note += " Last 4 of Account: " + c.stored.last_four;
      Label1.SetCaption(note);
      set_box(Billing_Phone, c.phone);
      set_box(Billing_EMail, c.email);
      if (c.card) {
        set_box(CCNumber, c.card->number);
        set_box(ExpDate, c.card->expiry);
        set_box(Billing_Address1, c.card->address);
        set_box(Billing_Zip, c.card->postal_code);
      }
    }
    s.End();
  } catch (...) {
    s.CloseForHandler();
    ReportFailure("PopulateCustomerData");
  }
}

namespace {

// One box as a change request sees it: sent when the read filled it or the user changed it.
struct BoxState {
  std::string text;
  bool read = false;     // the read filled the box
  bool changed = false;  // it differs from what the read (or the clearing) left in it

  bool Sent() const { return read || changed; }
};

int WholeNumber(const std::string& digits, const char* what) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw kj::AppError(kj::kErrTypeMismatch, "KJ_ZiraviRirov",
                       std::string("Type mismatch: the expiry ") + what + " is not a number");
  }
  return std::stoi(digits);
}

// The expiry as the change request writes it: month from the first two characters, year "20"
// and the last two.
std::pair<int, int> Expiry(const std::string& exp) {
  return {WholeNumber(exp.substr(0, std::min<std::size_t>(2, exp.size())), "month"),
          WholeNumber("20" + exp.substr(exp.size() >= 2 ? exp.size() - 2 : 0), "year")};
}

// The card data of a change: number, expiry (when given), and the billing address line, postal
// code and name as the card's.
struct CardChange {
  std::string number;
  std::optional<std::pair<int, int>> expiry;
  std::string address, postal_code, name;
};
void SetCard(sdk::Record& change, const CardChange& c) {
  SdkCall([&] {
    sdk::Record& card = change.Child("CreditCardInfo");
    card.Set("CreditCardNumber", c.number);
    if (c.expiry) {
      card.SetInt("ExpirationMonth", c.expiry->first);
      card.SetInt("ExpirationYear", c.expiry->second);
    }
    card.Set("CreditCardAddress", c.address);
    card.Set("CreditCardPostalCode", c.postal_code);
    card.Set("NameOnCard", c.name);
  });
}

// Runs one customer change and reports a refusal: the change is only done when the application
// says so.
void RunChange(Session& s, const sdk::MsgSetRequest& set, const char* label,
               const std::string& customer) {
  const sdk::MsgSetResponse rs = s.Execute(set, label);
  const auto [status, message] = SdkCall([&] {
    return std::pair<int, std::string>(rs.at(0).status_code(), rs.at(0).status_message());
  });
  if (status != 0) {
    throw kj::AppError(status, "KJ_ZiraviRirov",
                       "Tessaro did not change the customer " + customer + " (status " +
                           std::to_string(status) + ": " + message + ")");
  }
}

}  // namespace

void UpdateVaultOnly::UpdateCustInfo() {
  Session s(CompanyName.Text());
  try {
    const std::string name = CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
    const bool same_customer = !read_.name.empty() && read_.name == name;
    auto state = [&](const ui::TextBox& box) {
      BoxState b{box.Text()};
      if (same_customer) {
        if (auto it = read_.boxes.find(&box); it != read_.boxes.end()) {
          b.read = true;
          b.changed = it->second != b.text;
          return b;
        }
      }
      b.changed = !b.text.empty();
      return b;
    };
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& f = SdkCall(
        [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCustomerMod).fields(); });
    const auto edit_sequence = a_KJFunctions::LookupCustomerEditSequence(name, CompanyName.Text());
    const auto list_id = a_KJFunctions::LookupCustomerListID(name, CompanyName.Text());
    SdkCall([&] {
      f.Set("EditSequence", edit_sequence.AsText());
      f.Set("ListID", list_id.AsText());
    });

    // A card box left empty would blank the card the customer has: only a number in the box is
    // written; here the expiry only when there is one.
    if (UpdateBillingInfo.Checked() && !CCNumber.Text().empty()) {
      SetCard(f, {CCNumber.Text(),
                  ExpDate.Text().empty() ? std::nullopt : std::optional(Expiry(ExpDate.Text())),
                  Billing_Address1.Text(), Billing_Zip.Text(),
                  Billing_FirstName.Text() + " " + Billing_LastName.Text()});
    }

    // An address: the lines read, each street box written back to the line it came from; for
    // an address the window did not read, the lines the window's layout gives the boxes. Only a
    // changed box replaces a line, and never one the window did not show.
    auto address = [&](const char* element, const std::optional<ReadAddress>& read,
                       std::initializer_list<const ui::TextBox*> line_boxes, int street_offset,
                       const ui::TextBox& city, const ui::TextBox& state_box,
                       const ui::TextBox& zip, const ui::TextBox& country) {
      std::array<std::optional<std::string>, 4> lines{};
      const bool was_read = read.has_value() && same_customer;
      int base = street_offset;  // the line of the first street box
      if (was_read) {
        lines = read->lines;
        if (read->first_shown >= 0) {
          base = read->first_shown;
        } else {
          base = 0;
          for (int i = 0; i < 4; ++i) {
            if (lines[static_cast<std::size_t>(i)]) base = i + 1;
          }
        }
      }
      int index = 0;
      for (const ui::TextBox* box : line_boxes) {
        const BoxState b = state(*box);
        const int line = base + index++ - street_offset;
        if (!b.changed || line < 0 || line > 3) continue;
        if (was_read && read->first_shown < 0 && line < base) continue;
        lines[static_cast<std::size_t>(line)] = b.text;
      }
      const std::pair<const char*, BoxState> rest[] = {{"City", state(city)},
                                                       {"Country", state(country)},
                                                       {"PostalCode", state(zip)},
                                                       {"State", state(state_box)}};
      bool any =
          std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.has_value(); });
      for (const auto& [field, b] : rest) any = any || b.Sent();
      if (!any) return;
      SdkCall([&] {
        sdk::Record& a = f.Child(element);
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (lines[i]) a.Set("Addr" + std::to_string(i + 1), *lines[i]);
        }
        for (const auto& [field, b] : rest) {
          if (b.Sent()) a.Set(field, b.text);
        }
      });
    };

    const BoxState company = state(Billing_Company);
    const BoxState first = state(Billing_FirstName);
    const BoxState last = state(Billing_LastName);
    const BoxState phone = state(Billing_Phone);
    const BoxState email = state(Billing_EMail);
    SdkCall([&] {
      if (company.Sent()) f.Set("CompanyName", company.text);
    });
    address("BillAddress", read_.bill, {&Billing_Address1, &Billing_Address2}, 0, Billing_City,
            Billing_State, Billing_Zip, Billing_Country);
    // The ship address has the company in the line above its street lines.
    address("ShipAddress", read_.ship, {&Shipping_Company, &Shipping_Address1, &Shipping_Address2},
            1, Shipping_City, Shipping_State, Shipping_Zip, Shipping_Country);
    SdkCall([&] {
      if (phone.Sent()) f.Set("Phone", phone.text);
      if (email.Sent()) f.Set("Email", email.text);
      if (first.changed || last.changed) f.Set("Contact", first.text + " " + last.text);
      if (first.Sent()) f.Set("FirstName", first.text);
      if (last.Sent()) f.Set("LastName", last.text);
      if (!PaymentMethods.Text().empty()) {
        f.SetRef("PreferredPaymentMethodRef", PaymentMethods.Text());
      }
    });
    RunChange(s, set, "UpdateCustInfo", name);
    s.End();
  } catch (...) {
    s.CloseQuietly();
    kj::ReportHandledError("UpdateVaultOnly", "UpdateCustInfo", CompanyName.Text(),
                           std::current_exception());
  }
}

void UpdateVaultOnly::UpdateBilling() {
  Session s(CompanyName.Text());
  try {
    const std::string name = CreateNewCustomer.Checked() ? NewCustName.Text() : CustomerList.Text();
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& f = SdkCall(
        [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCustomerMod).fields(); });
    const auto edit_sequence = a_KJFunctions::LookupCustomerEditSequence(name, CompanyName.Text());
    const auto list_id = a_KJFunctions::LookupCustomerListID(name, CompanyName.Text());
    SdkCall([&] {
      f.Set("EditSequence", edit_sequence.AsText());
      f.Set("ListID", list_id.AsText());
    });
    // Only a number in the box is written (an empty one would blank the customer's card), and
    // then with its expiry, which must be readable.
    if (!CCNumber.Text().empty()) {
      SetCard(f, {CCNumber.Text(), Expiry(ExpDate.Text()), Billing_Address1.Text(),
                  Billing_Zip.Text(), Billing_FirstName.Text() + " " + Billing_LastName.Text()});
    }
    SdkCall([&] { f.SetRef("PreferredPaymentMethodRef", PaymentMethods.Text()); });
    RunChange(s, set, "UpdateBilling", name);
    s.End();
  } catch (...) {
    s.CloseQuietly();
    kj::ReportHandledError("UpdateVaultOnly", "UpdateBilling", CompanyName.Text(),
                           std::current_exception());
  }
}
