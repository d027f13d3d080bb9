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

}  // namespace platform::ui::internal
