// Filling the MICR and scan records of a listed document from the device core's answers. The
// result exports and the one-document run share these steps.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chequeapi/device_core.h"
#include "code_line_reader.h"
#include "chequeapi/mf_records.h"
#include "device_settings.h"
#include "document_list.h"
#include "run_rules.h"

namespace chequeapi {

// Fills `record` for the document (none: the status texts say so); returns the record's result.
// With `rules`, a document whose results have arrived gets the MICR rows of the document fault
// check as the record's result. With `reader`, the code line, its characters and fields are read
// from the document's front picture; the device core's answer gives the rest.
std::int32_t FillMicrRecord(EngineHubDevice* core, const std::optional<DocumentEntry>& doc,
                            MF_MICR* record, const FaultRules* rules = nullptr,
                            const CodeLineReader* reader = nullptr);

struct ScanRequest {
  int face = 0;  // 0 front, 1 back
  FaceScanSettings settings;
  std::uint16_t resolution = 200;
  std::uint16_t scanId = 0;
  bool cancelPending = false;
  std::uint32_t printTiming = 0;  // of the run mode's print record
};
// The printTiming of the mode's print record, or 0 without one.
std::uint32_t PrintTimingOf(DeviceSettings& settings, int mode);
// Fills `record` with the face's image of the document (the request carries the record's
// extension bytes); the image memory handed over belongs to
// the caller (freed once with GlobalFree). Returns the record's result.
std::int32_t FillScanRecord(EngineHubDevice* core, const std::optional<DocumentEntry>& doc,
                            const ScanRequest& request, MF_SCAN* record,
                            const FaultRules* rules = nullptr);

}  // namespace chequeapi
