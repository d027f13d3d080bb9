// The batch window as the menu dispatcher opens it for a company (key written, description
// emptied, headings, both account lists, the initial sort, shown modeless).
#pragma once

#include <string>

#include "app/batch/batch_form.h"
#include "platform/ui/runtime.h"

inline BatchForm& OpenBatchFormAsMenu(platform::ui::Runtime& runtime, const std::string& company) {
  auto& f = runtime.Get<BatchForm>();
  f.CompanyName.SetText(company);
  f.Description.SetText("");
  f.SetHeadings();
  f.BuildAccountDropDown();
  f.BuildARDropDown();
  f.InitialSort();
  f.Show(platform::ui::vbModeless);
  return f;
}
