// The settings a run hands the device core before it waits for documents: the MICR run
// settings, the scan run settings, the MICR font and the six step records, built from the run
// mode's record copies and the device settings.
#pragma once

#include <cstdint>

namespace chequeapi {

class DeviceSession;

// Sends the four in their order; the first mapped failure, or 0.
std::int32_t SendRunSettings(DeviceSession& s, int mode);

}  // namespace chequeapi
