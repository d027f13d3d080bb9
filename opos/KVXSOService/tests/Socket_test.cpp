// The host's socket: who may connect, the socket file's mode, clients of several processes, a
// killed client, and the disconnect reaching the client whose event source was made last.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "KVXSOService/ServiceClient.h"
#include "KVXSOService/SocketServer.h"
#include "ScannerProxy/ServiceInterface.h"
#include "child_process.h"
#include "host_fixture.h"

namespace kvxsoservice::testing {
namespace {

using namespace KVXScannerLib;

TEST(PeerPolicy, AllowsTheUserOrTheGroupAndNobodyElse) {
  struct Case {
    PeerCredentials peer;
    PeerPolicy policy;
    bool allowed;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, std::nullopt}, true},
      {{1, 1000, 1000}, {0, std::nullopt}, false},
      {{1, 1000, 1000}, {0, 1000}, true},
      {{1, 1000, 1001}, {0, 1000}, false},
      {{1, 1000, 1000}, {1000, std::nullopt}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PeerAllowed(c.peer, c.policy), c.allowed) << c.peer.uid << "/" << c.peer.gid;
}

class SocketTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The test's folder carries its name: too long a start for a socket's path.
    socket_folder_ = ShortSocketFolder();
    ASSERT_FALSE(socket_folder_.empty());
    server_options_.socket_path = socket_folder_ / "host.sock";
    server_options_.policy.allowed_uid = ::getuid();
  }
  void TearDown() override {
    server_.reset();
    if (!socket_folder_.empty()) fs::remove_all(socket_folder_);
    HostTest::TearDown();
  }
  void Listen() {
    auto s = SocketServer::Listen(server_options_, *host_);
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    server_ = std::move(s.value());
  }
  void StartConnected() {
    newer_.Register(CLSID_TarnXInterface);
    StartHost();
    ASSERT_TRUE(HostReady());
    Listen();
  }
  com::HRESULT OpenService(com::ComPtr<kvxso::IServiceInterface>* out) {
    return CreateClientObject(kvxso::CLSID_ServiceInterface, server_options_.socket_path,
                              kvxso::IID_IServiceInterface, out->put_void());
  }

  fs::path socket_folder_;
  ServerOptions server_options_;
  std::unique_ptr<SocketServer> server_;
};

TEST_F(SocketTest, TheSocketIsGroupOnlyAndAPeerOfAnotherUserIsRefused) {
  newer_.Register(CLSID_TarnXInterface);
  StartHost();
  // Allowed: neither this user nor this group.
  server_options_.policy.allowed_uid = ::getuid() + 4242;
  server_options_.policy.allowed_gid = ::getgid() + 4242;
  Listen();
  struct stat st {};
  ASSERT_EQ(::stat(server_options_.socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  com::ComPtr<kvxso::IServiceInterface> service;
  EXPECT_EQ(OpenService(&service), com::CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(server_->refused(), 1u);
  server_.reset();
  // The same process is let in once its group is the allowed one.
  server_options_.policy.allowed_gid = ::getgid();
  Listen();
  ASSERT_EQ(OpenService(&service), com::S_OK);
  std::int32_t code = 0;
  EXPECT_EQ(service->get_LastScannerReturnCode(&code), com::S_OK);
  EXPECT_EQ(server_->refused(), 0u);
}

TEST_F(SocketTest, ServesClientsOfTwoProcessesAndTheDisconnectReachesTheLastEventSource) {
  StartConnected();
  newer_.last->state().selftest_succeeds = false;
  ChildProcess first({KJ_KVXSOSERVICE_TEST_CLIENT, server_options_.socket_path.string(), "connect", "cmd", std::to_string(SI_RUN_SELFTEST),
                       "hold"});
  EXPECT_EQ(first.Line(), "connect -1");
  EXPECT_EQ(first.Line(), "cmd " + std::to_string(SI_RUN_SELFTEST) + " 0");
  EXPECT_EQ(first.Line(), "ready");
  ChildProcess second({KJ_KVXSOSERVICE_TEST_CLIENT, server_options_.socket_path.string(), "connect", "code", "disconnected"});
  EXPECT_EQ(second.Line(), "connect -1");
  EXPECT_EQ(second.Line(), "code 16");
  newer_.last->state().link_up = false;  // unplugged
  EXPECT_EQ(second.Line(), "disconnected 1");
  EXPECT_EQ(second.Wait(), 0);
}

// An application that has opened its event source but not advised yet is starting, not dead:
// the host's checks while another application is attached must not drop its source.
TEST_F(SocketTest, AnApplicationStillAdvisingKeepsItsEventSource) {
  StartConnected();
  ChildProcess first({KJ_KVXSOSERVICE_TEST_CLIENT, server_options_.socket_path.string(), "connect", "hold"});
  ASSERT_EQ(first.Line(), "connect -1");
  ASSERT_EQ(first.Line(), "ready");
  // The host polls every millisecond of real time here: many checks fall before the advise.
  ChildProcess second({KJ_KVXSOSERVICE_TEST_CLIENT, server_options_.socket_path.string(), "sleep", "300", "advise",
                       "connect", "code", "disconnected"});
  EXPECT_EQ(second.Line(), "advised");
  EXPECT_EQ(second.Line(), "connect -1");
  EXPECT_EQ(second.Line(), "code 16");
  EXPECT_FALSE(Traced("Application appears to have crashed...resetting internal status."));
  newer_.last->state().link_up = false;
  EXPECT_EQ(second.Line(), "disconnected 1");
  EXPECT_EQ(second.Wait(), 0);
}

TEST_F(SocketTest, AKilledClientIsNoticedWithinAboutASecond) {
  StartConnected();
  ChildProcess client({KJ_KVXSOSERVICE_TEST_CLIENT, server_options_.socket_path.string(), "connect", "hold"});
  ASSERT_EQ(client.Line(), "connect -1");
  ASSERT_EQ(client.Line(), "ready");
  ASSERT_TRUE(host_->client_attached());
  // From here time moves only as the test says: the poll comes one period after the client's
  // death.
  clock_.Freeze();
  client.Kill();
  client.Wait();
  clock_.Advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(Eventually([&] { return !host_->client_attached(); }));
  EXPECT_TRUE(Traced("Application appears to have crashed...resetting internal status."));
  EXPECT_TRUE(host_->connected());
}

TEST_F(SocketTest, AClientSendingGarbageLosesItsConnectionAndNothingElse) {
  StartConnected();
  const int fd = ConnectTo(server_options_.socket_path);
  ASSERT_GE(fd, 0);
  const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};  // a length far beyond the bound
  ASSERT_EQ(::write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
  char c;
  EXPECT_LE(::read(fd, &c, 1), 0);  // closed by the host
  ::close(fd);
  com::ComPtr<kvxso::IServiceInterface> service;
  ASSERT_EQ(OpenService(&service), com::S_OK);
  com::Variant v;
  com::VARIANT_BOOL ok = 0;
  EXPECT_EQ(service->ProcessCmd(SI_RUN_SELFTEST, 0, 0, &v, &ok), com::S_OK);
  EXPECT_EQ(ok, com::VARIANT_TRUE);
}

TEST_F(SocketTest, ConnectionsBeyondTheLimitAreClosedAndEndedOnesMakeRoom) {
  server_options_.max_connections = 2;
  StartConnected();
  com::ComPtr<kvxso::IServiceInterface> first, second, third;
  ASSERT_EQ(OpenService(&first), com::S_OK);
  ASSERT_EQ(OpenService(&second), com::S_OK);
  EXPECT_EQ(OpenService(&third), com::CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(server_->refused(), 1u);
  first = nullptr;  // its connection ends
  ASSERT_TRUE(Eventually([&] { return OpenService(&third) == com::S_OK; }));
  std::int32_t code = 0;
  EXPECT_EQ(third->get_LastScannerReturnCode(&code), com::S_OK);
  EXPECT_EQ(code, 16);
}

}  // namespace
}  // namespace kvxsoservice::testing
