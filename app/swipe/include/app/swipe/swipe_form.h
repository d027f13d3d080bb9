// SwipeForm: the card-swipe payment window. The user picks a customer of the open company, swipes
// a card through the USB reader, and chooses one of four ways of applying the payment. The
// window reports its failures as "SwipeForm".
//
// The card reader is a platform::devices::CardReader that the window opens on load and closes on
// unload. What a read leaves (swipe record, Encrypted text) is held in one SwipeCapture that is
// wiped when the entries are cleared or the window unloads; SwipeData shows the record masked and
// is marked secret for snapshots. Every editable list runs the shared type-ahead.
//
// One instance in the program's forms runtime (`runtime.Get<SwipeForm>()`), loaded by its first
// touch; user-interface thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/engine/submit.h"
#include "app/payments/program_environment.h"
#include "app/paymentform/customer_sale_form.h"
#include "app/shell/gateway_profile.h"
#include "app/swipe/swipe_record.h"
#include "platform/devices/card_reader.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

// The controls and steps it shares with the other sale windows are the form base's
// (app/paymentform/customer_sale_form.h); those declared here are the swipe window's own.
class SwipeForm : public kj::forms::CustomerSaleForm {
 public:
  explicit SwipeForm(platform::ui::Runtime& runtime);
  ~SwipeForm() override;

  // The reader the window opens on its next load. The window starts with the one KJ_CARD_READER
  // names (platform/devices/input_card_reader.h): the simulated reader, an input device, or the
  // first card reader among the input devices; without one it says so when the company is set.
  void UseReader(std::shared_ptr<platform::devices::CardReader> reader);
  platform::devices::CardReader& Reader() const { return *reader_; }

  // Flash reads fetched at most per click of Get Swipe, and the longest the fetch may take.
  static constexpr int kMaxFlashReads = 50;
  static constexpr int kFlashTimeoutSeconds = 60;

  platform::ui::Label ReqMessage{this, "ReqMessage"};

  platform::ui::Label SwipeDataLabel{this, "SwipeDataLabel"};
  platform::ui::TextBox SwipeData{this, "SwipeData"};
  platform::ui::CommandButton cmdSwipe{this, "cmdSwipe"};
  // With the simulated reader open: asks for a card number and swipes that card through it.
  platform::ui::CommandButton cmdTestSwipe{this, "cmdTestSwipe"};
  platform::ui::ControlArray<platform::ui::OptionButton> PaymentType{this, "PaymentType", {0}};
  platform::ui::Label ExpDate_Label{this, "ExpDate_Label"};
  platform::ui::Label ExpDateReq{this, "ExpDateReq"};
  // Red "*" marks: Req(0) the customer, Req(1) the payment method, Req(2) the CVV.
  platform::ui::ControlArray<platform::ui::Label> Req{this, "Req", {0, 1, 2}};

  // Never filled: the tracks stay in the reader and the capture.
  platform::ui::TextBox Track1{this, "Track1"};
  platform::ui::TextBox Track2{this, "Track2"};
  platform::ui::TextBox Track3{this, "Track3"};

  // --- List builders and reads ---
  void BuildPaymentTypeDropDown() override;

  void ClearForm() override;
  void HideShow() override;

  // --- Validation, request, submit ---
  // The gateway request of the swiped sale; a failure is reported and gives "".
  std::string BuildXML();
  // Writes what the user changed of the customer's boxes into the customer's record. Throws what
  // the write-back throws (unknown customer, refusal); the submit reports it.
  void UpdateCustInfo();
  // One submit through the gateway with this window; the close flag is set by "Process and Close".
  void ProcessSwipeTransaction(bool close_after);
  // The window's entries as the payment engine takes them (the swiped card included).
  kj::engine::PaymentEntries Entries();

  // --- The card reader ---
  // The encrypting reader's readable tracks and swipe record of the last read; empty for a
  // non-encrypting reader, and after the entries were cleared.
  const std::string& Encrypted() const { return capture_.Encrypted(); }
  void HandleCardSwiped();
  void HandleSwipeError();
  void SelectCardPaymentMethod(const std::string& digit);
  void DrainFlashReader();

 protected:
  void Form_Load() override;
  void Form_Unload(int& cancel) override;
  void ShowCustomerRead(const kj::engine::CustomerRead& read) override;
  SaleCheck CheckSaleEntries(const SaleEntries& sale) override;
  std::vector<TypedEntry> TypedEntries() const override;

 private:
  void CompanyName_Change();
  void PaymentMethods_Click();
  void ExpDate_Change();
  void cmdSwipe_Click();
  void cmdTestSwipe_Click();
  void Cancelbutton_Click();
  void ProcessClick(bool close_after);
  // Sends one flash command and returns the reply.
  std::string SendFlash(const char* command);
  void StartFlashFetch();
  bool FlashBudgetLeft();
  void FlashPause();

  std::shared_ptr<platform::devices::CardReader> reader_;
  kj::swipe::SwipeCapture capture_;
  // The running flash fetch: reads taken and when it must give up.
  int flash_reads_ = 0;
  std::chrono::steady_clock::time_point flash_deadline_{};
  bool flash_stopped_ = false;
  bool flash_fetching_ = false;
};

namespace kj::swipe {

// What the menu dispatcher does for "SwipePayment": show the window modeless (the first show
// loads it, before the company is known), put the company key into its hidden box (the reader
// set-up and title follow), empty the customer and payment-method texts, untick AddToVault and
// clear the entries, which refills the A/R and deposit lists with the company's defaults.
void OpenSwipeForm(platform::ui::Runtime& runtime, const std::string& company);

}  // namespace kj::swipe
