// A little-endian TIFF written byte by byte for the tests, independent of the TIFF code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KVXSO::testing {

struct Tag {
  std::uint16_t id, type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;
};

inline void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline Tag Ascii(std::uint16_t id, const std::string& text) {
  std::vector<std::uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return {id, 2, static_cast<std::uint32_t>(v.size()), v};
}

// A little-endian TIFF of one page: header, one directory with `tags` (values of more than four
// bytes after it), no image data.
inline std::vector<std::uint8_t> Tiff(const std::vector<Tag>& tags) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  Put32(b, 8);
  const std::uint32_t values_at = 8 + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  std::vector<std::uint8_t> values;
  Put16(b, static_cast<std::uint16_t>(tags.size()));
  for (const Tag& t : tags) {
    Put16(b, t.id);
    Put16(b, t.type);
    Put32(b, t.count);
    if (t.value.size() <= 4) {
      std::vector<std::uint8_t> inline_value = t.value;
      inline_value.resize(4, 0);
      b.insert(b.end(), inline_value.begin(), inline_value.end());
    } else {
      Put32(b, values_at + static_cast<std::uint32_t>(values.size()));
      values.insert(values.end(), t.value.begin(), t.value.end());
      if (values.size() % 2 != 0) values.push_back(0);
    }
  }
  Put32(b, 0);
  b.insert(b.end(), values.begin(), values.end());
  return b;
}

// The scanner's fast image buffer as the older driver reads it: a TIFF (64 x 32, Software
// "CHECK"), then its trailer (length, an extra directory with one Software entry, and the
// trailer's offset in the last four bytes).
inline std::vector<std::uint8_t> FastImageWithTrailer() {
  std::vector<std::uint8_t> fast =
      Tiff({{256, 4, 1, {64, 0, 0, 0}}, {257, 4, 1, {32, 0, 0, 0}}, Ascii(269, "CHECK")});
  const auto trailer_at = static_cast<std::uint32_t>(fast.size());
  Put32(fast, trailer_at);
  Put32(fast, 8);
  fast.insert(fast.end(), {1, 0, 0x31, 0x01, 2, 0, 4, 0, 0, 0, 'S', 'I', 'M', 0});
  Put32(fast, 0);
  Put32(fast, trailer_at);
  return fast;
}

}  // namespace KVXSO::testing
