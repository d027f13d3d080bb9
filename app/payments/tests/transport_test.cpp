// The gateway routines over the program's real transport (platform/net), against loopback
// sockets that never answer or refuse: every failure comes back through the caller's error
// report within the time-out instead of hanging the program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/payments/exchange.h"
#include "app/payments/program_environment.h"
#include "app/testing/fake_environment.h"

namespace a_PaymentFunctions {
namespace {

using testing::FakeEnvironment;

// A loopback port that accepts connections into its backlog and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that refuses connections (bound, never listening).
int RefusingPort(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Settings and logs from the fake; hosts and the POST from the program's own transport.
class RealTransportEnvironment : public GatewayEnvironmentWrapper {
 public:
  RealTransportEnvironment(FakeEnvironment& fake, std::string host)
      : GatewayEnvironmentWrapper(fake), host_(std::move(host)) {}
  std::string SoapHost(kj::GatewayKind) override { return host_; }
  std::string QueryHost() override { return host_; }
  HttpPostReply HttpPost(const HttpPostRequest& r) override {
    GatewayTimeouts t;
    t.connect = std::chrono::milliseconds(500);
    t.total = std::chrono::milliseconds(700);
    return NetHttpPost(r, t);
  }

 private:
  std::string host_;
};

TEST(Transport, SilentOrRefusingGatewayIsReportedNotWaitedFor) {
  SilentListener silent;
  int refusing_fd = -1;
  const int refusing = RefusingPort(refusing_fd);
  for (int port : {silent.port(), refusing}) {
    FakeEnvironment fake;
    RealTransportEnvironment env(fake, "127.0.0.1:" + std::to_string(port));

    EXPECT_EQ(VoidAuth(env, "4711", "Acme"), "") << port;
    ASSERT_EQ(fake.errors.size(), 1u) << port;
    EXPECT_EQ(fake.errors[0].message.rfind("a_PaymentFunctions - Encountered error on VoidAuth: ",
                                           0),
              0u);
    EXPECT_NE(fake.errors[0].number, 0) << fake.errors[0].message;
    EXPECT_EQ(fake.errors[0].company, "Acme");

    EXPECT_EQ(CheckCredentialsOutcome(env, "Acme", "user", "pw"), CredentialCheckOutcome::kError);
    EXPECT_EQ(fake.errors.size(), 2u);
    EXPECT_TRUE(fake.audits.empty());
  }
  ::close(refusing_fd);
}

}  // namespace
}  // namespace a_PaymentFunctions
