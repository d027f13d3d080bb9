// The class registry: servers written into the classes-root hive of the registry stand-in, and
// objects created from it by class id or ProgID.
//
// Registration writes, under the classes root:
//   <ProgID>                      default: description; subkey CLSID = {clsid}
//   <VersionIndependentProgID>    default: description; subkeys CLSID = {clsid}, CurVer = ProgID
//   CLSID\{clsid}                 removed wholly first; default: description; subkeys ProgID,
//                                 VersionIndependentProgID, Programmable (empty), InprocServer32 =
//                                 library path with value ThreadingModel, or LocalServer32 =
//                                 program path; value AppID; subkey TypeLib = {libid}; for a
//                                 control also Control, Insertable (empty), ToolboxBitmap32 =
//                                 "<library path>, <bitmap id>", MiscStatus = "0" with subkey
//                                 1 = the content aspect's status, Version
//   <ProgID>\Insertable           for a control that containers may insert
//   AppID\{appid}                 default: the AppID name; AppID\<module file name> value AppID
// A failed write undoes what registration wrote and answers SELFREG_E_CLASS with the reason.
// Unregistration removes those keys again, never the parent keys CLSID and AppID; a ProgID key
// is removed only while it still names this class id.
//
// Creation: an in-process server's library is loaded by the absolute path the registry names
// (platform/win's loader refuses anything else) and asked for its class object through
// DllGetClassObject; libraries stay loaded for the life of the process. A local server is a
// program: StartLocalServer runs the registered absolute path (no shell, arguments split at
// blanks) so that it can announce itself by its own channel; objects of another process cannot
// be called through interface pointers here.
//
// Thread safety: every function from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/base/status.h"
#include "platform/com/class_factory.h"
#include "platform/com/type_info.h"
#include "platform/win/registry_store.h"

namespace platform::com {

inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr std::uint32_t CLSCTX_ALL = 0x17;

struct ServerRegistration {
  Guid clsid;
  std::string description;                  // "TarnXInterface Class"
  std::string prog_id;                      // "TarnXScannerInterface.TarnXInterface.1"
  std::string version_independent_prog_id;  // "TarnXScannerInterface.TarnXInterface"
  std::string inproc_server;                // absolute library path, or empty
  std::string local_server;                 // absolute program path (with arguments), or empty
  std::string threading_model = "Apartment";
  std::optional<Guid> type_lib;
  std::optional<Guid> app_id;
  std::string app_id_name;       // default text of AppID\{appid}
  std::string app_id_module;     // "TarnXScannerInterface.DLL": AppID\<this> value AppID

  // What makes the class a control in a container's eyes.
  struct ControlKeys {
    std::uint32_t toolbox_bitmap = 0;  // the bitmap's id in the library
    std::uint32_t misc_status = 0;     // for the content aspect
    std::string version;               // "1.0"
  };
  std::optional<ControlKeys> control;
};

kj::base::Status RegisterServer(const ServerRegistration& server,
                                platform::win::RegistryStore& store =
                                    platform::win::DefaultRegistryStore());
kj::base::Status UnregisterServer(const ServerRegistration& server,
                                  platform::win::RegistryStore& store =
                                      platform::win::DefaultRegistryStore());

// A type library's registration, as RegisterTypeLib writes it under the classes root:
//   TypeLib\{libid}\<major>.<minor>   default: the library's help string; subkeys
//                                      <lcid in hexadecimal>\<platform> = the file that carries
//                                      the library (followed by "\<n>" when it is the file's
//                                      library n other than 1), FLAGS = "0", HELPDIR = the
//                                      file's folder;
//                                      value Files (REG_MULTI_SZ): every file that carries
//                                      the library
//   Interface\{iid}                    for each interface and dispinterface of the library:
//                                      default its name; subkey TypeLib = {libid} with value
//                                      Version = "<major>.<minor>" and value Libraries
//                                      (REG_MULTI_SZ): "{libid} <major>.<minor>" of every
//                                      library that declares the interface
// No proxy or stub class is written: calls do not cross processes here. A failed write undoes
// the library's keys and answers TYPE_E_REGISTRYACCESS with the reason. Unregistration takes
// the file off the library's Files; while another file still carries the library, the library
// and its interfaces stay (the file key names a remaining file). With the last file gone,
// TypeLib\{libid} goes (every library here has one version), and the library is taken off each
// of its interfaces' Libraries: an interface that another registered library declares
// (IKVXScanner) stays, its TypeLib naming that library; the others go. Keys written without
// a list, or whose default a registration without one rewrote, count that holder too. A list is
// read only as registration writes it (REG_MULTI_SZ, at most 256 holders and 64 KiB): a key
// whose list cannot be read is left as it is (for the library's own list unregistration fails
// with TYPE_E_REGISTRYACCESS), and registration, which writes the list anew, starts it from the
// holder the default names; a list that would grow past the bounds fails the registration.
struct TypeLibRegistration {
  std::shared_ptr<const LibraryDescription> library;
  std::string file;          // absolute path of the library or program that carries it
  std::uint32_t resource = 1;
  std::string platform = "win32";
};
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHresult(0x8002801C);

kj::base::Status RegisterTypeLib(const TypeLibRegistration& lib,
                                 platform::win::RegistryStore& store =
                                     platform::win::DefaultRegistryStore());
kj::base::Status UnregisterTypeLib(const TypeLibRegistration& lib,
                                   platform::win::RegistryStore& store =
                                       platform::win::DefaultRegistryStore());

// CO_E_CLASSSTRING when the ProgID is not registered or names no valid class id.
HRESULT CLSIDFromProgID(std::string_view prog_id, Guid* clsid,
                        const platform::win::RegistryStore& store =
                            platform::win::DefaultRegistryStore());

// REGDB_E_CLASSNOTREG when the class has no server for `context`; CO_E_DLLNOTFOUND when the
// library cannot be loaded, CO_E_ERRORINDLL when it has no DllGetClassObject; CO_E_NOT_SUPPORTED
// when only a local server is registered.
HRESULT CoGetClassObject(const Guid& clsid, std::uint32_t context, const Guid& iid, void** out,
                         const platform::win::RegistryStore& store =
                             platform::win::DefaultRegistryStore());
HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context,
                         const Guid& iid, void** out,
                         const platform::win::RegistryStore& store =
                             platform::win::DefaultRegistryStore());
HRESULT CreateInstanceByProgID(std::string_view prog_id, const Guid& iid, void** out,
                               const platform::win::RegistryStore& store =
                                   platform::win::DefaultRegistryStore());

// Class objects of this process (a local server's classes, as the running server announces
// them): CoGetClassObject finds them before it looks at the registry. The table holds a
// reference until CoRevokeClassObject; the cookie is never 0.
HRESULT CoRegisterClassObject(const Guid& clsid, IClassFactory* factory, std::uint32_t* cookie);
HRESULT CoRevokeClassObject(std::uint32_t cookie);

// Runs the local server registered for the class (found by class id, or by ProgID below) and
// returns its process id; REGDB_E_CLASSNOTREG when none is registered, CO_E_SERVER_EXEC_FAILURE
// when the path is not absolute or the program cannot be started.
kj::base::StatusOr<pid_t> StartLocalServer(const Guid& clsid,
                                           const platform::win::RegistryStore& store =
                                               platform::win::DefaultRegistryStore());
kj::base::StatusOr<pid_t> StartLocalServerByProgID(std::string_view prog_id,
                                                   const platform::win::RegistryStore& store =
                                                       platform::win::DefaultRegistryStore());

}  // namespace platform::com
