// S-record lines for the tests: a record of a type with its address field and data (hex),
// counted and checked.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "KVXSO/SRecords.h"

namespace KVXSO::testing {

inline std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", c);
    out += two;
  }
  return out;
}

inline std::string Record(char type, const std::string& address, const std::string& data) {
  char count[3];
  std::snprintf(count, sizeof count, "%02X",
                static_cast<unsigned>((address.size() + data.size()) / 2 + 1));
  return WithChecksum(std::string("S") + type + count + address + data);
}

}  // namespace KVXSO::testing
