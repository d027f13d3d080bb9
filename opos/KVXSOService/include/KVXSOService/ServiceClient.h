// The host service's objects as a client process sees them: `ServiceInterface` (IServiceInterface,
// each call a request on the host's socket) and `EventSrc` (a connection-point container whose
// _IKVXScannerEvents sinks receive the events the host sends on the source's own connection).
//
// Each object is one connection to the host. Creating one fails when the host does not listen
// or refuses this process, which is how a service object learns that it must work in direct
// mode. Calls of several threads on one object go out one at a time.
#pragma once

#include <filesystem>

#include <memory>

#include "kvxcommon/KVXScannerLib.h"
#include "platform/com/type_info.h"

namespace kvxsoservice {

// A new object of the class (CLSID_ServiceInterface or CLSID_EventSrc) connected to the host at
// `socket`; CO_E_SERVER_EXEC_FAILURE when the host cannot be reached or refuses.
platform::com::HRESULT CreateClientObject(const platform::com::Guid& clsid, const std::filesystem::path& socket,
                                          const platform::com::Guid& iid, void** out);

// KVXSOServiceLib (version 1.0, locale 1033, "KVXSOService 1.0 Type Library"): copies of
// IKVXScanner and the command and data enumerations, IServiceInterface as the client object's
// dispatch table serves it (IKVXScanner's members, then OnEvtScannerDisconnected,
// OnEvtLaunchButtonPressed and OnEvtPingConnection, which do no work), the empty event interface
// _IServiceInterfaceEvents and the coclass ServiceInterface. EventSrc and EventSink are
// KVXScannerLib's.
std::shared_ptr<const platform::com::LibraryDescription> ServiceTypeLibrary();

// The class object of the in-process handler for both classes (the socket from
// ClientSocketPath() at each creation).
platform::com::HRESULT GetClientClassObject(const platform::com::Guid& clsid, const platform::com::Guid& iid,
                                            void** out);

}  // namespace kvxsoservice
