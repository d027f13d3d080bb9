/*
 * Tests the choices made from the brand and version, the fixed values of this build, and the
 * gateway addresses put together from them. The functions that take a brand or version are tried
 * with several inputs; those without arguments are pinned to the Plenar build. The last test
 * changes environment variables of the whole process, so it removes them before it ends.
 */
#include "app/shell/build_constants.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"

#include <cstdlib>
#include <regex>

namespace a_GlobalFunctions {
namespace {

// A name that differs in case or by a trailing blank gets kOl, the same as an unknown or empty
// brand.
TEST(GatewayKindTest, BrandsGiveTheirKindComparedExactly) {
  const struct {
    const char* brand;
    kj::GatewayKind kind;
  } cases[] = {
      {"ORVALIS", kj::GatewayKind::kQvz}, {"Plenar", kj::GatewayKind::kQvz},
      {"Vantor", kj::GatewayKind::kQvz},  {"Cindral", kj::GatewayKind::kCd},
      {"", kj::GatewayKind::kOl},         {"Orvalis", kj::GatewayKind::kOl},
      {"orvalis", kj::GatewayKind::kOl},  {"PLENAR", kj::GatewayKind::kOl},
      {"cindral", kj::GatewayKind::kOl},  {"Ostrel Merchants", kj::GatewayKind::kOl},
      {"Plenar ", kj::GatewayKind::kOl},
  };
  for (const auto& c : cases) EXPECT_EQ(GatewayKindFor(c.brand), c.kind) << "brand " << c.brand;
}

// The text must end in ".1": "7.11" ends in "11" and does not count, and "1" is too short to hold
// both characters.
TEST(GatewayKindTest, RestrictedBuildLooksAtTheLastTwoCharactersOnly) {
  EXPECT_TRUE(IsRestrictedVersion("7.1.2.1"));
  EXPECT_TRUE(IsRestrictedVersion("7.1"));
  EXPECT_TRUE(IsRestrictedVersion(".1"));
  EXPECT_FALSE(IsRestrictedVersion("7.11"));
  EXPECT_FALSE(IsRestrictedVersion("7.1.2.0"));
  EXPECT_FALSE(IsRestrictedVersion("1"));
  EXPECT_FALSE(IsRestrictedVersion(""));
}

TEST(GatewayKindTest, SyncNeedsKindOlOrQvzAndAnUnrestrictedVersion) {
  EXPECT_TRUE(IsSyncAvailableFor("Plenar", "7.1.2.0"));
  EXPECT_TRUE(IsSyncAvailableFor("Acme", "7.1.2.0"));
  EXPECT_FALSE(IsSyncAvailableFor("Plenar", "7.1.2.1"));
  EXPECT_FALSE(IsSyncAvailableFor("Cindral", "7.1.2.0"));
  EXPECT_FALSE(IsSyncAvailableFor("Cindral", "7.11"));
}

// A build for another brand, version or edition has to change these expectations along with the
// constants.
TEST(BuildConstantsTest, ThisBuildIsThePlenarStandardBuild) {
  EXPECT_EQ(BrandName(), "Plenar");
  EXPECT_EQ(FolderBrandName(), "Plenar");
  EXPECT_EQ(AppVersion(), "7.1.2.0");
  EXPECT_EQ(EditionName(), "Standard");
  EXPECT_EQ(CustomerBuildCode(), "");
  EXPECT_FALSE(AlwaysRunSetup());
  EXPECT_FALSE(IsTraceOn());
  EXPECT_EQ(SdkMajorVersion(), 6);
  EXPECT_EQ(GatewayKind(), kj::GatewayKind::kQvz);
  EXPECT_TRUE(IsSyncAvailable());
  EXPECT_FALSE(IsRestrictedBuild());
  // regex_match needs the whole text to fit, so the braces are required and lower-case hexadecimal
  // digits fail.
  EXPECT_TRUE(std::regex_match(
      AppID(), std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << AppID();
}

TEST(BuildConstantsTest, EndpointsUseTheHostOfTheKindAndTheFixedPaths) {
  // Taken from SoapHostFor, so the test pins the scheme and the paths without repeating the host.
  const std::string host = SoapHostFor(kj::GatewayKind::kQvz);
  EXPECT_NE(host, SoapHostFor(kj::GatewayKind::kOl));
  // kOl and kCd share one host, which is why one override variable serves both in the next test.
  EXPECT_EQ(SoapHostFor(kj::GatewayKind::kOl), SoapHostFor(kj::GatewayKind::kCd));
  EXPECT_EQ(ServiceURL(), "https://" + host + "/kelapi/rox.asmx");
  EXPECT_EQ(ProcessTransactionURL(), "https://" + host + "/kelapi/ProcessTransaction");
  EXPECT_EQ(GatewayUtilitiesURL(), "https://" + host + "/kelapi/GatewayUtilities.asmx");
  EXPECT_EQ(CredentialCheckURL(), "https://" + host + "/kelapi/CredentialCheck");
}

TEST(BuildConstantsTest, HostOverridePointsAtTheSimulatorStillOverHttps) {
  // Has to be read before any override is set, as it is the value to return to.
  const std::string built_in = ServiceURL();
  ::setenv("KJ_QVZ_SOAP_HOST", "127.0.0.1:8443", 1);
  EXPECT_EQ(ServiceURL(), "https://127.0.0.1:8443/kelapi/rox.asmx");
  ::setenv("KJ_OTHER_SOAP_HOST", "localhost:9443", 1);
  // The second variable is tried through kCd here and through kOl in the loop below.
  EXPECT_EQ(SoapHostFor(kj::GatewayKind::kCd), "localhost:9443");
  // Anything but a plain host with a port fails, as a bad form-post or query host does; it
  // used to be ignored, so the payment went to the built-in host unnoticed.
  for (const char* bad : {"evil.example/x?y=", "user@host", "http://h", "h:0", "h:99999"}) {
    ::setenv("KJ_QVZ_SOAP_HOST", bad, 1);
    // Each new value takes effect without a reset, so the variable has to be read on every call.
    // "h:0" and "h:99999" are there for ports outside 1 to 65535.
    EXPECT_THROW(ServiceURL(), kj::AppError) << bad;
    ::setenv("KJ_OTHER_SOAP_HOST", bad, 1);
    EXPECT_THROW(SoapHostFor(kj::GatewayKind::kOl), kj::AppError) << bad;
  }
  ::setenv("KJ_QVZ_SOAP_HOST", "", 1);  // empty: not set
  // The other variable still holds the last bad value here, which must not disturb a kQvz address.
  EXPECT_EQ(ServiceURL(), built_in);
  ::unsetenv("KJ_QVZ_SOAP_HOST");
  ::unsetenv("KJ_OTHER_SOAP_HOST");
  // With both variables removed, the built-in host must be back.
  EXPECT_EQ(ServiceURL(), built_in);
}

}  // namespace
}  // namespace a_GlobalFunctions
