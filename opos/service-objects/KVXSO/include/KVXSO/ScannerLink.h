// What the MICR device class needs of the scanner: the seam the driver proxy implements (the
// host service's link or a driver object of its own). The device owns one link for its life;
// the worker thread calls it.
//
// Thread safety: called from the device worker and from the application's thread; an
// implementation locks for itself.
#pragma once

#include <cstdint>
#include <memory>

#include "KVXSO/OposDeviceConfig.h"
#include "platform/base/status.h"

namespace KVXSO {

class ScannerLink {
 public:
  virtual ~ScannerLink() = default;
  // Whether the calls go out of process to the host service, which holds the connection.
  virtual bool InServiceMode() const = 0;
  // The driver's retry count, message throttle and read retry delay, from the registry.
  virtual void SetRetries(std::int32_t cmd_retries, std::int32_t msg_throttle,
                          std::int32_t retry_delay_ms) = 0;
  // Connects with the connection the configuration chose (port, settings, device index).
  virtual kj::base::Status Connect(const OposDeviceConfig& config) = 0;
  virtual void Disconnect() = 0;
  // Drops the connection for a fresh start (after an enable whose worker ended early).
  virtual void ResetConnection() = 0;
  // The capability answer of CanDo.
  virtual bool CanDo(std::int32_t capability) = 0;
};

// The link of a device with no driver to reach: every connection fails with 20002, so enabling
// ends with OPOS_E_FAILURE.
std::unique_ptr<ScannerLink> MakeUnreachableScannerLink();

}  // namespace KVXSO
