// The batch windows' form base: the customer batch window (batch_form.h) and the vendor batch
// window (app/vendors/vendor_batch_form.h) list what is owed in a grid, narrowed by two date
// ranges, with a description for the run, and charge or pay the rows marked "X".
//
// A window derives from it, declares its own controls, lays all of them out with its tables and
// then calls TakeLayoutOrder(), so its tables give its design and Tab order.
//
// User-interface thread only, as every form.
#pragma once

#include <cstddef>
#include <string>

#include "app/shell/forms/branded_form.h"
#include "app/payments/environment.h"
#include "app/shell/gateway_profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/grid.h"

namespace kj::batch {

class BatchWindow : public kj::forms::BrandedForm {
 public:
  // The build's brand and gateway kind, read when the window is made; tests set other builds'
  // values before the first touch.
  struct Build {
    std::string brand;
    kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  } build;

  platform::ui::Frame Frame1{this, "Frame1"};
  platform::ui::CheckBox UseDateRange{this, "UseDateRange"};
  platform::ui::TextBox StartDate{this, "StartDate"};
  platform::ui::Label DateAnd{this, "DateAnd"};
  platform::ui::TextBox EndDate{this, "EndDate"};
  platform::ui::CheckBox UseDueDate{this, "UseDueDate"};
  platform::ui::TextBox StartDue{this, "StartDue"};
  platform::ui::Label DueAnd{this, "DueAnd"};
  platform::ui::TextBox EndDue{this, "EndDue"};
  platform::ui::CommandButton UpdateList{this, "UpdateList"};
  platform::ui::Label DescriptionLabel{this, "DescriptionLabel"};
  platform::ui::TextBox Description{this, "Description"};
  platform::ui::Grid InvoiceGrid{this, "InvoiceGrid"};
  platform::ui::CommandButton SelectAll{this, "SelectAll"};
  platform::ui::CommandButton SelectNone{this, "SelectNone"};
  platform::ui::CommandButton Cancelbutton{this, "Cancelbutton"};
  platform::ui::CommandButton RunBatch{this, "RunBatch"};

  // The gateway the run charges or pays through; the program's own when not set (tests set a
  // fake).
  a_PaymentFunctions::GatewayEnvironment* gateway = nullptr;

  // Puts "0" in front of `value` until it is `length` characters long; changes and returns it.
  static std::string& PadFrontZeroes(std::string& value, std::size_t length);

 protected:
  // `name` is the form's, `object` the name its failures are reported under; the build is read.
  BatchWindow(platform::ui::Runtime& runtime, std::string name, std::string object);

  // Cancel: the window hides and unloads; the grid is filled anew at the next opening.
  void HideAndUnload();
};

}  // namespace kj::batch
