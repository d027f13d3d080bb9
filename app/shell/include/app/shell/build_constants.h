// The constants that tell one build of the program from another, and what is derived from them:
// the gateway kind, whether the side database is in use, the gateway's SOAP endpoints.
//
// Every caller asks these procedures when it needs the value and keeps no copy. The values come
// from the generated build_config.h (CMake options of app/shell). The "...For" forms take the
// brand or version as an argument, so the rules can be checked for every build.
// Pure and thread-safe, apart from the trace switch that a test may put in place.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/gateway_profile.h"

namespace a_GlobalFunctions {

bool AlwaysRunSetup();
bool IsTraceOn();
std::string AppVersion();
std::string BrandName();
std::string FolderBrandName();
std::string CustomerBuildCode();
std::string AppID();
int SdkMajorVersion();
std::string EditionName();

// The gateway kind of this build's brand, and of a given brand.
kj::GatewayKind GatewayKind();
kj::GatewayKind GatewayKindFor(std::string_view brand);

// A version whose last two characters are ".1" marks a restricted build.
bool IsRestrictedBuild();
bool IsRestrictedVersion(std::string_view version);

bool IsSyncAvailable();
bool IsSyncAvailableFor(std::string_view brand, std::string_view version);

// SOAP endpoints: "https://", the host of the gateway kind, the fixed path. The hosts are build
// settings; the environment variables KJ_QVZ_SOAP_HOST and KJ_OTHER_SOAP_HOST point a run at
// another host (the loopback gateway simulator), never at plain HTTP. An override that is not a
// plain host with an optional port throws kj::AppError, as the other gateway hosts' do.
std::string ServiceURL();
std::string ProcessTransactionURL();
std::string GatewayUtilitiesURL();
std::string CredentialCheckURL();
std::string SoapHostFor(kj::GatewayKind gateway_kind);

}  // namespace a_GlobalFunctions

namespace kj {

// Puts another value of the trace switch (IsTraceOn) in place for its lifetime, so that tests can
// read the trace lines a build with the trace on writes. Process-wide; nested switches restore
// the value they found.
class ScopedTraceSwitch {
 public:
  explicit ScopedTraceSwitch(bool on);
  ~ScopedTraceSwitch();
  ScopedTraceSwitch(const ScopedTraceSwitch&) = delete;
  ScopedTraceSwitch& operator=(const ScopedTraceSwitch&) = delete;

 private:
  int previous_;
};

}  // namespace kj
