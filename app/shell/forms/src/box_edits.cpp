#include "app/shell/forms/box_edits.h"

#include <algorithm>
#include <string>

namespace kj {

void RemoveCharacters(platform::ui::TextBox& box, std::string_view drop) {
  const auto dropped = [drop](char c) { return drop.find(c) != std::string_view::npos; };
  const std::string before = box.Text();
  std::string text = before;
  std::erase_if(text, dropped);
  if (text == before) return;
  const int caret = box.SelStart();
  const std::string head = before.substr(0, static_cast<std::size_t>(caret));
  const auto removed = static_cast<int>(std::count_if(head.begin(), head.end(), dropped));
  box.SetText(text);
  box.SetSelStart(caret - removed);
}

}  // namespace kj
