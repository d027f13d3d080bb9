// The MICR automation object (coclass MICR, ProgID "KVXMICR.MICR"): write a code line to
// MICRLine and read its fields back, parsed by Micrline.h. In a container it is a full control
// (platform/com/control.h): registered with the control keys, drawn as its bitmap 101.
//
// Members of IMICR (dispids 1-12): MICRLine (read/write), AccountNumber, Amount, TranCode,
// TransitNumber, BankNumber, EPC, SerialNumber, CheckNumber, CheckType, CountryCode, OnUs.
// A failed MICRLine write returns its code as the HRESULT (-13040 to -13042) with the
// description "[CMICR: MICRLine()] ..." as error information.
//
// Thread safety: one object per thread, as its apartment model says; objects share nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/ole.h"
#include "platform/com/type_info.h"

namespace KVXMICR {

inline constexpr platform::com::Guid CLSID_MICR =
    platform::com::MakeGuid("{0215E068-612B-4848-9B94-E3374FB1B6E9}");
inline constexpr platform::com::Guid IID_IMICR =
    platform::com::MakeGuid("{35B66276-97F0-4D3E-ADA8-D5EC35394F85}");
inline constexpr platform::com::Guid LIBID_KVXMICRLib =
    platform::com::MakeGuid("{6FB80CBE-7C2E-4ED9-BCC4-C02D78808331}");
inline constexpr const char* kMicrProgId = "KVXMICR.MICR.1";
inline constexpr const char* kMicrIndependentProgId = "KVXMICR.MICR";

// The control: the bitmap's id in the server (ToolboxBitmap32) and the content aspect's status.
inline constexpr std::uint32_t kToolboxBitmapId = 101;
inline constexpr std::uint32_t kMiscStatus = 132497;
// Bitmap 101: a code line's symbols under a check's corner, 16 pixels square.
const platform::com::Bitmap& ToolboxBitmap();

// Failure codes of MICRLine writes.
inline constexpr std::int32_t kParseFailed = -13039;
inline constexpr std::int32_t kBstrToWideFailed = -13040;
inline constexpr std::int32_t kAsciiToWideFailed = -13041;
inline constexpr std::int32_t kWideToAsciiFailed = -13042;

class IMICR : public platform::com::IDispatch {
 public:
  static constexpr platform::com::Guid kIid = IID_IMICR;

 protected:
  ~IMICR() = default;
};

// KVXMICRLib (version 1.0, LIBID above, "KVXMICR 2.0 Type Library"): IMICR as its dispatch
// table serves it, and the coclass MICR with IMICR as its default interface.
std::shared_ptr<const platform::com::LibraryDescription> KVXMICRTypeLibrary();

// A new MICR object with one reference.
platform::com::ComPtr<IMICR> CreateMICR();

}  // namespace KVXMICR
