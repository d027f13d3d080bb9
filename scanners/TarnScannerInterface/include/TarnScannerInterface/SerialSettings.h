// The serial settings text of the older scanners ("9600,N,8,1": baud, parity, data bits, stop
// bits) and its scanner form (the two bytes of the scanner's own port record: baud code and
// framing bits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "TarnScannerInterface/ScannerComm.h"

namespace tarn {

struct SerialSettings {
  std::uint32_t baud = 0;
  Parity parity = Parity::kNone;
  std::uint8_t data_bits = 8;
  StopBits stop_bits = StopBits::kOne;
};

// How far a parse got: each field that parsed is set, in order (baud, parity, data bits, stop
// bits); `complete` only when all four did.
struct SettingsParse {
  SerialSettings settings;
  int fields = 0;
  bool complete() const { return fields == 4; }
};
SettingsParse ParseSerialSettings(std::string_view text);

// Scanner form: baud code (0 = 300 ... 8 = 57600, 9 = 125000, 10 = 115200) and framing (0x20
// parity on, 0x10 odd, 0x40 seven data bits, 0x08 two stop bits).
struct ScannerSerialForm {
  std::uint8_t baud_code = 0;
  std::uint8_t framing = 0;
};
inline constexpr std::int32_t kNoScannerForm = 20008;
StatusOr<ScannerSerialForm> ToScannerForm(std::string_view text);
StatusOr<std::string> FromScannerForm(ScannerSerialForm form);

}  // namespace tarn
