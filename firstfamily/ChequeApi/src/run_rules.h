// The rules a run applies to the device core's reports: how an event value becomes a result
// (Map), and the document fault check that decides from a document's results whether the run
// ends or the fault is reported as a detail and the document goes on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chequeapi/mf_records.h"
#include "document_list.h"

namespace chequeapi {

class DeviceSession;

struct FaultRules {
  int mode = 0;
  std::optional<MF_PROCESS> process;  // the mode's process record copy
  std::array<std::uint8_t, 3> dataHandling{1, 1, 1};
  bool coverOpen = false;  // the automatic status has bit 0x20
};

FaultRules RulesFor(DeviceSession& s, int mode);

// The result of an event value for the flag waited for (12 for a document's results, 32 for
// the run's end: any value without a meaning of its own is the orderly end, 1).
std::int32_t MapRunValue(int flag, std::uint32_t value, const FaultRules& rules);

enum FaultRows : unsigned { kDocumentRows = 1, kMicrRows = 2, kScanRows = 4, kAllRows = 7 };

struct FaultCheck {
  std::int32_t result = 0;  // a code that ends the run
  std::int32_t detail = 0;  // a fault the document goes on with
  std::int32_t code() const { return result != 0 ? result : detail; }
};
FaultCheck CheckDocumentFaults(const DocumentEntry& doc, const FaultRules& rules, unsigned rows);

}  // namespace chequeapi
