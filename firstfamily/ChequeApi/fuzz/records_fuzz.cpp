// MF records from a hostile caller: the check, the trace dump and the registration copy must
// stay inside the declared record and the data its handles name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chequeapi/mf_records.h"
#include "device_settings.h"
#include "mf_validation.h"
#include "platform/win/global_memory.h"
#include "trace_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto kind = static_cast<chequeapi::RecordKind>(data[0] % chequeapi::kRecordKinds);
  const int mode = data[1] % 3;
  data += 2;
  size -= 2;
  // The caller's record: exactly as large as its kind, filled from the input.
  std::vector<std::uint8_t> record(chequeapi::RecordSizeOf(kind), 0);
  std::memcpy(record.data(), data, std::min(size, record.size()));
  // What its handles name: a block made from the rest of the input, under the handle the record
  // names at its first handle field when that field asks for one.
  const std::size_t rest = size > record.size() ? size - record.size() : 0;
  const platform::win::HGLOBAL block = platform::win::GlobalAlloc(0, rest);
  if (rest != 0) std::memcpy(platform::win::GlobalLock(block).data(), data + record.size(), rest);
  if (kind == chequeapi::kPrintRecord || kind == chequeapi::kScanFrontRecord) {
    const std::size_t at = kind == chequeapi::kPrintRecord ? offsetof(MF_PRINT, lineText)
                                                          : offsetof(MF_SCAN, extension);
    std::uint32_t named;
    std::memcpy(&named, record.data() + at, 4);
    if (named & 1) std::memcpy(record.data() + at, &block, 4);
  }
  static const std::uint32_t kCodes[] = {16, 17, 18, 19, 20, 21};
  (void)chequeapi::DumpMfRecord(record.data(), kCodes[kind], false);
  (void)chequeapi::DumpMfRecord(record.data(), kCodes[kind], true);
  if (chequeapi::ValidateRecord(mode, kind, record.data()) == 0) {
    chequeapi::DeviceSettings settings;
    if (settings.Register(mode, kind, record.data()) == 0) (void)settings.Copy(mode, kind);
  }
  platform::win::GlobalFree(block);
  return 0;
}
