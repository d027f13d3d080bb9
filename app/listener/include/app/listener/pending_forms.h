// The windows the menu dispatcher opens whose own subsystems are not part of this build yet.
//
// Each class carries the name and the members that the dispatcher (and the request layer) use:
// the hidden CompanyName box, the lists and check boxes it clears, and the procedures it calls.
// Until its subsystem builds the real window, each one says so: its Notice label and a line on
// top of MessageForm name the window and the company it was opened for, and its Steps list shows
// what the opener asked of it, in order. A subsystem that builds one of these windows moves its
// class out of this header into its own library, keeping the name and these members.
//
// Forms live in the program's forms runtime (one instance each); user-interface thread only.
#pragma once

#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"

namespace kj {

class PendingForm : public platform::ui::Form {
 public:
  PendingForm(platform::ui::Runtime& runtime, std::string name, std::string caption);

  platform::ui::TextBox CompanyName{this, "CompanyName"};
  platform::ui::Label Notice{this, "Notice"};
  platform::ui::ListBox Steps{this, "Steps"};

 protected:
  // Adds a line to Steps: a procedure the opener called that this build does not have yet.
  void Pending(const std::string& procedure);

 private:
  void CompanyName_Change();
};

}  // namespace kj
