// What the service object knows of the host service's objects: the scanner object
// `ServiceInterface` (its IServiceInterface is IKVXScanner under an IID of its own) and the event
// source `EventSrc`, a connection-point container with the _IKVXScannerEvents point through which
// the host service passes the driver's events on.
#pragma once

#include "kvxcommon/KVXScannerLib.h"

namespace kvxso {

inline constexpr platform::com::Guid CLSID_ServiceInterface =
    platform::com::MakeGuid("{0F4F9A3A-548C-4B83-9CD7-455CC23E5A1F}");
inline constexpr platform::com::Guid IID_IServiceInterface =
    platform::com::MakeGuid("{AE717B9F-BB84-4C7E-9135-FD1B1582A315}");
inline constexpr platform::com::Guid DIID__IServiceInterfaceEvents =
    platform::com::MakeGuid("{6AAC64A5-D691-461C-BA07-C968493A1EF5}");
inline constexpr platform::com::Guid LIBID_KVXSOServiceLib =
    platform::com::MakeGuid("{BFEA694F-48DA-4CA8-9CF2-4C2349C85A1C}");

class IServiceInterface : public KVXScannerLib::IKVXScanner {
 public:
  static constexpr platform::com::Guid kIid = IID_IServiceInterface;

 protected:
  ~IServiceInterface() = default;
};

}  // namespace kvxso
