// The Harnow window: the starting order number, and the button that asks for the three order
// exports (customers, orders, order details, in that order) and runs the sales-order process
// for the company in the hidden CompanyName box. The window stays open after the run.
//
// The run reaches the gateway through the program's environment and the company file through
// the request layer; the customer build code (the build's own unless a caller sets another)
// decides how authorisations are matched and sales orders built. User-interface thread only.
#pragma once

#include <string>

#include "platform/ui/common_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

class harnow_form : public platform::ui::Form {
 public:
  explicit harnow_form(platform::ui::Runtime& rt);

  platform::ui::Image Logo{this, "Logo"};
  platform::ui::Label Label1{this, "Label1"};
  platform::ui::TextBox SyncStartOrderNum{this, "SyncStartOrderNum"};
  platform::ui::CommandButton RunInvoicePayments{this, "RunInvoicePayments"};
  platform::ui::TextBox CompanyName{this, "CompanyName"};
  platform::ui::Label Label2{this, "Label2"};
  platform::ui::TextBox SyncStartDate{this, "SyncStartDate"};
  platform::ui::CommonDialog CommonDialog1{this, "CommonDialog1"};

  void SetCustomerBuildCode(std::string code) { customer_build_code_ = std::move(code); }

 private:
  void RunInvoicePayments_Click();

  std::string customer_build_code_;
};
