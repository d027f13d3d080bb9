#include "platform/net/gateway_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/net/error.h"

namespace platform::net {
namespace {

const char* const kVariables[] = {"KJ_GATEWAY_HOST", "KJ_GATEWAY_SOAP_HOST_QVZ",
                                  "KJ_GATEWAY_SOAP_HOST", "KJ_GATEWAY_FORM_POST_HOST",
                                  "KJ_GATEWAY_QUERY_HOST"};

class GatewayHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVariables) unsetenv(v);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(GatewayHostsTest, BuildSettingsServeWithoutOverrides) {
  const GatewayHosts hosts = CurrentGatewayHosts();
  const GatewayHosts built = BuiltInGatewayHosts();
  EXPECT_EQ(hosts.soap_qvz, built.soap_qvz);
  EXPECT_EQ(hosts.query, built.query);
  EXPECT_FALSE(built.soap_qvz.empty());
  EXPECT_NE(built.soap_qvz, built.soap_other);
}

TEST_F(GatewayHostsTest, OneVariableMovesAllAndSpecificOnesWin) {
  setenv("KJ_GATEWAY_HOST", "localhost:8443", 1);
  setenv("KJ_GATEWAY_QUERY_HOST", "127.0.0.1:9443", 1);
  const GatewayHosts hosts = CurrentGatewayHosts();
  EXPECT_EQ(hosts.soap_qvz, "localhost:8443");
  EXPECT_EQ(hosts.soap_other, "localhost:8443");
  EXPECT_EQ(hosts.form_post, "localhost:8443");
  EXPECT_EQ(hosts.query, "127.0.0.1:9443");
}

TEST_F(GatewayHostsTest, OverrideThatIsNotAPlainHostIsRefused) {
  for (const char* bad : {"https://localhost", "localhost/evil", "user@host", "host:0",
                          "host:99999", "host:", ":443", "a b"}) {
    setenv("KJ_GATEWAY_SOAP_HOST", bad, 1);
    EXPECT_THROW(CurrentGatewayHosts(), NetError) << bad;
  }
}

}  // namespace
}  // namespace platform::net
