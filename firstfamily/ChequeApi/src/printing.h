// Printing on the documents through the device core's print stages: stage 0 outside a run,
// stage 1 for the documents of a running function run, stage 2 for a run's endorsement.
//
// Thread safety: the calls may overlap a run on its worker thread; the device core receives each
// call's operations in order. No session lock is held while the device core works.
#pragma once

#include <cstdint>
#include <optional>

#include "device_settings.h"

namespace chequeapi {

class DeviceSession;

// The number the markup prints: the oldest listed document's during a continuous or post-print
// run (0 with none listed), otherwise the settings' transaction number.
std::uint32_t PrintNumber(DeviceSession& s);

// Opens print stage 1 and 0 in turn and clears each; the second clear's mapped result.
std::int32_t ClearBothStages(DeviceSession& s);

// Opens `stage`, clears it and closes it again; the clear's mapped result.
std::int32_t ClearStage(DeviceSession& s, std::int32_t stage);

// The endorsement of a run in `mode` from the print record copy (nothing without printTiming 2
// and a line text); the last mapped result.
std::int32_t PrintEndorsement(DeviceSession& s, int mode, const std::optional<RecordCopy>& print);

}  // namespace chequeapi
