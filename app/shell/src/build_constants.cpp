#include "app/shell/build_constants.h"

#include <cctype>
#include <cstdlib>

#include "app/shell/build_config.h"

namespace a_GlobalFunctions {

bool AlwaysRunSetup() { return kj::build::kAlwaysRunSetup; }
bool IsTraceOn() { return kj::build::kTraceOn; }
std::string AppVersion() { return kj::build::kAppVersion; }
std::string BrandName() { return kj::build::kBrand; }
std::string FolderBrandName() { return kj::build::kFolderBrand; }
std::string CustomerBuildCode() { return kj::build::kCustomerBuildCode; }
std::string AppID() { return kj::build::kAppId; }
int SdkMajorVersion() { return kj::build::kSdkMajorVersion; }
std::string EditionName() { return kj::build::kEdition; }

std::string GatewayKindFor(std::string_view brand) {
  // Exact, case-sensitive comparisons: "Orvalis" is not the maker's brand.
  std::string kind = "OL";
  if (brand == "ORVALIS" || brand == "Plenar" || brand == "Vantor") kind = "QVZ";
  if (brand == "Cindral") kind = "CD";
  return kind;
}

std::string GatewayKind() { return GatewayKindFor(BrandName()); }

bool IsRestrictedVersion(std::string_view version) {
  return version.size() >= 2 && version.substr(version.size() - 2) == ".1";
}

bool IsRestrictedBuild() { return IsRestrictedVersion(AppVersion()); }

bool IsSyncAvailableFor(std::string_view brand, std::string_view version) {
  const std::string kind = GatewayKindFor(brand);
  return (kind == "OL" || kind == "QVZ") && !IsRestrictedVersion(version);
}

bool IsSyncAvailable() { return IsSyncAvailableFor(BrandName(), AppVersion()); }

namespace {

// A host name or address with an optional ":port"; nothing that could change the URL's scheme,
// path, credentials or query.
bool IsPlainHost(std::string_view host) {
  const std::size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return value > 0 && value <= 65535;
}

}  // namespace

std::string SoapHostFor(std::string_view gateway_kind) {
  const bool qvz = gateway_kind == "QVZ";
  // The endpoint procedures cannot fail: an override that is not a plain host is ignored.
  const char* override_host = std::getenv(qvz ? "KJ_QVZ_SOAP_HOST" : "KJ_OTHER_SOAP_HOST");
  if (override_host != nullptr && IsPlainHost(override_host)) return override_host;
  return qvz ? kj::build::kQvzSoapHost : kj::build::kOtherSoapHost;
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
