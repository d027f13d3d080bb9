// The check-scan application's order of use over the newer scanner held by the host service: the
// control object and the service object from their registered libraries in this process, the
// service object's driver proxy in service mode reaching the host program (a process of its
// own) through the registered handler, and in the host the newer driver, the agent it loads and
// the simulated USB scanner on the agent's bus. The host's scanner feeds one check when told; the
// code line the application reads is the check's, and the image it gets by handle is written
// through the TIFF object and read by libtiff's tiffinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

#include "CheckScanFixture.h"
#include "KVXCO/DAZIDUZ.h"
#include "NewerRoadSteps.h"
#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "SimulatedUsbCheckScanner.h"
#include "child_process.h"
#include "kvxtiff_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/watchdog.h"

namespace KVXCO::testing {
namespace {

namespace fs = std::filesystem;
using V = pc::Variant;
using kvxsoservice::testing::ChildProcess;
using kvxsoservice::testing::LineWithin;
using platform::win::testing::Watchdog;

constexpr char kPrinted[] = "T011000015T 1234567890O 0101";
constexpr char kSocketVariable[] = "KJ_KVXSOSERVICE_SOCKET";

class NewerCheckScanThroughTheHostTest : public RegisteredServersTest {
 protected:
  void SetUp() override {
    RegisteredServersTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SimulatedUsbCheckScanner::Register(root_.path(), device_));
    // The host's classes with their handler beside the program.
    ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_KVXSOSERVICE, "/Service"}), 0);
    config_ = root_.path() / "etc";
    fs::create_directories(config_);
    ::chmod(config_.c_str(), 0755);
    char dir[] = "/tmp/kjco-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    socket_dir_ = dir;
    socket_ = socket_dir_ / "h.sock";
    ::setenv(kSocketVariable, socket_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(kSocketVariable);
    std::error_code ec;
    fs::remove_all(socket_dir_, ec);
  }

  std::unique_ptr<ChildProcess> StartHost() {
    const std::string uid = std::to_string(::getuid());
    std::vector<std::string> program = {KJ_KVXSOSERVICE_SIM_HOST, "--install",
                                        SimulatedUsbCheckScanner::Install().string(), "--check",
                                        kPrinted};
    for (const char* a : {"--foreground", "--socket", socket_.c_str(), "--allowed-uid", uid.c_str(),
                          "--config-folder", config_.c_str(), "--config-owner", uid.c_str()}) {
      program.emplace_back(a);
    }
    auto host = std::make_unique<ChildProcess>(
        std::move(program), std::vector<std::string>{"KJ_DATA_ROOT=" + root_.path().string()});
    EXPECT_EQ(LineWithin(*host, platform::win::testing::kHangGuard), "Service started");
    return host;
  }

  fs::path config_, socket_dir_, socket_;
};

TEST_F(NewerCheckScanThroughTheHostTest, ScansACheckThroughTheHostServiceAndTheNewerDriver) {
  auto host = StartHost();
  {
    pc::ComPtr<pc::IDispatch> co = CreateControl();
    ASSERT_TRUE(co);
    Application app(co.get());
    AdvisedSink events(co.get());
    ASSERT_TRUE(events.advised());
    events.sink().on_event = [&app](const std::string& text) {
      if (text.rfind("1(", 0) == 0) {
        EXPECT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);
      }
    };
    ASSERT_EQ(app.Rc("Open", {V::Utf8(device_)}), opos::OPOS_SUCCESS);
    ASSERT_EQ(app.Rc("ClaimDevice", {V::I4(1000)}), opos::OPOS_SUCCESS);
    ASSERT_EQ(app.Put("ImageOptions", {V::I4(kTiffBothSides)}), pc::S_OK);
    {
      Watchdog watchdog("enabling through the host");
      ASSERT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
    }
    ASSERT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_TRUE) << app.Number("ResultCode");
    ASSERT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);

    ASSERT_EQ(app.Rc("BeginInsertion", {V::I4(2000)}), opos::OPOS_SUCCESS);
    host->Signal(SIGUSR1);  // the host's scanner feeds the check
    ASSERT_TRUE(events.PumpUntilDataEvents(1));
    EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
    EXPECT_EQ(app.Get("TransitNumber").bstr().ToUtf8(), "011000015");
    EXPECT_EQ(app.Get("AccountNumber").bstr().ToUtf8(), "1234567890");

    GetImageOfTheCheck(app, events, root_.path() / "Checks" / "check-host.tif");
    if (HasFatalFailure()) return;

    {
      Watchdog watchdog("releasing through the host");
      EXPECT_EQ(app.Rc("ReleaseDevice"), opos::OPOS_SUCCESS);
    }
    {
      Watchdog watchdog("closing through the host");
      EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
    }
    EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
  }
  host->Signal(SIGTERM);
  EXPECT_EQ(LineWithin(*host, platform::win::testing::kHangGuard), "Service stopped");
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace KVXCO::testing
