// The MICR code-line parser: splits a code line in the scanner stack's E-13B text form (digits,
// blanks and the symbol letters T transit, O on-us, A amount, D dash) into the fields of a check,
// and computes the OPOS country code and check type from them. One parser serves the MICR
// automation object and the OPOS service object.
//
// The parser reads at most the first 128 characters and never rejects a line: text without
// symbols gives only TranCode (and CheckNumber). Every field is at most 127 characters.
//
// Example: "T123456789T12345678O1001" gives TransitNumber "123456789", BankNumber "5678",
// AccountNumber "12345678", TranCode and CheckNumber "1001", OnUs "12345678O1001".
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace MicrCodeLine {

// Characters a line may have for the parser (the rest is ignored), and a field's most.
inline constexpr std::size_t kLineChars = 128;
inline constexpr std::size_t kFieldChars = 127;

struct MicrCodeLineFields {
  std::string TransitNumber;
  std::string BankNumber;
  std::string AccountNumber;
  std::string CheckNumber;
  std::string SerialNumber;  // auxiliary on-us
  std::string EPC;
  std::string TranCode;
  std::string Amount;
  std::string OnUs;  // raw text between the second T and the first A
  bool operator==(const MicrCodeLineFields&) const = default;
};

namespace Micrline {

MicrCodeLineFields ParseCodeline(std::string_view line);
// MICR_CC_USA, MICR_CC_CANADA or MICR_CC_UNKNOWN from the transit text.
std::int32_t CountryCode(std::string_view transit);
// MICR_CT_PERSONAL, MICR_CT_BUSINESS or MICR_CT_UNKNOWN.
std::int32_t CheckType(std::string_view serial, std::int32_t country);

}  // namespace Micrline
}  // namespace MicrCodeLine
