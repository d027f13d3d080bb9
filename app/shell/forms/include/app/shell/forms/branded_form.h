// The form every window of the program's own that shows the brand starts from: the brand logos,
// the company key it works for, its trace lines and the way it reports a failure it handled.
// The payment windows (app/paymentform/payment_form.h), the batch windows
// (app/batch/batch_window.h) and the reconciliation windows (app/reconcile/window) build on it.
//
// User-interface thread only, as every form.
#pragma once

#include <string>
#include <utility>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace kj::forms {

class BrandedForm : public platform::ui::Form {
 public:
  platform::ui::Image KestrunOrvalisLogo{this, "KestrunOrvalisLogo"};
  platform::ui::Image VantorLogo{this, "VantorLogo"};
  platform::ui::Image TelmLogo{this, "TelmLogo"};
  platform::ui::Image CindralLogo{this, "CindralLogo"};
  platform::ui::Image OstrelLogo{this, "OstrelLogo"};
  platform::ui::ControlArray<platform::ui::Image> OtherLogo{this, "OtherLogo", {0, 1}};
  platform::ui::TextBox CompanyName{this, "CompanyName"};

  // Shows the brand's logo among the window's logos (kj::BrandLogos).
  void ShowBrandLogos(const std::string& brand);

 protected:
  // `name` is the form's, `object` the name its failures are reported under.
  BrandedForm(platform::ui::Runtime& runtime, std::string name, std::string object);

  // A line of the trace log for the window's company.
  void Trace(const std::string& text);
  // Reports the failure being handled as "<object> - Encountered error on <procedure>: ...".
  void ReportFailure(const char* procedure);
  // A handled procedure: runs `body`; a failure stops it and is reported under `procedure`.
  template <typename Body>
  void Handled(const char* procedure, Body&& body) {
    try {
      std::forward<Body>(body)();
    } catch (...) {
      ReportFailure(procedure);
    }
  }
  const std::string& object() const { return object_; }

 private:
  std::string object_;
};

}  // namespace kj::forms
