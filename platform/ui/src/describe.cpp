#include "platform/ui/describe.h"

#include <algorithm>
#include <cstdlib>

namespace platform::ui {

std::string DescribeForPerson(const FormSnapshot& form) {
  const auto text = [](const ControlSnapshot& c, const char* property) {
    const std::string* v = c.Get(property);
    return v ? *v : std::string();
  };
  const auto shown = [&](const ControlSnapshot& c) {
    const ControlSnapshot* at = &c;
    for (int depth = 0; at && depth < 16; ++depth) {
      if (text(*at, "Visible") == "False") return false;
      const std::string& holder = at->container;
      if (holder.empty()) return true;
      const std::size_t tab = holder.find(" tab ");
      const std::string name = holder.substr(0, tab);
      const ControlSnapshot* parent = form.Find(name);
      if (parent && tab != std::string::npos &&
          text(*parent, "Tab") != holder.substr(tab + 5)) {
        return false;
      }
      at = parent;
    }
    return true;
  };
  const std::string* caption = form.properties.Find("Caption");
  std::string out = "window \"" + (caption ? *caption : form.name) + "\" (" + form.name + ")\n";
  std::string buttons;
  for (const ControlSnapshot& c : form.controls) {
    if (!shown(c)) continue;
    const std::string cap = text(c, "Caption");
    if (c.type == "CommandButton") {
      if (!cap.empty()) buttons += " [" + cap + "]";
    } else if (c.type == "CheckBox" || c.type == "OptionButton") {
      const bool on = text(c, "Value") != "0" && text(c, "Value") != "False";
      out += "  " + std::string(on ? "[x] " : "[ ] ") + cap + "\n";
    } else if (c.type == "Label" || c.type == "Frame") {
      if (!cap.empty()) out += "  " + cap + "\n";
    } else if (c.type == "TextBox") {
      const std::string t = text(c, "Text");
      if (!t.empty()) out += "  " + c.Key() + ": \"" + t + "\"\n";
    } else if (c.type == "ComboBox" || c.type == "ListBox") {
      const std::string t = text(c, "Text");
      const std::string n = text(c, "ListCount");
      out += "  " + c.Key() + ": \"" + t + "\" (" + (n.empty() ? "0" : n) + " entries)\n";
    } else if (c.type == "Grid") {
      const int rows = std::atoi(text(c, "Rows").c_str());
      const int cols = std::atoi(text(c, "Cols").c_str());
      out += "  " + c.Key() + ": " + std::to_string(rows) + " rows\n";
      for (int r = 0; r < std::min(rows, 6); ++r) {
        std::string line;
        for (int col = 0; col < std::min(cols, 12); ++col) {
          line += (col ? " | " : "") + text(c, Indexed("TextMatrix", r, col).c_str());
        }
        out += "    " + line + "\n";
      }
    }
  }
  if (!buttons.empty()) out += "  buttons:" + buttons + "\n";
  return out;
}

}  // namespace platform::ui
