/*
 * Converts serial settings between text such as "9600,N,8,1" and the scanner's form, a baud code
 * with a byte of framing bits. ParseSerialSettings reads the text and counts the fields it
 * understood, and ToScannerForm goes on only if the parse is complete. FromScannerForm builds the
 * text from the same table and bits, so both directions must change together.
 */
#include "TarnScannerInterface/SerialSettings.h"

#include <cstdio>

#include "kvxcommon/KVXScannerLib.h"

namespace tarn {

namespace {
// The position is the code sent to the scanner, so the order must stay as it is, including 125000
// at 9 before 115200 at 10.
constexpr std::uint32_t kBaudCodes[] = {300,   600,   1200,  2400,   4800,  9600,
                                        19200, 38400, 57600, 125000, 115200};
constexpr std::uint8_t kParityOn = 0x20, kParityOdd = 0x10, kSevenBits = 0x40, kTwoStops = 0x08;

Status NoForm(const char* why) {
  return KVXScannerLib::KvxFailure(kNoScannerForm, "SerialSettings", why);
}
}  // namespace

// On an early return `fields` tells how far the text was good: "9600" alone gives 1, and
// "9600,N,9" gives 2. Settings after that point keep their defaults.
SettingsParse ParseSerialSettings(std::string_view text) {
  SettingsParse p;
  std::size_t i = 0;
  std::uint64_t baud = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    baud = baud * 10 + static_cast<unsigned>(text[i] - '0');
    // Stops before the value can outgrow 32 bits, leaving `fields` untouched.
    if (baud > 0xFFFFFFFFu) return p;
    ++i;
  }
  if (i == 0) return p;
  p.settings.baud = static_cast<std::uint32_t>(baud);
  p.fields = 1;
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return p;
  // Parity, data bits and stop bits sit at the 1st, 3rd and 5th character after the comma.
  auto at = [&](std::size_t k) -> int {
    // In "9600,N,8,1" the comma is at 4, so offsets 1, 3 and 5 reach N, 8 and 1. Past the end the
    // result is -1, which matches no case. The characters between are not checked.
    return comma + k < text.size() ? static_cast<unsigned char>(text[comma + k]) : -1;
  };
  switch (at(1)) {
    case 'N': case 'n': p.settings.parity = Parity::kNone; break;
    case 'E': case 'e': p.settings.parity = Parity::kEven; break;
    case 'O': case 'o': p.settings.parity = Parity::kOdd; break;
    default: return p;
  }
  p.fields = 2;
  switch (at(3)) {
    case '8': p.settings.data_bits = 8; break;
    case '7': p.settings.data_bits = 7; break;
    default: return p;
  }
  p.fields = 3;
  switch (at(5)) {
    case '1': p.settings.stop_bits = StopBits::kOne; break;
    case '2': p.settings.stop_bits = StopBits::kTwo; break;
    default: return p;
  }
  p.fields = 4;
  return p;
}

StatusOr<ScannerSerialForm> ToScannerForm(std::string_view text) {
  const SettingsParse p = ParseSerialSettings(text);
  if (!p.complete()) return NoForm("the settings text does not parse");
  ScannerSerialForm form;
  bool found = false;
  for (std::uint8_t c = 0; c < std::size(kBaudCodes); ++c) {
    if (kBaudCodes[c] == p.settings.baud) {
      form.baud_code = c;
      found = true;
      break;
    }
  }
  if (!found) return NoForm("no baud code for that speed");
  // Seven bits parse correctly and are refused only here, because the limit is the scanner's and
  // not the text's.
  if (p.settings.data_bits != 8) return NoForm("the scanner takes eight data bits only");
  if (p.settings.parity == Parity::kEven) form.framing |= kParityOn;
  // Odd parity needs both bits; the on bit alone means even. "19200,E,8,2" gives baud code 6 and
  // sets 0x20 and 0x08.
  if (p.settings.parity == Parity::kOdd) form.framing |= kParityOn | kParityOdd;
  if (p.settings.stop_bits == StopBits::kTwo) form.framing |= kTwoStops;
  return form;
}

StatusOr<std::string> FromScannerForm(ScannerSerialForm form) {
  // Guards the table lookup below.
  if (form.baud_code >= std::size(kBaudCodes)) return NoForm("baud code above 10");
  const std::uint8_t f = form.framing;
  // The odd bit counts only together with the on bit; by itself it reads as no parity.
  const char* parity = (f & kParityOn) && (f & kParityOdd) ? "O" : (f & kParityOn) ? "E" : "N";
  char text[40];
  // One character per field keeps parity, data and stop bits at the offsets where
  // ParseSerialSettings looks for them.
  std::snprintf(text, sizeof text, "%u,%s,%s,%s", kBaudCodes[form.baud_code], parity,
                (f & kSevenBits) ? "7" : "8", (f & kTwoStops) ? "2" : "1");
  return std::string(text);
}

}  // namespace tarn
