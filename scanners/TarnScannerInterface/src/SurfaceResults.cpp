#include "TarnScannerInterface/SurfaceResults.h"

namespace tarn {

namespace {
constexpr SurfaceResult kTable[] = {
    {platform::com::VARIANT_FALSE, platform::com::S_FALSE},  // failed
    {platform::com::VARIANT_TRUE, platform::com::S_OK},      // served
};
}  // namespace

SurfaceResult ToSurface(const kj::base::Status& status) { return kTable[status.ok() ? 1 : 0]; }

}  // namespace tarn
