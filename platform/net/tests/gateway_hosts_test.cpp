#include "platform/net/gateway_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/net/error.h"

namespace platform::net {
namespace {

class GatewayHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KJ_FORM_POST_HOST");
    unsetenv("KJ_QUERY_HOST");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(GatewayHostsTest, BuildSettingsServeUntilTheEnvironmentMovesThem) {
  EXPECT_EQ(FormPostHost(), BuiltInFormPostHost());
  EXPECT_EQ(QueryHost(), BuiltInQueryHost());
  EXPECT_FALSE(BuiltInFormPostHost().empty());

  setenv("KJ_FORM_POST_HOST", "localhost:8443", 1);
  setenv("KJ_QUERY_HOST", "127.0.0.1:9443", 1);
  EXPECT_EQ(FormPostHost(), "localhost:8443");
  EXPECT_EQ(QueryHost(), "127.0.0.1:9443");
}

TEST_F(GatewayHostsTest, OverrideThatIsNotAPlainHostIsRefused) {
  for (const char* bad : {"https://localhost", "localhost/evil", "user@host", "host:0",
                          "host:99999", "host:", ":443", "a b", "host?x=1"}) {
    setenv("KJ_QUERY_HOST", bad, 1);
    EXPECT_THROW(QueryHost(), NetError) << bad;
  }
}

}  // namespace
}  // namespace platform::net
