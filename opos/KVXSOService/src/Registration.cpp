#include "KVXSOService/Registration.h"

#include <filesystem>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"
#include "KVXSOService/ServiceClient.h"
#include "ScannerProxy/ServiceInterface.h"
#include "platform/com/class_registry.h"

namespace kvxsoservice {

namespace com = platform::com;

namespace {

constexpr com::Guid kAppId = com::MakeGuid("{4FBB5F15-D4A6-40E1-ABB0-434EC216E211}");
constexpr com::Guid kServiceTypeLib = kvxso::LIBID_KVXSOServiceLib;
constexpr com::Guid kScannerTypeLib = com::MakeGuid("{431A8BDB-ADD5-42A2-82E4-728C83E7ADA1}");

std::vector<com::ServerRegistration> Classes(const std::string& program) {
  const std::string handler = (std::filesystem::path(program).parent_path() / kHandlerLibrary).string();
  auto make = [&](const com::Guid& clsid, const char* name, const com::Guid& typelib) {
    com::ServerRegistration r;
    r.clsid = clsid;
    r.description = std::string(name) + " Class";
    r.prog_id = std::string("KVXSOService.") + name + ".1";
    r.version_independent_prog_id = std::string("KVXSOService.") + name;
    r.inproc_server = handler;
    r.local_server = program;
    r.type_lib = typelib;
    r.app_id = kAppId;
    r.app_id_name = "KVXSOService";
    r.app_id_module = "KVXSOService.EXE";
    return r;
  };
  return {make(kvxso::CLSID_ServiceInterface, "ServiceInterface", kServiceTypeLib),
          make(KVXScannerLib::CLSID_EventSrc, "EventSrc", kScannerTypeLib)};
}

}  // namespace

kj::base::Status RegisterHost(const std::string& program_path, bool as_service) {
  (void)as_service;  // systemd's unit file, not the registry, makes it a service here
  for (const com::ServerRegistration& r : Classes(program_path)) {
    kj::base::Status s = com::RegisterServer(r);
    if (!s.ok()) return s;
  }
  return com::RegisterTypeLib({ServiceTypeLibrary(), program_path});
}

kj::base::Status UnregisterHost(const std::string& program_path) {
  kj::base::Status result = com::UnregisterTypeLib({ServiceTypeLibrary(), program_path});
  for (const com::ServerRegistration& r : Classes(program_path)) {
    kj::base::Status s = com::UnregisterServer(r);
    if (!s.ok()) result = s;
  }
  return result;
}

}  // namespace kvxsoservice
