// The code-line parser on arbitrary bytes: it must never read past the line, grow a field past
// 127 characters, or fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MicrCodeLine/Micrline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const MicrCodeLine::MicrCodeLineFields f = MicrCodeLine::Micrline::ParseCodeline(line);
  for (const std::string* field : {&f.TransitNumber, &f.BankNumber, &f.AccountNumber,
                                   &f.CheckNumber, &f.SerialNumber, &f.EPC, &f.TranCode,
                                   &f.Amount, &f.OnUs}) {
    if (field->size() > MicrCodeLine::kFieldChars) std::abort();
  }
  const std::int32_t country = MicrCodeLine::Micrline::CountryCode(f.TransitNumber);
  (void)MicrCodeLine::Micrline::CheckType(f.SerialNumber, country);
  return 0;
}
