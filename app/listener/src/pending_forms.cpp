#include "app/listener/pending_forms.h"

#include "app/shell/program_ui.h"

namespace kj {

PendingForm::PendingForm(platform::ui::Runtime& runtime, std::string name, std::string caption)
    : Form(runtime, std::move(name)) {
  SetCaption(caption);
  CompanyName.SetVisible(false);
  CompanyName.OnChange = [this] { CompanyName_Change(); };
}

void PendingForm::Pending(const std::string& procedure) {
  Steps.AddItem(procedure + " (not in this build)");
}

void PendingForm::CompanyName_Change() {
  if (CompanyName.Text().empty()) return;
  const std::string line = Name() + " was opened for company " + CompanyName.Text() +
                           "; this window is not part of this build yet.";
  Notice.SetCaption(line);
  a_GlobalFunctions::ShowSyncMessage(line);
}

}  // namespace kj
