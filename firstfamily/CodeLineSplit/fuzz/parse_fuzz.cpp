// Fuzz target for the code line parser: any text the scanner might report, through both faces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>

#include "codelinesplit/codelinesplit.h"

// Feeds one input to the parser twice, first through CMicrData and then through a module instance,
// and aborts when a result breaks a rule: an unlisted check type, or a field with no terminator
// inside its array. The instance is created and deleted on every run, so no state passes between
// inputs.
extern "C" int CreateModuleInstance(int32_t, ModuleInstance**);
extern "C" int DeleteModuleInstance(int32_t, ModuleInstance*);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CMicrData micr;
  // The remainder 0 to 3 reaches every combination of the two mode bits.
  micr.Setting(static_cast<long>(size % 4));
  micr.Add(text, 1, 1);
  std::string raw, account, amount, bank, serial, epc, transit;
  long type = 0, country = 0;
  micr.GetProperty(raw, account, amount, bank, serial, epc, transit, type, country);
  if (type != 1 && type != 2 && type != 99) std::abort();

  ModuleInstance* instance = nullptr;
  CreateModuleInstance(0, &instance);
  auto* parser = reinterpret_cast<CodeLineSplitParser*>(instance);
  auto request = std::make_unique<CodeLineParseRequest>();
  auto result = std::make_unique<CodeLineParseResult>();
  std::memset(request.get(), 'x', sizeof *request);  // an unterminated text must stay in bounds
  if (size != 0) std::memcpy(request->text, data, std::min(size, sizeof request->text));
  // The 'x' fill left both switches non-zero, which would skip the split; they must be cleared
  // after it.
  request->copyOnly = 0;
  request->lineOnly = 0;
  result->splitFields = 1;
  parser->operations->Parse(parser, request.get(), result.get());
  for (const char* field : {result->account, result->amount, result->bank, result->serial,
                            result->epc, result->transit}) {
    if (::strnlen(field, 128) == 128) std::abort();
  }
  if (::strnlen(result->raw, 1152) == 1152) std::abort();
  DeleteModuleInstance(0, instance);
  return 0;
}
