// Fuzz target: a request body as the page (or anyone on this machine) posts it, decoded into a
// person's action and run against a small shown form; and the same bytes as a JSON text. The
// decoder keeps its bounds, and the JSON text holds no raw control byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/ui.h"
#include "platform/ui/web_protocol.h"
#include "platform/ui/web_server.h"

namespace {

using namespace platform::ui;

class Target : public Form {
 public:
  explicit Target(Runtime& rt) : Form(rt, "Target") {
    Box.SetMaxLength(40);
    Masked.SetPasswordChar("*");
    List.AddItem("one");
    List.AddItem("two");
    Picks.AddItem("a");
    Cells.SetRows(3);
    Cells.SetCols(3);
    Tabs.SetTabs(2);
  }
  TextBox Box{this, "Box"};
  TextBox Masked{this, "Masked"};
  ComboBox List{this, "List"};
  ListBox Picks{this, "Picks"};
  CommandButton Go{this, "Go"};
  CheckBox Check{this, "Check"};
  Grid Cells{this, "Cells"};
  TabControl Tabs{this, "Tabs"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static UnattendedHost host([](std::string_view) {});
  static Runtime runtime(host);
  const std::string body(reinterpret_cast<const char*>(data), size);

  const std::string json = JsonQuote(body);
  for (unsigned char c : json) {
    if (c < 0x20) std::abort();
  }

  const auto fields = ParseUrlFields(body);
  std::string error;
  const auto event = ParseWebEvent(fields, error);
  if (!event) return 0;
  if (event->text.size() > kMaxWebText || event->form.size() > 256 || event->control.size() > 256) {
    std::abort();
  }
  Target& form = runtime.Get<Target>();
  form.Show();
  ApplyWebEvent(runtime, *event);
  if (form.Box.Text().size() > 40) std::abort();
  if (!form.IsLoaded()) form.Show();
  return 0;
}
