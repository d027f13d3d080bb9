// The type libraries of the second scanner family, as clients read them through ITypeLib and
// ITypeInfo (platform/com type_info.h): KVXScannerLib itself, and the pieces that the drivers'
// libraries and the host service's repeat (IKVXScanner, enSIDataEnum, enScannerCmds, with the
// same ids, DISPIDs, names and values). IKVXScanner is described from the dispatch table that
// serves it (KVXScannerDispatch), the enumerations and records from rows that name the C++
// enumerators and fields they stand for.
//
// KVXScannerLib (version 1.0, locale 0x409) holds: IKVXScanner, _IKVXScannerEvents, coclass
// KVXScanner, the four enumerations (each a tagged enumeration tagX and its alias enX), every
// record (a tagged structure and its alias stX; tagPOINT and tagSIZE that one of them holds),
// IEventSink, IEventSrc, _IEventSrcEvents and the coclasses EventSink and EventSrc. The two event
// interfaces of the host service are declared here only: the host serves them over its own
// channel, not by dispatch (opos/KVXSOService).
//
// Records cross IKVXScanner as byte arrays inside a VARIANT (KVXScannerData.h); the library
// describes their fields, offsets, sizes and alignment, not that transfer.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"

namespace KVXScannerLib {

std::shared_ptr<const platform::com::LibraryDescription> KVXScannerTypeLibrary();

// _IKVXScannerEvents in KVXScannerLib: what a sink of the drivers' events (the host service's,
// the service object's) answers to GetTypeInfo.
platform::com::HRESULT ScannerEventsTypeInfo(platform::com::ITypeInfo** info);

// IKVXScanner from its dispatch table.
std::shared_ptr<const platform::com::TypeDescription> DescribeIKVXScanner();
// tagSIDataEnum, enSIDataEnum, tagScannerCmds and enScannerCmds.
std::vector<std::shared_ptr<const platform::com::TypeDescription>> DescribeCommandAndDataEnums();
// The enumeration names a signature of IKVXScanner uses.
std::vector<std::string> ScannerEnumNames();

// `name` (`iid`), dual and derived from IKVXScanner, adding no member, in `library`.
platform::com::InterfaceIdentity DerivedScannerIdentity(
    const platform::com::Guid& iid, std::string name,
    std::shared_ptr<const platform::com::LibraryDescription> library);
// A dispinterface that declares no method (a driver's own event interface).
std::shared_ptr<const platform::com::TypeDescription> DescribeEmptyEvents(const platform::com::Guid& iid,
                                                                          std::string name);

// A driver's library: its coclass (its interface default, IKVXScanner, its event interface
// default source), its interface derived from IKVXScanner, its event interface, and copies of
// IKVXScanner and the command and data enumerations.
struct DriverLibraryNames {
  platform::com::Guid libid;
  std::string library;        // "TarnXScannerInterfaceLib"
  std::string doc;            // "TarnXScannerInterface 1.0 Type Library"
  platform::com::Guid clsid;
  std::string coclass;        // "TarnXInterface"
  platform::com::Guid iid;
  std::string interface;      // "ITarnXInterface"
  platform::com::Guid events_iid;
  std::string events;         // "_ITarnXInterfaceEvents"
};
std::shared_ptr<const platform::com::LibraryDescription> DriverTypeLibrary(const DriverLibraryNames& names);

// The two drivers' libraries (the newer driver's, and the older driver's that the service object
// also carries), made once.
std::shared_ptr<const platform::com::LibraryDescription> TarnXScannerInterfaceTypeLibrary();
std::shared_ptr<const platform::com::LibraryDescription> TarnScannerInterfaceTypeLibrary();

}  // namespace KVXScannerLib
