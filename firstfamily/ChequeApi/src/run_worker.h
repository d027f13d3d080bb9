// The MICR-and-scan runs: start (function code 0), the worker that follows each document
// through the device core's events and reports it to the application, the one-document
// re-reads (codes 1 to 4) and cancel.
//
// A run of the continuous or post-print mode, and a one-document run that does not run on the
// calling thread, has one worker thread; the session joins it before the next run and at close.
// The worker holds no session lock while it calls the application.
#pragma once

#include <cstdint>

namespace chequeapi {

class DeviceSession;

// Function code 0 of mode `mode`: the run's result for a one-document run on the calling
// thread, else 0 when the worker started (or the code that refused the run).
std::int32_t StartRun(DeviceSession& s, int mode);

// Function codes 1 to 4 of the one-document mode.
std::int32_t OneDocumentCode(DeviceSession& s, std::uint32_t code);

// BiSCNMICRCancelFunction (and the close of a session, with kind 1).
std::int32_t CancelRun(DeviceSession& s, std::uint32_t kind);

}  // namespace chequeapi
