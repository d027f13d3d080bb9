// Checks and defaults of the MF records. A record is read only after its declared size and
// version match its kind; nothing past the declared size is touched.
#pragma once

#include <cstdint>

#include "device_settings.h"

namespace chequeapi {

// 0 or ERR_PARAM: size and version first, then every field in the record's order.
std::int32_t ValidateRecord(int mode, RecordKind kind, const void* record);

// Fills the fields after the result with the defaults (size and version stay; the base
// record's portName stays; MICR and scan output fields become 0). The caller has checked the
// record's declared size.
void FillDefaults(RecordKind kind, void* record);

// The declared size and version a record of the kind must carry.
std::uint32_t RecordSizeOf(RecordKind kind);
std::uint32_t RecordVersionOf(RecordKind kind);

}  // namespace chequeapi
