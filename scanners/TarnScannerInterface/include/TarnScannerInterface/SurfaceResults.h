// The one place where the older driver's internal outcome becomes what its COM surface answers:
// ProcessCmd's pbSuccess, SIData's HRESULT, and LastScannerReturnCode.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace tarn {

struct SurfaceResult {
  platform::com::VARIANT_BOOL command;  // ProcessCmd's pbSuccess
  platform::com::HRESULT data;          // SIData get and put
};

// Success: VARIANT_TRUE and S_OK; failure: VARIANT_FALSE and S_FALSE (the call itself is served;
// the driver code is in LastScannerReturnCode).
SurfaceResult ToSurface(const kj::base::Status& status);

}  // namespace tarn
