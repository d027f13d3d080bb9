// A payment window as the submit sequence sees it (kj::engine::PaymentWindow and the window
// kind's additions): its questions and messages are the runtime's boxes, Hide hides the form,
// and Finish unloads it ("Process and Close") or runs the window's reset steps. Each reset step
// runs even when the one before failed (the accounting application may be gone by then), so the
// window never stays loaded but hidden after a payment; each failure is reported under the
// window's names with the company the window had when the submit began.
//
// User-interface thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/submit.h"
#include "app/paymentform/customer_sale_form.h"
#include "app/paymentform/payment_form.h"
#include "app/shell/logs.h"
#include "platform/ui/runtime.h"

namespace kj::forms {

template <class Window>
class FormWindow : public Window {
 public:
  using Step = std::function<void()>;

  // `texts` name the reports of failed steps; `reset` are the steps after "Process and New".
  FormWindow(PaymentForm& form, const kj::engine::PaymentTexts& texts, std::vector<Step> reset)
      : form_(form),
        object_(texts.object),
        procedure_(texts.procedure),
        company_(form.CompanyName.Text()),
        reset_(std::move(reset)) {}

  bool Confirm(const std::string& text, const std::string& title) override {
    namespace ui = platform::ui;
    return form_.runtime().MsgBox(text, ui::vbYesNo + ui::vbQuestion + ui::vbDefaultButton2,
                                  title) == ui::vbYes;
  }
  void Hide() override { form_.Hide(); }
  void ShowMessage(const std::string& text, const std::string& title) override {
    form_.runtime().MsgBox(text, platform::ui::vbOKOnly, title);
  }
  void Finish(bool close_after) override {
    if (close_after) {
      Run([this] { form_.Unload(); });
      return;
    }
    for (const Step& step : reset_) Run(step);
  }

 protected:
  PaymentForm& form_;

 private:
  void Run(const Step& step) {
    try {
      step();
    } catch (...) {
      kj::ReportHandledError(object_, procedure_, company_, std::current_exception());
    }
  }

  std::string object_;
  std::string procedure_;
  std::string company_;
  std::vector<Step> reset_;
};

// The window of a customer sale (customer_sale_form.h): its reset steps, and the stored-record
// id the gateway gave back into its VaultID box.
template <class Window>
class SaleFormWindow : public FormWindow<Window> {
 public:
  // `more` are the window's own reset steps after AddToVault is unticked.
  SaleFormWindow(CustomerSaleForm& form, const kj::engine::PaymentTexts& texts,
                 std::vector<typename FormWindow<Window>::Step> more = {})
      : FormWindow<Window>(form, texts, form.ResetSteps(std::move(more))), sale_form_(form) {}
  void SetVaultID(const std::string& id) override { sale_form_.VaultID.SetText(id); }

 private:
  CustomerSaleForm& sale_form_;
};

}  // namespace kj::forms
