// Internal: the one text splice used by every editable control.
#pragma once

#include <algorithm>
#include <string>

namespace platform::ui::internal {

// `text` with `length` characters from `start` replaced by `insert`; start and length are clamped
// to the text. Built by appending, which also keeps g++ 12 at -O3 from false -Wrestrict alarms
// on std::string::replace.
inline std::string Splice(const std::string& text, int start, int length,
                          const std::string& insert) {
  const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(std::max(start, 0)),
                                                 text.size());
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), text.size() - from);
  std::string out;
  out.reserve(text.size() - count + insert.size());
  out.append(text, 0, from);
  out.append(insert);
  out.append(text, from + count, std::string::npos);
  return out;
}

// The caret keys and Delete in an edit field: Left/Right move the caret by one (a selection
// collapses to its start or end), Home/End to the ends, Delete removes the selection or the
// character after the caret. Returns true when the text changed. Other keys change nothing.
struct EditField {
  std::string text;
  int sel_start = 0;
  int sel_length = 0;
};

inline bool EditKey(EditField& f, int key_code, bool locked) {
  const int len = static_cast<int>(f.text.size());
  const int start = std::clamp(f.sel_start, 0, len);
  const int sel = std::clamp(f.sel_length, 0, len - start);
  switch (key_code) {
    case 37:  // Left
      f.sel_start = sel > 0 ? start : std::max(0, start - 1);
      break;
    case 39:  // Right
      f.sel_start = sel > 0 ? start + sel : std::min(len, start + 1);
      break;
    case 36:  // Home
      f.sel_start = 0;
      break;
    case 35:  // End
      f.sel_start = len;
      break;
    case 46:  // Delete
      if (locked || (sel == 0 && start == len)) return false;
      f.text = Splice(f.text, start, sel > 0 ? sel : 1, "");
      f.sel_start = start;
      f.sel_length = 0;
      return true;
    default:
      return false;
  }
  f.sel_length = 0;
  return false;
}

}  // namespace platform::ui::internal
