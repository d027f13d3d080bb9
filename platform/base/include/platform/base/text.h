// Small text helpers every library needs the same way.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kj::base {

// Equal when equal without regard to ASCII case ("POST" and "post"); other bytes compare as they
// are, so no locale can change the answer.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// `text` with A-Z turned to a-z and every other byte as it is (file names made from a company
// name, say), the same in every locale.
inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kj::base
