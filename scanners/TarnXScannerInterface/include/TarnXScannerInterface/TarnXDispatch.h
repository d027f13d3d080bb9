// The newer driver's ProcessCmd and SIData: one table row per command and per item, each row
// naming the operation of the scanner object it runs.
//
// ProcessCmd always returns S_OK; its pbSuccess is VARIANT_TRUE when the command succeeded or is
// not served and VARIANT_FALSE when it failed. SIData get and put return S_OK when the item was
// served (or is not served by this driver) and S_FALSE when serving it failed; a get sets pVal
// to 0 first. No exception leaves a call: one raised inside a row is traced (the COM-error or
// the unknown-error line) and fails the call. The scanner's own result code stays in
// LastScannerReturnCode.
//
// Events: the connection check (SI_IS_DEVICE_CONNECTED) reports OnScannerDisconnected once per
// change from connected to not connected, and the status query (SI_SCANNERSTATUS) reports
// OnLaunchButtonPressed once per press (it clears the scanner's launch-button bit). The last
// reported connection state and the last traced status word are the process's, shared by every
// object, as the driver's clients expect.
//
// Thread safety: the calls of one object from its apartment's thread.
#pragma once

#include <cstdint>
#include <span>

#include "kvxcommon/KVXScannerLib.h"
#include "TarnXScannerInterface/TarnXScanner.h"

namespace tarnx {

// Where the dispatch reports the driver's events (the COM object's connection point).
class DriverEvents {
 public:
  virtual void OnScannerDisconnected() = 0;
  virtual void OnLaunchButtonPressed() = 0;

 protected:
  ~DriverEvents() = default;
};

// pbSuccess of ProcessCmd.
platform::com::VARIANT_BOOL RunCommand(CTarnXScanner& scanner, DriverEvents& events,
                                       KVXScannerLib::enScannerCmds cmd, std::int32_t p1,
                                       std::int32_t p2, platform::com::Variant* pvData);
// The HRESULT of SIData get (pVal set) and put.
platform::com::HRESULT GetItem(CTarnXScanner& scanner, DriverEvents& events,
                               KVXScannerLib::enSIDataEnum id, std::int32_t q,
                               platform::com::Variant* pvData, std::int32_t* pVal);
platform::com::HRESULT PutItem(CTarnXScanner& scanner, DriverEvents& events,
                               KVXScannerLib::enSIDataEnum id, std::int32_t q,
                               platform::com::Variant* pvData, std::int32_t v);

// The largest buffer a caller may ask for by its qualifier (SI_GET_BYTES, SI_GET_IRN,
// SI_GET_DATETIME); 0 and less are refused as well.
inline constexpr std::int32_t kMaxCallerBuffer = 4096;

// The names of the table rows, for the tests: one per command value 0..38, and the items that
// have a get row and a put row.
const char* CommandName(KVXScannerLib::enScannerCmds cmd);
bool HasGetRow(KVXScannerLib::enSIDataEnum id);
bool HasPutRow(KVXScannerLib::enSIDataEnum id);

}  // namespace tarnx
