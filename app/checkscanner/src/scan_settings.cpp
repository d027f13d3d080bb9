/*
 * Holds scan options as an ordered list of names and 16-bit values, filled from a fixed table, and
 * converts option bytes into other codes. The converters neither read nor change the list.
 */
#include "app/checkscanner/scan_settings.h"

#include <array>

namespace kj::checkscanner {
namespace {

// The initial table, in its order ("Dobule Detect" is the double-feed group's detect key).
constexpr std::array<std::pair<std::string_view, std::int16_t>, 43> kInitial = {{
    {"ScanFunction", 0},
    {"Front Scan", 1},
    {"Front Grayscale", 0},
    {"Front Display", 1},
    {"Front Save", 0},
    {"Back Scan", 1},
    {"Back Grayscale", 0},
    {"Back Display", 1},
    {"Back Save", 0},
    {"MICR", 1},
    {"Micr Font", 0},
    {"Micr Save", 0},
    {"Micr Save Enable", 1},
    {"Electronic Endorse Text", 0},
    {"Electronic Endorse Image", 0},
    {"Confirmation Mode", 0},
    {"Run ScnToResult", 0},
    {"No call ScnToResult", 0},
    {"Confirmation EjectType", 0},
    {"Confirmation Stamp", 0},
    {"Confirmation NextCheck", 0},
    {"Confirmation OK", 0},
    {"PaperMisInsert Detect", 1},
    {"PaperMisInsert EjectType", 0},
    {"PaperMisInsert Stamp", 0},
    {"PaperMisInsert Cancel", 0},
    {"Noise Detect", 1},
    {"Noise EjectType", 0},
    {"Noise Stamp", 0},
    {"Noise Cancel", 1},
    {"Dobule Detect", 1},
    {"Double EjectType", 0},
    {"Double Stamp", 0},
    {"Double Cancel", 0},
    {"Baddata Count", 255},
    {"Baddata Detect", 1},
    {"Baddata EjectType", 0},
    {"Baddata Stamp", 0},
    {"Baddata Cancel", 0},
    {"Nodata Detect", 1},
    {"Nodata EjectType", 0},
    {"Nodata Stamp", 0},
    {"Nodata Cancel", 0},
}};

}  // namespace

PropertiseClass::PropertiseClass() {
  entries_.reserve(kInitial.size());
  for (const auto& [name, value] : kInitial) entries_.emplace_back(std::string(name), value);
}

// A known name keeps its place and an unknown one is added at the end, so no name occurs twice.
void PropertiseClass::SetValue(std::string_view name, std::int16_t value) {
  for (Entry& entry : entries_) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  entries_.emplace_back(std::string(name), value);
}

// An unknown name reads as 0, just like an option set to 0.
std::int16_t PropertiseClass::GetValue(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.first == name) return entry.second;
  }
  return 0;
}

std::uint8_t ToDetectFlag(std::uint8_t value) { return value == 0 ? 0 : 1; }

// 1 gives 36 and 2 gives 40; everything else, including 0, gives 34.
std::uint8_t ToEjectType(std::uint8_t value) {
  switch (value) {
    case 1:
      return 36;
    case 2:
      return 40;
    default:
      return 34;
  }
}

// Only exactly 1 is on: 2 gives 0 here but 1 in ToDetectFlag.
std::uint8_t ToOnOffFlag(std::uint8_t value) { return value == 1 ? 1 : 0; }

// Shifts 0, 1 and 2 to 1, 2 and 3; a larger value gives 1, the same as 0.
std::uint8_t ToNextCheck(std::uint8_t value) { return value <= 2 ? value + 1 : 1; }

}  // namespace kj::checkscanner
