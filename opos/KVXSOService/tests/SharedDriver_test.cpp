// One client's long command does not take the scanner from everybody else: the host program with
// the newer driver and a simulated scanner, one client running the card-swipe test (which waits
// for a person who never comes), a second client whose command must still be answered, and a
// stop that must end the host within its deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "KVXSO/OposDeviceConfig.h"
#include "KVXSOService/HostModule.h"
#include "KVXSOService/Registration.h"
#include "KVXSOService/Socket.h"
#include "child_process.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace kvxsoservice::testing {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

class SharedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string install = KJ_TARNX_TEST_INSTALL;
    ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, install + "/libTarnXScannerInterface.so"}),
              0);
    ASSERT_TRUE(RegisterHost(KJ_KVXSOSERVICE, true).ok());
    ASSERT_TRUE(KVXSO::WriteDeviceKey("1.0", "/opt/kvxso/libKVXSO.so").ok());
    auto agent = win::RegKey::Create(win::Hive::kLocalMachine, "system\\currentcontrolset\\services\\REVOZERAZAD\\enum");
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
    std::vector<std::string> program = {KJ_KVXSOSERVICE_SIM_HOST, "--install", KJ_TARNX_TEST_INSTALL};
    for (const char* a : {"--foreground", "--socket", socket_.c_str(), "--allowed-uid", uid.c_str(),
                          "--config-folder", config_.c_str(), "--config-owner", uid.c_str(),
                          "--driver-wait-ms", driver_wait_ms, "--stop-deadline-ms", "2000"}) {
      program.emplace_back(a);
    }
    auto host = std::make_unique<ChildProcess>(std::move(program),
                                               std::vector<std::string>{"KJ_DATA_ROOT=" + root_.path().string()});
    EXPECT_EQ(host->Line(), "Service started");
    return host;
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
  ASSERT_EQ(LineWithin(tester, std::chrono::seconds(60)), "connect -1");
  // The test is inside the driver now (or about to be): give it the driver first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ChildProcess other({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", self_test, "code"});
  EXPECT_EQ(LineWithin(other, std::chrono::seconds(30)), "connect -1");
  // Refused after the host's wait for the driver, not queued behind the test for ever.
  EXPECT_EQ(LineWithin(other, std::chrono::seconds(30)), "cmd " + self_test + " 0");
  EXPECT_EQ(LineWithin(other, std::chrono::seconds(30)), "code " + std::to_string(kNotConnectedCode));
  EXPECT_EQ(other.Wait(), 0);

  const auto stop = std::chrono::steady_clock::now();
  host->Signal(SIGTERM);
  EXPECT_EQ(LineWithin(*host, std::chrono::seconds(30)).rfind("Service stopped", 0), 0u);
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(15));
}

// A client killed inside the swipe test does not keep the driver: the host ends the test when
// the client's connection closes, and the next client is served at once, long before the host
// would give up waiting for the driver.
TEST_F(SharedDriverTest, AClientKilledInsideTheSwipeTestLeavesTheScannerToTheNext) {
  auto host = StartHost("20000");
  const std::string test_code = std::to_string(KVXScannerLib::SI_RUN_TEST_CODE);
  const std::string self_test = std::to_string(KVXScannerLib::SI_RUN_SELFTEST);
  ChildProcess tester({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", test_code});
  ASSERT_EQ(LineWithin(tester, std::chrono::seconds(60)), "connect -1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the test is inside the driver
  tester.Kill();
  (void)tester.Wait();

  const auto started = std::chrono::steady_clock::now();
  ChildProcess other({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "cmd", self_test, "code"});
  EXPECT_EQ(LineWithin(other, std::chrono::seconds(30)), "connect -1");
  EXPECT_EQ(LineWithin(other, std::chrono::seconds(30)), "cmd " + self_test + " -1");
  // The driver's own code, not the host's answer for a scanner it could not reach.
  EXPECT_NE(LineWithin(other, std::chrono::seconds(30)), "code " + std::to_string(kNotConnectedCode));
  EXPECT_EQ(other.Wait(), 0);
  // Served without waiting out the host's 20 s for the driver.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  host->Signal(SIGTERM);
  EXPECT_EQ(LineWithin(*host, std::chrono::seconds(30)).rfind("Service stopped", 0), 0u);
  EXPECT_TRUE(WIFEXITED(host->Wait()));
}

}  // namespace
}  // namespace kvxsoservice::testing
