// The type-ahead of every editable drop-down list of the program's windows: each key press
// completes the list's text to the first entry that begins with what was typed, and a key that
// continues no entry is dropped, so only beginnings of entries can be typed.
//
// Call it from the list's KeyPress handler:
//   CustomerList.OnKeyPress = [this](int& key) { kj::AutoCompleteDropDown(CustomerList, key); };
// It keeps nothing between keys. A match selects the entry as the user's choice would, so the
// list's Click handler runs before it returns.
//
// Texts are the program's UTF-8 and positions are those of the forms runtime (bytes); the
// comparison upper-cases ASCII letters only. User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {
class ComboBox;
}

namespace kj {

// What one key does to a list, worked out without touching it.
struct TypeAheadStep {
  int match = -1;         // the entry to select; -1: nothing changes
  int sel_start = 0;      // caret after the typed part
  int sel_length = 0;     // the completed rest, highlighted
};

// The search text of a key: the text left of the caret and the key's character, or for
// Backspace (8) with the caret after the start, the text left of the caret less one character.
std::string TypeAheadSearchText(std::string_view text, int sel_start, int key_ascii);
TypeAheadStep PlanTypeAhead(const std::vector<std::string>& entries, std::string_view text,
                            int sel_start, int key_ascii);

// The step itself: sets `key_ascii` to 0 always; on a match selects the entry (raising the
// list's Click), sets its text to the entry and highlights the completion.
void AutoCompleteDropDown(platform::ui::ComboBox& list, int& key_ascii);

}  // namespace kj
