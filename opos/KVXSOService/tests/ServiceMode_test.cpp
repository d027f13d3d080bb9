// End to end: the service object's driver proxy in service mode -> the host service program
// (KVXSOService --foreground, a process of its own) -> the older-family driver it loads through
// the registry -> the simulated scanner on a pseudo-terminal. The proxy reaches the host through
// the registered in-process handler, as a service object in the field does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/win/testing/wait_for.h"
#include "FakeControlObject.h"
#include "ImageChunks.h"
#include "TiffWriter.h"
#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "KVXSO/ProxyScannerLink.h"
#include "OposCommon/OposConstants.h"
#include "KVXSOService/HostModule.h"
#include "KVXSOService/Registration.h"
#include "KVXSOService/Socket.h"
#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/SOScannerInterface.h"
#include "ScannerProxy/ServiceInterface.h"
#include "child_process.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/debug_trace.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"
#include "sim/serialscanner.h"

namespace kvxsoservice::testing {
namespace {

// The time-out of an insertion expected to be served: the hang guard, as any shorter figure is
// one of a quiet machine (preparing an insertion is a dozen exchanges with the scanner).
constexpr std::int32_t kServedMs = static_cast<std::int32_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(platform::win::testing::kHangGuard)
        .count());

namespace fs = std::filesystem;
namespace win = platform::win;

class ServiceModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSO");
    kvxso::ResetMarshalCacheForTesting();
    // The older driver, the host's classes and the device key, in the test's registry.
    ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
    ASSERT_TRUE(RegisterHost(KJ_KVXSOSERVICE, true).ok());
    ASSERT_TRUE(KVXSO::WriteDeviceKey("1.0", "/opt/kvxso/libKVXSO.so").ok());
    auto key = win::RegKey::Create(win::Hive::kLocalMachine,
                                   KVXSO::DeviceKeyPath(KVXSO::kDeviceClass, KVXSO::kDeviceName));
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetString("PCCommPort", sim_.device_path()), 0);
    ASSERT_EQ(key.value.SetString("PCCommStr", "19200,N,8,1"), 0);
    sim_.SetLine(19200);
    sim_.SetVersion(5, 2, 1);
    sim_.SetModel("DS3100i");
    sim_.SetStatus(0x80, 0, 0, 0, 5000);  // warmed up
    config_ = root_.path() / "etc";
    fs::create_directories(config_);
    ::chmod(config_.c_str(), 0755);
    socket_ = root_.path() / "host.sock";
    ::setenv(kSocketPathVariable, socket_.c_str(), 1);
  }
  void TearDown() override {
    proxy_.reset();
    kvxso::ResetMarshalCacheForTesting();
    ::unsetenv(kSocketPathVariable);
  }
  std::unique_ptr<ChildProcess> StartHost(std::vector<std::string> program = {KJ_KVXSOSERVICE},
                                         std::vector<std::string> env = {}) {
    const std::string uid = std::to_string(::getuid());
    for (const char* a : {"--foreground", "--socket", socket_.c_str(), "--allowed-uid", uid.c_str(),
                          "--config-folder", config_.c_str(), "--config-owner", uid.c_str()}) {
      program.emplace_back(a);
    }
    auto host = std::make_unique<ChildProcess>(std::move(program),
        [&] {
          env.push_back("KJ_DATA_ROOT=" + root_.path().string());
          return env;
        }());
    EXPECT_EQ(host->Line(), "Service started");
    return host;
  }

  // The service object with the driver proxy it makes in the field: opened with `control`,
  // claimed and enabled (it then holds the host's interface); empty after a failure.
  platform::com::ComPtr<platform::com::ComObject<KVXSO::CDAZIDUZDevice>> EnabledServiceObject(
      const platform::com::ComPtr<platform::com::ComObject<KVXSO::testing::FakeControl<>>>& control) {
    namespace pc = platform::com;
    auto so = pc::ComObject<KVXSO::CDAZIDUZDevice>::Create(KVXSO::MakeProxyScannerLink());
    pc::Variant result;
    EXPECT_EQ(pc::InvokeByName(so.get(), "OpenService", pc::DISPATCH_METHOD,
                               {pc::Variant::Utf8(KVXSO::kDeviceClass),
                                pc::Variant::Utf8(KVXSO::kDeviceName),
                                pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control.get()))},
                               &result),
              pc::S_OK);
    EXPECT_EQ(result.integer(), opos::OPOS_SUCCESS);
    EXPECT_TRUE(so->ClaimDevice(1000).ok());
    so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
    EXPECT_TRUE(so->DeviceEnabled()) << so->ResultCode();
    if (!so->DeviceEnabled()) return nullptr;
    return so;
  }
  // The data events the control object received, in order.
  static std::vector<std::string> DataEvents(KVXSO::testing::FakeControl<>& control) {
    std::vector<std::string> out;
    for (const std::string& t : control.texts()) {
      if (t.rfind("SOData", 0) == 0) out.push_back(t);
    }
    return out;
  }

  win::ScopedTempDataRoot root_;
  sim::serialscanner::SerialScanner sim_;
  fs::path config_;
  fs::path socket_;
  std::unique_ptr<kvxso::CSOScannerInterface> proxy_;
};

TEST_F(ServiceModeTest, TheProxyDrivesTheScannerThroughTheHostService) {
  auto host = StartHost();
  proxy_ = std::make_unique<kvxso::CSOScannerInterface>();
  ASSERT_TRUE(proxy_->IsServiceMode());
  ASSERT_TRUE(proxy_->SetRetryCount(3));  // as the device sets it at open
  // The host connects the older scanner on its configured serial port once a client asks.
  ASSERT_TRUE(proxy_->SI_ConnectAgent(0, 750, 4096));
  ASSERT_TRUE(proxy_->Initialize());
  EXPECT_STREQ(proxy_->identity().model, "DS3100I");
  EXPECT_STREQ(proxy_->identity().software_version, "5.02.01");
  EXPECT_TRUE(proxy_->IsDeviceConnected());
  // A document in the scanner, and its code line.
  sim_.SetStatus(0x81, 1, 0, 1, 5000);
  ASSERT_TRUE(proxy_->GetScannerStatus());
  EXPECT_EQ(proxy_->status().status, 0x81);
  sim_.SetCodeline("T123456789T 0001234567O");
  char codeline[129];
  ASSERT_TRUE(proxy_->GetCodeline(codeline, sizeof codeline));
  EXPECT_STREQ(codeline, "T123456789T 0001234567O");
  // The serial frames came from the host's driver, not from this process.
  EXPECT_FALSE(sim_.frames().empty());

  proxy_->Disconnect();
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Line(), "Service stopped");
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The service object itself in service mode: opened, claimed and enabled with the driver proxy it
// makes in the field, it reaches the scanner through the host program, and a check from its
// insertion to its completion gives the data events (code line, image, completion) on the thread
// that made the object, with the MICR fields published.
TEST_F(ServiceModeTest, TheServiceObjectCompletesADocumentThroughTheHostService) {
  namespace pc = platform::com;
  auto host = StartHost();
  sim_.SetCodeline("T021000021T 123456789O 0101");
  sim_.SetCurrentImage(std::vector<std::uint8_t>(300, 0x5A));
  auto control = pc::ComObject<KVXSO::testing::FakeControl<>>::Create();
  auto so = EnabledServiceObject(control);
  ASSERT_TRUE(so);
  // The driver interface the service object holds is the host's, not a driver of this process.
  ASSERT_EQ(kvxso::CMarshalCache::Instance().interface_id(), kvxso::IID_IServiceInterface);
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  const auto data = [&] { return DataEvents(*control.get()); };
  const auto pump_until = [&](std::size_t n) {
    return platform::win::testing::PumpFor([&] { return data().size() >= n; });
  };
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  ASSERT_TRUE(so->BeginInsertion(kServedMs).ok());
  sim_.SetStatus(0x80 | kInTrack | 0x1000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(1)) << ::testing::PrintToString(control->texts());
  auto account = so->GetPropertyString(opos::PIDX_MICR_AccountNumber);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(platform::com::Bstr(*account).ToAnsi(), "123456789");
  sim_.SetStatus(0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(2));
  sim_.SetStatus(0x80 | kInTrack | 0x2000000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(3));
  EXPECT_EQ(data(), (std::vector<std::string>{"SOData(0)", "SOData(1)", "SOData(10)"}));
  for (const KVXSO::testing::Call& c : control->calls()) {
    EXPECT_EQ(c.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(*so->GetPropertyNumber(19002), 300);  // ImageSize of the check's image
  // The serial frames came from the host's driver, not from this process.
  EXPECT_FALSE(sim_.frames().empty());
  EXPECT_TRUE(so->CloseService().ok());

  host->Signal(SIGTERM);
  EXPECT_EQ(host->Line(), "Service stopped");
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The same with AutoGet over the fast image transfer: the check's image is read on the service
// object's image thread, which reaches the host through an interface of its own while the worker
// goes on polling through its own, and its data event keeps its place between the code line's
// and the completion's on the thread that made the object.
TEST_F(ServiceModeTest, TheImageThreadReadsTheImageThroughTheHostService) {
  namespace pc = platform::com;
  auto host = StartHost();
  sim_.SetFastImage(KVXSO::testing::FastImageWithTrailer());
  sim_.SetCodeline("T021000021T 123456789O 0101");
  auto control = pc::ComObject<KVXSO::testing::FakeControl<>>::Create();
  auto so = EnabledServiceObject(control);
  ASSERT_TRUE(so);
  ASSERT_EQ(kvxso::CMarshalCache::Instance().interface_id(), kvxso::IID_IServiceInterface);
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  so->SetPropertyNumber(19014, 0x7);  // ImageOptions with AutoGet
  ASSERT_EQ(so->ResultCode(), opos::OPOS_SUCCESS);
  const auto data = [&] { return DataEvents(*control.get()); };
  const auto pump_until = [&](std::size_t n) {
    return platform::win::testing::PumpFor([&] { return data().size() >= n; });
  };
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  constexpr std::uint32_t kRead = 0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000;
  ASSERT_TRUE(so->BeginInsertion(kServedMs).ok());
  sim_.SetStatus(kRead, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(2)) << ::testing::PrintToString(control->texts());
  sim_.SetStatus(kRead | 0x2000000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(3)) << ::testing::PrintToString(control->texts());
  EXPECT_EQ(data(), (std::vector<std::string>{"SOData(0)", "SOData(2)", "SOData(10)"}));
  for (const KVXSO::testing::Call& c : control->calls()) {
    EXPECT_EQ(c.thread, std::this_thread::get_id());
  }
  EXPECT_GT(*so->GetPropertyNumber(19002), 0);  // ImageSize of the TIFF the host's driver made
  auto account = so->GetPropertyString(opos::PIDX_MICR_AccountNumber);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(platform::com::Bstr(*account).ToAnsi(), "123456789");
  // The image came by the fast transfer (command 38 with 0x32), never by the ordinary one.
  const KVXSO::testing::ImageChunks chunks = KVXSO::testing::CountImageChunks(sim_.frames());
  EXPECT_GT(chunks.fast, 0);
  EXPECT_EQ(chunks.ordinary, 0);
  EXPECT_TRUE(so->CloseService().ok());

  host->Signal(SIGTERM);
  EXPECT_EQ(host->Line(), "Service stopped");
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ServiceModeTest, WithoutTheHostTheProxyWorksDirectly) {
  proxy_ = std::make_unique<kvxso::CSOScannerInterface>();
  EXPECT_FALSE(proxy_->IsServiceMode());
  ASSERT_TRUE(proxy_->SI_ConnectDirect(sim_.device_path().c_str(), "19200,N,8,1", "", 200, 4096));
}

TEST_F(ServiceModeTest, WhileTheHostHasNoScannerCommandsReportFalseWith20040) {
  // No client has asked for a connection: at start the host tries the serial port only through a
  // USB adapter, and there is none.
  auto host = StartHost();
  proxy_ = std::make_unique<kvxso::CSOScannerInterface>();
  ASSERT_TRUE(proxy_->IsServiceMode());
  platform::com::ComPtr<KVXScannerLib::IKVXScanner> scanner = kvxso::CMarshalCache::Instance().GetInterface();
  platform::com::Variant v;
  platform::com::VARIANT_BOOL ok = 7;
  ASSERT_EQ(scanner->ProcessCmd(KVXScannerLib::SI_RUN_SELFTEST, 0, 0, &v, &ok), platform::com::S_OK);
  EXPECT_EQ(ok, platform::com::VARIANT_FALSE);
  std::int32_t code = 0;
  ASSERT_EQ(scanner->get_LastScannerReturnCode(&code), platform::com::S_OK);
  EXPECT_EQ(code, kNotConnectedCode);
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Line(), "Service stopped");
}

TEST_F(ServiceModeTest, TheHostConnectsTheSimulatedNewerScannerAndServesTwoClientProcesses) {
  // The newer driver installed beside the agent, and the agent's driver present on the machine.
  const std::string install = KJ_TARNX_TEST_INSTALL;
  ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, install + "/libTarnXScannerInterface.so"}),
            0);
  auto agent = win::RegKey::Create(win::Hive::kLocalMachine, "system\\currentcontrolset\\services\\REVOZERAZAD\\enum");
  ASSERT_TRUE(agent.ok());
  ASSERT_EQ(agent.value.SetDword("count", 1), 0);
  // The host runs under the leak check: the driver's agent window, made by the host's worker,
  // goes with the driver object and the worker's queue when the worker ends at the stop.
  auto host = StartHost({KJ_KVXSOSERVICE_SIM_HOST, "--install", install});
  const std::string self_test = std::to_string(KVXScannerLib::SI_RUN_SELFTEST);
  ChildProcess first({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "code", "cmd", self_test, "hold"});
  EXPECT_EQ(first.Line(), "connect -1");
  EXPECT_EQ(first.Line(), "code 16");
  EXPECT_EQ(first.Line(), "cmd " + self_test + " -1");
  EXPECT_EQ(first.Line(), "ready");
  ChildProcess second({KJ_KVXSOSERVICE_TEST_CLIENT, socket_.string(), "connect", "code"});
  EXPECT_EQ(second.Line(), "connect -1");
  EXPECT_EQ(second.Line(), "code 16");
  EXPECT_EQ(second.Wait(), 0);
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Line(), "Service stopped");
  const int status = host->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kvxsoservice::testing
