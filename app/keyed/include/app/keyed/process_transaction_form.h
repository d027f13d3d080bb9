// ProcessTransaction: the keyed payment window. The user picks a customer of the open company,
// keys a card or e-check (or uses the customer's stored record), and chooses one of four ways of
// applying the payment. The window reports its failures as "ProcessCCForm".
//
// The controls hold the window's whole state; nothing read from the accounting application
// outlives them. Each list builder and each read of a customer, invoice or receipt runs in an
// accounting session of its own. Every editable list runs the shared type-ahead
// (app/shell/forms/type_ahead.h) on each key.
//
// The submit step (gateway request, reply, postings) is not part of this file: the two process
// buttons validate and then call SubmitPayment, process_transaction_submit.cpp.
//
// One instance in the program's forms runtime (`runtime.Get<ProcessTransaction>()`), loaded by
// its first touch; user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/keyed/keyed_submit.h"
#include "app/paymentform/payment_form.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

// The controls it shares with the other sale windows are the form base's
// (app/paymentform/payment_form.h); those declared here are the keyed window's own.
class ProcessTransaction : public kj::forms::CardOrBankForm<kj::forms::SalePaymentForm> {
 public:
  explicit ProcessTransaction(platform::ui::Runtime& runtime);

  // The build's brand and gateway kind, read when the window is made; tests set other builds'
  // values before the first touch.
  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  } build;

  // --- Header band (the header line and billing write-back box are the card-or-bank base's) ---
  platform::ui::Label RequiredNote{this, "RequiredNote"};

  // --- Sale area ---
  platform::ui::CheckBox UseVault{this, "UseVault"};

  // --- List builders (the A/R and deposit lists are the form base's) ---
  void BuildCustomerDropDown() { FillCustomerList(); }  // no handler: failures reach the caller
  void BuildPaymentTypeDropDown();
  void BuildSECCodeDropDown();

  // --- Entries ---
  // Every problem found, each message followed by CR LF; empty when the entries are valid.
  // Rewrites a valid Amount in the regional form with two decimals. A failure inside is
  // reported and gives "" with ValidationFailed() set.
  std::string ValidateClick();
  void ClearForm() override;
  void HideShow() override;

  // The payment entries as the controls hold them; the amount in cents of the Amount text
  // (0 when it is not an amount).
  kj::engine::PaymentEntries Entries();

  // The chosen apply method as the engine names it (open invoices when none is chosen).
  kj::engine::ApplyMethod ChosenApply() const;
  // The payment type chosen (-1 when none).
  int ChosenPaymentType() const;

 protected:
  void Form_Load() override;
  void ShowCustomerRead(const kj::engine::CustomerRead& read) override;
  kj::GatewayKind ReadGatewayKind() const override { return build.gateway_kind; }

 private:
  void CustomerList_Click();
  void PaymentMethods_Click();
  void SecCode_Click();
  void CCNumber_Change();
  void ExpDate_Change();
  void Cancelbutton_Click();
  void ProcessClick(bool close_after);
  // The submit step after valid entries (process_transaction_submit.cpp).
  void SubmitPayment(bool close_after);
  // The entries that reach the gateway: control, caption in messages, request element.
  struct GatewayEntry {
    GatewayEntry(platform::ui::TextBox* b, const char* c, const char* e)
        : box(b), caption(c), element(e) {}
    GatewayEntry(platform::ui::ComboBox* l, const char* c, const char* e)
        : list(l), caption(c), element(e) {}
    std::string Text() const { return box ? box->Text() : list->Text(); }
    platform::ui::TextBox* box = nullptr;
    platform::ui::ComboBox* list = nullptr;
    const char* caption;
    const char* element;
  };
  std::vector<GatewayEntry> GatewayEntries();
};

namespace kj::keyed {

// What the menu dispatcher does for "ProcessPayment": the company key into the window's hidden
// box (the first touch loads the window), show it modeless, empty the customer, payment-method
// and A/R texts, untick the two stored-record boxes and clear the entries, which rebuilds the
// SEC-code, A/R and deposit lists with the company's defaults. Opening it again while it is
// open runs the same steps on the same window.
void OpenProcessTransaction(platform::ui::Runtime& runtime, const std::string& company);

}  // namespace kj::keyed
