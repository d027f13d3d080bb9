// The scanner link of the service object in the field: the driver proxy CSOScannerInterface
// (library kvxso_proxy) behind the ScannerLink seam. Each call is one proxy operation; a failed
// one carries the driver's last return code.
//
// Thread safety: as the proxy's (the device worker calls it; the update and image threads use
// their own registered interface pointers through the proxy's cache).
#pragma once

#include <memory>

#include "KVXSO/ScannerLink.h"

namespace kvxso {
class CSOScannerInterface;
}

namespace KVXSO {

std::unique_ptr<ScannerLink> MakeProxyScannerLink();
// The same over a proxy the caller made (tests keep a pointer to it).
std::unique_ptr<ScannerLink> MakeProxyScannerLink(std::unique_ptr<kvxso::CSOScannerInterface> proxy);

}  // namespace KVXSO
