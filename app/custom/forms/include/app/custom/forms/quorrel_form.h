// The Quorrel window: one button that asks for the carrier's charge workbook and runs the
// invoice process for the company in the hidden CompanyName box; the run hides the window when
// it is over.
//
// The run reaches the company file through the request layer; the customer build code (the
// build's own unless a caller sets another) must be "Quorrel" for the run to do anything.
// User-interface thread only.
#pragma once

#include <string>

#include "platform/ui/common_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

class cd_Quorrel_form : public platform::ui::Form {
 public:
  explicit cd_Quorrel_form(platform::ui::Runtime& rt);

  platform::ui::Image Logo{this, "Logo"};
  platform::ui::CommandButton RunInvoicePayments{this, "RunInvoicePayments"};
  platform::ui::TextBox CompanyName{this, "CompanyName"};
  platform::ui::CommonDialog CommonDialog1{this, "CommonDialog1"};

  void SetCustomerBuildCode(std::string code) { customer_build_code_ = std::move(code); }

 private:
  void RunInvoicePayments_Click();

  std::string customer_build_code_;
};
