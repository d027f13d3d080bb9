#include "app/shell/forms/branded_form.h"

#include <exception>

#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"

namespace kj::forms {

namespace ui = platform::ui;

BrandedForm::BrandedForm(ui::Runtime& runtime, std::string name, std::string object)
    : Form(runtime, std::move(name)), object_(std::move(object)) {}

void BrandedForm::ShowBrandLogos(const std::string& brand) {
  kj::BrandLogos{KestrunOrvalisLogo, VantorLogo,   TelmLogo,    CindralLogo,
                 OstrelLogo,         OtherLogo[0], OtherLogo[1]}
      .ShowFor(brand);
}

void BrandedForm::Trace(const std::string& text) {
  a_GlobalFunctions::WriteTrace(text, CompanyName.Text());
}

void BrandedForm::ReportFailure(const char* procedure) {
  kj::ReportHandledError(object_, procedure, CompanyName.Text(), std::current_exception());
}

}  // namespace kj::forms
