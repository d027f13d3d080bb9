#include "app/shell/forms/type_ahead.h"

#include <algorithm>
#include <cctype>

#include "app/shell/ansi.h"
#include "platform/ui/list_controls.h"

namespace kj {
namespace {

constexpr int kBackspace = 8;

// The character a key code stands for. Codes above 127 are the program's ANSI code page.
std::string KeyCharacter(int key_ascii) {
  const unsigned char code = static_cast<unsigned char>(key_ascii & 0xFF);
  if (code < 128) return std::string(1, static_cast<char>(code));
  return FromAnsi(std::string(1, static_cast<char>(code)));
}

bool BeginsNoCase(std::string_view entry, std::string_view prefix) {
  // An entry shorter than the prefix is compared whole, and so cannot match.
  if (entry.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(entry[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string TypeAheadSearchText(std::string_view text, int sel_start, int key_ascii) {
  const std::size_t caret =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(sel_start, 0)), text.size());
  if (key_ascii == kBackspace && caret > 0) return std::string(text.substr(0, caret - 1));
  // Backspace at the start gives its own control character, which begins no entry.
  return std::string(text.substr(0, caret)) + KeyCharacter(key_ascii);
}

TypeAheadStep PlanTypeAhead(const std::vector<std::string>& entries, std::string_view text,
                            int sel_start, int key_ascii) {
  const std::string search = TypeAheadSearchText(text, sel_start, key_ascii);
  TypeAheadStep step;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!BeginsNoCase(entries[i], search)) continue;
    step.match = static_cast<int>(i);
    step.sel_start = static_cast<int>(search.size());
    step.sel_length = static_cast<int>(entries[i].size() - search.size());
    break;
  }
  return step;
}

void AutoCompleteDropDown(platform::ui::ComboBox& list, int& key_ascii) {
  const int key = key_ascii;
  key_ascii = 0;  // the list's own editing never sees the key
  const std::vector<std::string> entries = list.Entries();
  const TypeAheadStep step = PlanTypeAhead(entries, list.Text(), list.SelStart(), key);
  if (step.match < 0) return;
  list.SetListIndex(step.match);  // as the user's choice: the list's Click runs
  list.SetText(entries[static_cast<std::size_t>(step.match)]);
  list.SetSelStart(step.sel_start);
  list.SetSelLength(step.sel_length);
}

}  // namespace kj
