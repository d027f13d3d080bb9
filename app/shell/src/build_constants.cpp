#include "app/shell/build_constants.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "app/shell/app_error.h"
#include "app/shell/build_config.h"
#include "app/shell/gateway_profile.h"
#include "platform/net/error.h"
#include "platform/net/gateway_hosts.h"

namespace {
// -1: the build's own value; 0 or 1: what a ScopedTraceSwitch put in place.
std::atomic<int> g_trace_switch{-1};
}  // namespace

namespace kj {
ScopedTraceSwitch::ScopedTraceSwitch(bool on) : previous_(g_trace_switch.exchange(on ? 1 : 0)) {}
ScopedTraceSwitch::~ScopedTraceSwitch() { g_trace_switch.store(previous_); }
}  // namespace kj

namespace a_GlobalFunctions {

bool AlwaysRunSetup() { return kj::build::kAlwaysRunSetup; }
bool IsTraceOn() {
  const int value = g_trace_switch.load();
  return value < 0 ? kj::build::kTraceOn : value == 1;
}
std::string AppVersion() { return kj::build::kAppVersion; }
std::string BrandName() { return kj::build::kBrand; }
std::string FolderBrandName() { return kj::build::kFolderBrand; }
std::string CustomerBuildCode() { return kj::build::kCustomerBuildCode; }
std::string AppID() { return kj::build::kAppId; }
int SdkMajorVersion() { return kj::build::kSdkMajorVersion; }
std::string EditionName() { return kj::build::kEdition; }

kj::GatewayKind GatewayKindFor(std::string_view brand) {
  return kj::GatewayProfileOfBrand(brand).kind;
}

kj::GatewayKind GatewayKind() { return GatewayKindFor(BrandName()); }

bool IsRestrictedVersion(std::string_view version) {
  return version.size() >= 2 && version.substr(version.size() - 2) == ".1";
}

bool IsRestrictedBuild() { return IsRestrictedVersion(AppVersion()); }

bool IsSyncAvailableFor(std::string_view brand, std::string_view version) {
  return kj::GatewayProfileOfBrand(brand).side_database && !IsRestrictedVersion(version);
}

bool IsSyncAvailable() { return IsSyncAvailableFor(BrandName(), AppVersion()); }

std::string SoapHostFor(kj::GatewayKind gateway_kind) {
  const bool qvz = kj::GatewayProfileOf(gateway_kind).qvz_soap_host;
  // An override that is not a plain host fails, as the form-post and query overrides do, rather
  // than sending the payment to the built-in host unnoticed.
  try {
    return platform::net::HostSetting(qvz ? kj::build::kQvzSoapHost : kj::build::kOtherSoapHost,
                                      qvz ? "KJ_QVZ_SOAP_HOST" : "KJ_OTHER_SOAP_HOST");
  } catch (const platform::net::NetError& e) {
    throw kj::AppError(e.number(), e.source(), e.description());
  }
}

namespace {
std::string Endpoint(std::string_view path) {
  return "https://" + SoapHostFor(GatewayKind()) + std::string(path);
}
}  // namespace

std::string ServiceURL() { return Endpoint("/kelapi/rox.asmx"); }
std::string ProcessTransactionURL() { return Endpoint("/kelapi/ProcessTransaction"); }
std::string GatewayUtilitiesURL() { return Endpoint("/kelapi/GatewayUtilities.asmx"); }
std::string CredentialCheckURL() { return Endpoint("/kelapi/CredentialCheck"); }

}  // namespace a_GlobalFunctions
