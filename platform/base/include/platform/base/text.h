// Small text helpers every library needs the same way.
#pragma once

#include <cctype>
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

}  // namespace kj::base
