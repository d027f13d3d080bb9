// CustomerSaleForm: the sale windows that charge a customer with a payment read by a device (the
// card swipe and the check scan) share their customer choice, apply-method lists, field
// visibility of the sale area, the reset of the sale's boxes and the Process buttons' steps: the
// entry check, the record-lock test and the submit through the engine's customer sale steps
// (app/engine/customer_sale.h). What a window does differently is its own: its entry check and
// request (ValidateClick, BuildXML), its payment-method list, the rest of its field visibility,
// and the rules and send step of its sale.
//
// User-interface thread only, as every form.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/engine/customer_sale.h"
#include "app/engine/entries.h"
#include "app/engine/validation.h"
#include "app/paymentform/payment_form.h"
#include "app/payments/program_environment.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/layout.h"

namespace kj::forms {

class CustomerSaleForm : public SalePaymentForm {
 public:
  // The build's brand and gateway kind, read when the window is made; tests set other builds'
  // values before the first touch.
  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  } build;
  // How long a payment waits for the gateway.
  a_PaymentFunctions::GatewayTimeouts gateway_timeouts;

  // The window's list of payment methods refilled.
  virtual void BuildPaymentTypeDropDown() = 0;

  // The entries' problems, each line ended by CR LF; "" when valid. A valid amount is rewritten
  // with two decimals. A failure inside is reported and gives "" with ValidationFailed() set:
  // nothing may be sent then.
  std::string ValidateClick();

  // The steps after a payment recorded with "Process and New": the entries cleared, AddToVault
  // unticked, `more` (the window's own), the lists refilled, the fields shown, the window shown.
  std::vector<std::function<void()>> ResetSteps(std::vector<std::function<void()>> more = {});

 protected:
  CustomerSaleForm(platform::ui::Runtime& runtime, std::string name, const char* object);

  kj::GatewayKind ReadGatewayKind() const override { return build.gateway_kind; }

  // What ValidateClick reads for every sale window: the customer (whether a new customer's name
  // is taken asked of the accounting application), the apply choice, the amount as typed, the
  // billing party, and the typed entries that reach the gateway (the window's, then the parties').
  struct SaleEntries {
    engine::CustomerChoice customer;
    engine::ApplyChoice apply;
    std::string amount_text;
    engine::Party billing;
    std::vector<engine::CaptionedEntry> gateway_entries;
  };
  // A window's own entry check of them: its problems and the payable amount.
  struct SaleCheck {
    std::string problems;
    std::optional<std::int64_t> amount;
  };
  virtual SaleCheck CheckSaleEntries(const SaleEntries& sale) = 0;
  // The window's typed boxes that reach the gateway, in its order, under the captions the entry
  // check names them by and their request elements.
  struct TypedEntry {
    const platform::ui::TextBox* box;
    const char* caption;
    const char* element;
  };
  virtual std::vector<TypedEntry> TypedEntries() const = 0;

  // Lays the window out: the sale area, the window's own rows, the billing frame, the phone and
  // e-mail rows under it, the shipping frame and the foot; the Tab order follows these rows.
  void LayOut(std::span<const platform::ui::LayoutRow> own,
              std::span<const platform::ui::LayoutRow> contact,
              std::span<const platform::ui::LayoutRow> foot);
  // The events every customer sale window wires alike: type-ahead on the sale lists and `more`,
  // the customer, invoice, receipt, apply-method and CreateNewCustomer clicks.
  void WireSaleEvents(std::initializer_list<platform::ui::ComboBox*> more);

  // Events the windows share: a customer chosen (its record read, the apply method's list
  // refilled, AddToVault ticked unless the customer has a stored record), an apply method or
  // CreateNewCustomer changed (entries cleared, the customer read again unless new).
  void CustomerList_Click();

  // The sale area's visibility for the chosen apply method (the lists, total due, A/R account,
  // the new customer's box).
  void ShowApplyFields();
  // The boxes every sale window empties when its entries are cleared.
  void ClearSaleBoxes();

  engine::ApplyMethod ChosenApply() const;
  // The customer the payment is for: the new customer's name, or the one chosen.
  std::string PayerName() const;
  // The sale's part of the entries: amount, description, parties and order id.
  void FillSaleEntries(engine::PaymentEntries& e) const;

  // The Process buttons: `before` (the window's own first step), the entry check, the
  // record-lock test, then `process` with the close flag. Failures are reported as the button's.
  void ProcessClick(bool close_after, const std::function<void()>& before,
                    const std::function<void(bool)>& process);

  // What the window hands the customer sale steps for the request `fragment` of `entries`.
  engine::CustomerSale SaleNow(std::string fragment, engine::PaymentEntries entries) const;
  // One submit of `sale` through the program's gateway services with this window's build.
  engine::SubmitOutcome SubmitSale(const engine::CustomerSaleRules& rules, engine::CustomerSale& sale,
                                   engine::CustomerSaleWindow& window, bool close_after,
                                   const engine::SendStep& send = {});

 private:
  const char* object_;
};

}  // namespace kj::forms
