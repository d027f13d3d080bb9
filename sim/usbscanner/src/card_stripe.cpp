#include "sim/usbscanner/card_stripe.h"

#include <algorithm>

namespace sim::usbscanner {

namespace {
struct Format {
  int data_bits;
  std::uint8_t offset, start, end;
};
Format FormatOf(int track) {
  if (track == 1) return {4, 0x30, ';', '?'};
  return {6, 0x20, '%', '?'};
}
}  // namespace

std::vector<std::uint8_t> StripeTrackBits(int track, std::string_view text, bool backward) {
  const Format f = FormatOf(track);
  const unsigned mask = (1u << f.data_bits) - 1;
  std::vector<bool> bits(12, false);  // leading clocking zeros
  unsigned lrc = 0;
  auto put = [&](unsigned value) {
    int ones = 0;
    for (int i = 0; i < f.data_bits; ++i) {
      const bool b = (value >> i) & 1u;
      ones += b;
      bits.push_back(b);
    }
    bits.push_back(ones % 2 == 0);  // odd parity
  };
  auto put_char = [&](char c) {
    const unsigned code = static_cast<unsigned char>(c);
    const unsigned value = code >= f.offset ? (code - f.offset) & mask : 0;
    lrc ^= value;
    put(value);
  };
  put_char(static_cast<char>(f.start));
  for (char c : text) put_char(c);
  put_char(static_cast<char>(f.end));
  put(lrc);
  bits.insert(bits.end(), 12, false);
  while (bits.size() % 8 != 0) bits.push_back(false);
  if (backward) std::reverse(bits.begin(), bits.end());
  std::vector<std::uint8_t> out(bits.size() / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
  return out;
}

}  // namespace sim::usbscanner
