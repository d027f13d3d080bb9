// The first-family scan settings (`PropertiseClass`): an ordered table of named 16-bit values
// that decides what a scan run does (faces captured, shown and saved, MICR reading, endorsement,
// the detection and confirmation options). Names compare exactly; the first entry of a name
// wins; a name not in the table reads 0. A new table holds the 43 entries of kDefaultEntries.
//
// Plain value type; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kj::checkscanner {

class PropertiseClass {
 public:
  using Entry = std::pair<std::string, std::int16_t>;

  PropertiseClass();

  // Changes the first entry of the name in place, or appends a new entry at the end.
  void SetValue(std::string_view name, std::int16_t value);
  std::int16_t GetValue(std::string_view name) const;
  // Replaces the whole table.
  void SetValues(std::vector<Entry> entries) { entries_ = std::move(entries); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The conversions of the process record's option bytes: each value is first taken as a byte.
std::uint8_t ToDetectFlag(std::uint8_t value);  // 0 -> 0, else 1
std::uint8_t ToEjectType(std::uint8_t value);   // 0 -> 34, 1 -> 36, 2 -> 40, else 34
std::uint8_t ToOnOffFlag(std::uint8_t value);   // 1 -> 1, else 0
std::uint8_t ToNextCheck(std::uint8_t value);   // 0 -> 1, 1 -> 2, 2 -> 3, else 1

}  // namespace kj::checkscanner
