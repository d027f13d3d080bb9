/*
 * Converts network settings between a comma-separated text and a packed byte record.
 * ParseNetworkText walks the text once with an index that Number, Quad and NextField move forward,
 * so the fields must come in their fixed order, and the first one that fails ends the parse with
 * an error. FormatNetworkRecord goes the other way and spells the codes as words whose letters the
 * parser can recognise again.
 */
#include <cstdio>

#include "TarnScannerInterface/ConfigItems.h"
#include "kvxcommon/KVXScannerLib.h"

namespace tarn {

namespace {
using kj::base::Status;
Status Invalid(const char* why) {
  return KVXScannerLib::KvxFailure(kNetworkTextInvalid, "NetworkSettings", why);
}

// A decimal number at `i` (at least one digit, at most `max`); advances `i`.
bool Number(std::string_view t, std::size_t& i, std::uint64_t max, std::uint64_t* out) {
  std::uint64_t v = 0;
  const std::size_t start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
    // Checking after every digit keeps `v` within `max`, so the next multiplication cannot
    // overflow. With a maximum of 255, "256" fails at its third digit, and `out` is left
    // unwritten.
    if (v > max) return false;
    ++i;
  }
  *out = v;
  return i > start;
}

// Leading zeros are plain decimal, so "010" gives 10, which lets the padded addresses of
// FormatNetworkRecord be read back.
bool Quad(std::string_view t, std::size_t& i, std::uint8_t out[4]) {
  for (int k = 0; k < 4; ++k) {
    std::uint64_t v = 0;
    if (!Number(t, i, 255, &v)) return false;
    out[k] = static_cast<std::uint8_t>(v);
    if (k < 3) {
      if (i >= t.size() || t[i] != '.') return false;
      ++i;
    }
  }
  return true;
}

// Moves `i` past the next comma.
bool NextField(std::string_view t, std::size_t& i) {
  const std::size_t c = t.find(',', i);
  if (c == std::string_view::npos) return false;
  i = c + 1;
  return true;
}
}  // namespace

kj::base::StatusOr<NetworkRecord> ParseNetworkText(std::string_view t) {
  NetworkRecord r{};
  std::size_t i = 0;
  if (!Quad(t, i, r.data())) return Invalid("address");
  std::uint8_t mask[4];
  if (!NextField(t, i) || !Quad(t, i, mask)) return Invalid("netmask");
  const std::uint32_t m = std::uint32_t{mask[0]} << 24 | mask[1] << 16 | mask[2] << 8 | mask[3];
  switch (m) {
    case 0: r[4] = 0; break;
    case 0xFF000000u: r[4] = 'A'; break;
    case 0xFFFF0000u: r[4] = 'B'; break;
    case 0xFFFFFF00u: r[4] = 'C'; break;
    default: return Invalid("netmask not of a class");
  }
  if (!NextField(t, i) || i >= t.size()) return Invalid("gateway kind");
  // The first letter decides: "DNS" gives 128, "Not Used" 1, "Router" 8, and anything else 0.
  r[5] = t[i] == 'D' ? 128 : t[i] == 'N' ? 1 : t[i] == 'R' ? 8 : 0;
  if (!NextField(t, i)) return Invalid("port");
  // The fifth character tells the ports apart: "CommA" gives 1 and "CommB" 2. In "None," that
  // place holds the comma, which gives 0.
  r[6] = i + 4 < t.size() ? (t[i + 4] == 'A' ? 1 : t[i + 4] == 'B' ? 2 : 0) : 0;
  std::uint64_t v = 0;
  if (!NextField(t, i) || !Number(t, i, 255, &v)) return Invalid("byte value");
  r[7] = static_cast<std::uint8_t>(v);
  if (!NextField(t, i) || !Number(t, i, 0xFFFFFFFFu, &v)) return Invalid("number");
  // Lowest byte first: 258 is stored as 02 01 00 00.
  for (int k = 0; k < 4; ++k) r[8 + k] = static_cast<std::uint8_t>(v >> (8 * k));
  return r;
}

kj::base::StatusOr<std::string> FormatNetworkRecord(const std::uint8_t* b, std::size_t count,
                                                    bool long_form) {
  // The short form reads bytes 0 to 5, the long form 0 to 11. A short record still yields all the
  // text fields, with "None", 0 and 0 for the last three.
  if (count < (long_form ? 12u : 6u)) return Invalid("the record is short");
  const char* mask = b[4] == 'A'   ? "255.000.000.000"
                     : b[4] == 'B' ? "255.255.000.000"
                     : b[4] == 'C' ? "255.255.255.000"
                                   : "000.000.000.000";
  const char* gateway = b[5] == 1 ? "Not Used" : b[5] == 8 ? "Router" : b[5] == 128 ? "DNS" : "0";
  const char* port = "None";
  unsigned byte7 = 0;
  long number = 0;
  if (long_form) {
    port = b[6] == 0 ? "None" : b[6] == 1 ? "CommA" : b[6] == 2 ? "CommB" : "Unknown";
    byte7 = b[7];
    number = static_cast<std::int32_t>(b[8] | b[9] << 8 | b[10] << 16 |
                                       static_cast<std::uint32_t>(b[11]) << 24);
  }
  char text[128];
  std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u,%s,%s,%s,%u,%ld", b[0], b[1], b[2], b[3],
                mask, gateway, port, byte7, number);
  return std::string(text);
}

}  // namespace tarn
