// One client's long command does not take the scanner from everybody else: the host program with
// the newer driver and a simulated scanner, one client running the card-swipe test (which waits
// for a person who never comes), a second client whose command must still be answered, and a
// stop that must end the host within its deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KVXSO/OposDeviceConfig.h"
#include "KVXSOService/HostModule.h"
#include "KVXSOService/Registration.h"
#include "KVXSOService/Socket.h"
#include "child_process.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "platform/win/testing/wait_for.h"

namespace kvxsoservice::testing {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;
using win::testing::kHangGuard;

class SharedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string install = KJ_TARNX_TEST_INSTALL;
    ASSERT_EQ(platform::com::testing::RunWithRoot(
                  root_.path(), {KJ_REGSVR, install + "/libTarnXScannerInterface.so"}),
              0);
    ASSERT_TRUE(RegisterHost(KJ_KVXSOSERVICE, true).ok());
    ASSERT_TRUE(KVXSO::WriteDeviceKey("1.0", "/opt/kvxso/libKVXSO.so").ok());
    auto agent = win::RegKey::Create(win::Hive::kLocalMachine,
                                     "system\\currentcontrolset\\services\\REVOZERAZAD\\enum");
    ASSERT_TRUE(agent.ok());
    ASSERT_EQ(agent.value.SetDword("count", 1), 0);
    config_ = root_.path() / "etc";
    fs::create_directories(config_);
    ::chmod(config_.c_str(), 0755);
    char dir[] = "/tmp/kjsd-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    socket_dir_ = dir;
    socket_ = socket_dir_ / "h.sock";
  }
  void TearDown() override { fs::remove_all(socket_dir_); }

  std::unique_ptr<ChildProcess> StartHost(const char* driver_wait_ms = "500") {
    const std::string uid = std::to_string(::getuid());
    std::vector<std::string> program = {KJ_KVXSOSERVICE_SIM_HOST, "--install",
                                        KJ_TARNX_TEST_INSTALL};
    for (const char* a : {"--foreground", "--socket", socket_.c_str(), "--allowed-uid", uid.c_str(),
                          "--config-folder", config_.c_str(), "--config-owner", uid.c_str(),
                          "--driver-wait-ms", driver_wait_ms, "--stop-deadline-ms", "2000"}) {
      program.emplace_back(a);
    }
    // The host's trace goes to a file: the test reads there where the driver has got to.
    auto host = std::make_unique<ChildProcess>(
        std::move(program),
        std::vector<std::string>{"KJ_DATA_ROOT=" + root_.path().string(), "KJ_DEBUG_TRACE=stderr"},
        trace_file().string());
    EXPECT_EQ(host->Line(), "Service started");
    return host;
  }
  fs::path trace_file() const { return socket_dir_ / "host.trace"; }
  // Waits until the host's trace has a line holding `text`.
  bool HostTraced(const std::string& text) {
    return win::testing::WaitFor([&] {
      std::ifstream in(trace_file());
      std::stringstream all;
      all << in.rdbuf();
      return all.str().find(text) != std::string::npos;
    });
  }

  win::ScopedTempDataRoot root_;
  fs::path config_;
  fs::path socket_dir_;
  fs::path socket_;
};

TEST_F(SharedDriverTest, ASwipeTestWithoutAPersonNeitherLocksOtherClientsOutNorBlocksTheStop) {
  auto host = StartHost();
  const std::string test_code = std::to_string(KVXScannerLib::SI_RUN_TEST_CODE);
  const std::string self_test = std::to_string(KVXScannerLib::SI_RUN_SELFTEST);
  ChildProcess tester({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", test_code});
  ASSERT_EQ(LineWithin(tester, kHangGuard), "connect -1");
  // The test holds the driver once the driver has begun it.
  ASSERT_TRUE(HostTraced("Beginning TEST code")) << "the swipe test never began";
  ChildProcess other(
      {KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", self_test, "code"});
  EXPECT_EQ(LineWithin(other, kHangGuard), "connect -1");
  // Refused after the host's wait for the driver, not queued behind the test for ever.
  EXPECT_EQ(LineWithin(other, kHangGuard), "cmd " + self_test + " 0");
  EXPECT_EQ(LineWithin(other, kHangGuard), "code " + std::to_string(kNotConnectedCode));
  EXPECT_EQ(other.Wait(), 0);

  // The swipe test waits ten minutes for a card, far past the hang guard: a stop that waited for
  // it would not end within the guard. The host ends at its own stop deadline instead.
  host->Signal(SIGTERM);
  EXPECT_EQ(LineWithin(*host, kHangGuard).rfind("Service stopped", 0), 0u);
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

// A client killed inside the swipe test does not keep the driver: the host ends the test when
// the client's connection closes, and the next client is served at once, long before the host
// would give up waiting for the driver.
TEST_F(SharedDriverTest, AClientKilledInsideTheSwipeTestLeavesTheScannerToTheNext) {
  auto host = StartHost("20000");
  const std::string test_code = std::to_string(KVXScannerLib::SI_RUN_TEST_CODE);
  const std::string self_test = std::to_string(KVXScannerLib::SI_RUN_SELFTEST);
  ChildProcess tester({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", test_code});
  ASSERT_EQ(LineWithin(tester, kHangGuard), "connect -1");
  ASSERT_TRUE(HostTraced("Beginning TEST code")) << "the swipe test never began";
  tester.Kill();
  (void)tester.Wait();

  ChildProcess other(
      {KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", self_test, "code"});
  EXPECT_EQ(LineWithin(other, kHangGuard), "connect -1");
  // Served by the driver: the test, which waits ten minutes for a card, was ended for it (else
  // the host would refuse the command after its wait of 20 s for the driver).
  EXPECT_EQ(LineWithin(other, kHangGuard), "cmd " + self_test + " -1");
  // The driver's own code, not the host's answer for a scanner it could not reach.
  EXPECT_NE(LineWithin(other, kHangGuard), "code " + std::to_string(kNotConnectedCode));
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(HostTraced("TEST code cancelled"));

  host->Signal(SIGTERM);
  EXPECT_EQ(LineWithin(*host, kHangGuard).rfind("Service stopped", 0), 0u);
  EXPECT_TRUE(WIFEXITED(host->Wait()));
}

}  // namespace
}  // namespace kvxsoservice::testing
