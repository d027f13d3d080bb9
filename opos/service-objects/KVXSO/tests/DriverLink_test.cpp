// The service object over the driver proxy, the real older-family driver (registered and loaded
// by its class id) and the simulated serial scanner on a pseudo-terminal: what a control object
// sees from OpenService on.
#include "platform/com/testing/run_with_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "FakeControlObject.h"
#include "ImageChunks.h"
#include "TiffWriter.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "KVXSO/ProxyScannerLink.h"
#include "OposCommon/OposConstants.h"
#include "SRecordText.h"
#include "ScannerProxy/KVXSOEvents.h"
#include "ScannerProxy/Marshal.h"
#include "platform/com/class_registry.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registered_buffer.h"
#include "platform/win/registry.h"
#include "platform/win/shared_library.h"
#include "platform/win/testing/wait_for.h"
#include "sim/serialscanner.h"
#include "tiff_pages.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using win::testing::PumpFor;

// The time-out of a member that waits on the worker (Block, an insertion's or removal's
// time-out): the hang guard. Each exchange of the real driver with the simulated scanner over
// a pseudo-terminal takes what a loaded machine makes of it (an insertion's preparation is a
// dozen of them), so any shorter figure is one of a quiet machine.
const std::int32_t kBlock = static_cast<std::int32_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(win::testing::kHangGuard).count());

class DriverLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxso::ResetMarshalCacheForTesting();
    ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
    ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KVXSO_SERVER}), 0);
    sim_.SetLine(19200);
    sim_.SetVersion(5, 2, 1);
    sim_.SetModel("DS3100i");
    sim_.SetStatus(0x80, 0, 0, 0, 5000);
    auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"),
                                 win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetString("PCCommPort", sim_.device_path()), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetString("PCCommStr", "19200,N,8,1"), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetDword("ReadTimeOut", 1000), win::ERROR_SUCCESS);
    control_ = pc::ComObject<FakeControl<>>::Create();
  }
  void TearDown() override { kvxso::ResetMarshalCacheForTesting(); }

  static std::int32_t Rc(pc::IDispatch* so, const char* name, std::vector<pc::Variant> args = {}) {
    pc::Variant result;
    EXPECT_EQ(pc::InvokeByName(so, name, pc::DISPATCH_METHOD, std::move(args), &result), pc::S_OK)
        << name;
    std::int32_t rc = -1;
    EXPECT_EQ(result.ToI4(&rc), pc::S_OK) << name;
    return rc;
  }
  std::int32_t Open(pc::IDispatch* so) {
    return Rc(so, "OpenService",
              {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
               pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))});
  }

  // A service object over the real driver, opened, claimed and enabled (nothing when it fails).
  pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> Enabled() {
    auto so = pc::ComObject<CDAZIDUZDevice>::Create(MakeProxyScannerLink());
    if (Open(so.get()) != opos::OPOS_SUCCESS || !so->ClaimDevice(1000).ok()) return nullptr;
    so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
    if (!so->DeviceEnabled()) return nullptr;
    return so;
  }
  // An enabled service object whose VtcUpdate (model "T7", terminal "TID1", application
  // "APP2", phone "5550100") the simulated scanner's terminal loader took (nothing otherwise).
  pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> TerminalUpdateStarted(
      const sim::serialscanner::SerialScanner::TerminalLoader& loader) {
    sim_.SetTerminalLoader(loader);
    auto so = Enabled();
    if (!so || Rc(so.get(), "VtcUpdate",
                  {pc::Variant::Utf8("T7"), pc::Variant::Utf8("TID1"), pc::Variant::Utf8("APP2"),
                   pc::Variant::Utf8("5550100")}) != opos::OPOS_SUCCESS) {
      return nullptr;
    }
    return so;
  }
  // The same with a loader of two steps, which is still running when the test looks.
  pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> TerminalUpdateOfTwoSteps() {
    sim::serialscanner::SerialScanner::TerminalLoader loader;
    loader.steps = 2;
    return TerminalUpdateStarted(loader);
  }
  std::size_t Count(const std::string& text) const {
    const std::vector<std::string> t = control_->texts();
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), text));
  }

  win::ScopedTempDataRoot root_;
  sim::serialscanner::SerialScanner sim_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
};

// The registered server's classes: the service object by the ProgID its device key names opens,
// claims and enables over the real driver; the sink class is there by its own ProgID.
TEST_F(DriverLinkTest, RegisteredServiceObjectEnablesOverTheRealDriver) {
  pc::Guid events{};
  ASSERT_EQ(pc::CLSIDFromProgID("KVXSO.KVXSOEvents", &events), pc::S_OK);
  EXPECT_EQ(events, kvxso::CLSID_KVXSOEvents);
  pc::ComPtr<kvxso::IKVXSOEvents> sink;
  ASSERT_EQ(pc::CreateInstanceByProgID("KVXSO.KVXSOEvents.1", kvxso::IID_IKVXSOEvents,
                                       sink.put_void()),
            pc::S_OK);
  EXPECT_EQ(sink->OnPingConnection(), pc::S_OK);

  auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"));
  ASSERT_TRUE(key.ok());
  const auto prog_id = key.value.GetString("");
  ASSERT_TRUE(prog_id.ok());
  pc::ComPtr<pc::IDispatch> so;
  ASSERT_EQ(pc::CreateInstanceByProgID(prog_id.value, pc::IID_IDispatch, so.put_void()), pc::S_OK);
  ASSERT_EQ(Open(so.get()), opos::OPOS_SUCCESS);
  ASSERT_EQ(Rc(so.get(), "ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);
  pc::Variant ignored;
  ASSERT_EQ(pc::InvokeByName(so.get(), "SetPropertyNumber", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(opos::PIDX_DeviceEnabled), pc::Variant::I4(1)},
                             &ignored),
            pc::S_OK);
  EXPECT_EQ(Rc(so.get(), "GetPropertyNumber", {pc::Variant::I4(opos::PIDX_DeviceEnabled)}), -1);
  EXPECT_FALSE(sim_.frames().empty());  // the driver talked to the scanner
  EXPECT_EQ(Rc(so.get(), "CloseService"), opos::OPOS_SUCCESS);

  // Unregistering takes both classes away.
  auto lib = win::SharedLibrary::Load(KVXSO_SERVER);
  ASSERT_TRUE(lib.ok());
  auto unregister = lib.value()->Function<pc::DllRegisterServerFn>("DllUnregisterServer");
  ASSERT_TRUE(unregister.ok());
  ASSERT_EQ((*unregister)(), pc::S_OK);
  EXPECT_NE(pc::CLSIDFromProgID("KVXSO.KVXSOEvents", &events), pc::S_OK);
}

// A wrong line speed: the scanner never hears the driver, the connection fails and so does the
// enable.
TEST_F(DriverLinkTest, ScannerOnAnotherLineSpeedFailsTheEnable) {
  sim_.SetLine(57600);
  auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"),
                               win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key.value.SetDword("ReadTimeOut", 200), win::ERROR_SUCCESS);
  ASSERT_EQ(key.value.SetDword("CmdRetries", 1), win::ERROR_SUCCESS);
  auto so = pc::ComObject<CDAZIDUZDevice>::Create(MakeProxyScannerLink());
  ASSERT_EQ(Open(so.get()), opos::OPOS_SUCCESS);
  ASSERT_TRUE(so->ClaimDevice(1000).ok());
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_FALSE(so->DeviceEnabled());
  EXPECT_EQ(so->ResultCode(), opos::OPOS_E_FAILURE);
}

// A check through the real driver: the code line read from the simulated scanner is published
// with data event 0 on the creating thread, its image with data event 1, and the completion
// follows as data event 10.
TEST_F(DriverLinkTest, CheckThroughTheRealDriverGivesItsDataEvents) {
  sim_.SetCodeline("T021000021T 123456789O 0101");
  sim_.SetCurrentImage(std::vector<std::uint8_t>(300, 0x5A));
  auto so = pc::ComObject<CDAZIDUZDevice>::Create(MakeProxyScannerLink());
  ASSERT_EQ(Open(so.get()), opos::OPOS_SUCCESS);
  ASSERT_TRUE(so->ClaimDevice(1000).ok());
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so->DeviceEnabled());
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  const auto data = [&] {
    std::vector<std::string> out;
    for (const std::string& t : control_->texts()) {
      if (t.rfind("SOData", 0) == 0) out.push_back(t);
    }
    return out;
  };
  const auto pump_until = [&](std::size_t n) { return PumpFor([&] { return data().size() >= n; }); };
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  ASSERT_TRUE(so->BeginInsertion(kBlock).ok());
  sim_.SetStatus(0x80 | kInTrack | 0x1000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(1));
  auto account = so->GetPropertyString(opos::PIDX_MICR_AccountNumber);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(pc::Bstr(*account).ToAnsi(), "123456789");
  sim_.SetStatus(0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(2));
  sim_.SetStatus(0x80 | kInTrack | 0x2000000, 0, 0, 0, 5000);
  ASSERT_TRUE(pump_until(3));
  EXPECT_EQ(data(), (std::vector<std::string>{"SOData(0)", "SOData(1)", "SOData(10)"}));
  for (const Call& c : control_->calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_EQ(*so->GetPropertyNumber(19002), 300);  // ImageSize of the document's image
  EXPECT_TRUE(so->CloseService().ok());
}

// ScanningMode 2 through the real driver: each check is queued (data event 9) and completed
// (10), the next one fed at once; ImageData then publishes the queued checks oldest first.
TEST_F(DriverLinkTest, ModeTwoQueuesTheChecksThroughTheRealDriver) {
  auto so = Enabled();
  ASSERT_TRUE(so);
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  so->SetPropertyNumber(19050, 2);
  // Once a check is queued the scanner has dropped it and waits for the next.
  control_->on_call = [&](const std::string& text) {
    if (text == "SOData(9)") sim_.SetStatus(0x80, 0, 0, 0, 5000);
  };
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  ASSERT_TRUE(so->BeginInsertion(kBlock).ok());
  const char* lines[] = {"T021000021T 111222333O 0101", "T021000021T 444555666O 0102"};
  for (std::size_t n = 0; n < 2; ++n) {
    sim_.SetCodeline(lines[n]);
    sim_.SetCurrentImage(std::vector<std::uint8_t>(300 + 100 * n, 0x5A));
    sim_.SetStatus(0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000 | 0x2000000, 0, 0, 0, 5000);
    ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == n + 1; })) << n;
  }
  EXPECT_EQ(Count("SOData(9)"), 2u);
  EXPECT_EQ(Count("SOData(0)") + Count("SOData(1)"), 0u);
  EXPECT_EQ(*so->GetPropertyNumber(19068), 2);
  const char* accounts[] = {"111222333", "444555666"};
  for (std::size_t n = 0; n < 2; ++n) {
    EXPECT_NE(*so->GetPropertyNumber(19001), 0);
    auto account = so->GetPropertyString(opos::PIDX_MICR_AccountNumber);
    ASSERT_TRUE(account.ok());
    EXPECT_EQ(pc::Bstr(*account).ToAnsi(), accounts[n]);
    EXPECT_EQ(*so->GetPropertyNumber(19002), static_cast<std::int32_t>(300 + 100 * n));
  }
  control_->on_call = nullptr;
  EXPECT_TRUE(so->CloseService().ok());
}

// The whole terminal update through the real driver: VtcUpdate switches the simulated scanner
// from its firmware to its terminal loader (command 86, then the pause), takes the loader's
// version as VtcVersion and hands it the four texts in the record's order; the polls then read the
// download's status (status update 3, VtcUpdateStatus) instead of the scanner's, and the loader's
// error code is error 20036, after which the scanner goes back to its firmware and the device
// connects afresh without being disabled.
TEST_F(DriverLinkTest, TerminalUpdateThroughTheRealDriver) {
  sim::serialscanner::SerialScanner::TerminalLoader loader;
  loader.steps = 4;
  loader.step_ms = 150;
  loader.fail_at = 3;
  loader.error_code = 17;
  auto so = TerminalUpdateStarted(loader);
  ASSERT_TRUE(so);
  EXPECT_TRUE(sim_.in_terminal_loader());
  EXPECT_EQ(sim_.vtc_parameters(), (std::vector<std::string>{"T7", "APP2", "TID1", "5550100"}));
  EXPECT_EQ(*so->GetPropertyNumber(19034), 0x030100);  // the loader's version, not 5.02.01
  ASSERT_TRUE(PumpFor([&] { return Count("SOError(114,20036,17)") == 1; }));
  // Each change of the download's status a poll sees is status update 3, at least the first
  // poll's (from "unknown"). How many of the loader's steps the polls catch depends on how often
  // the worker runs beside the loader's clock: a starved worker may see the error first. The
  // steps one by one are the scripted worker test's (TerminalUpdateRunsUntilTheLoaderReportsAnError).
  EXPECT_GE(Count("SOStatusUpdate(3)"), 1u);
  EXPECT_EQ(*so->GetPropertyNumber(19033), 3);
  ASSERT_TRUE(PumpFor([&] { return !sim_.in_terminal_loader(); }));
  // Connected afresh: the driver reads the scanner's components again after it left the loader.
  const auto reconnected = [&] {
    const std::vector<sim::serialscanner::Frame> f = sim_.frames();
    std::size_t exit = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (f[i].command == 86) exit = i;
    }
    for (std::size_t i = exit; i < f.size(); ++i) {
      if (f[i].command == 80) return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpFor(reconnected));
  EXPECT_TRUE(so->DeviceEnabled());
  EXPECT_TRUE(so->CloseService().ok());
}

// An enable while the terminal loader runs: the scanner reports its self test failed (error
// 20022: the firmware is not running) and the device goes on polling the download.
TEST_F(DriverLinkTest, EnableWhileTheTerminalLoaderRuns) {
  auto so = TerminalUpdateOfTwoSteps();
  ASSERT_TRUE(so);
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  ASSERT_TRUE(sim_.in_terminal_loader());
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so->DeviceEnabled());
  EXPECT_TRUE(PumpFor([&] {
    for (const std::string& t : control_->texts()) {
      if (t.rfind("SOError(114,20022,", 0) == 0) return true;
    }
    return false;
  }));
  EXPECT_EQ(*so->GetPropertyNumber(19005) & 0x20, 0x20);
  EXPECT_TRUE(PumpFor([&] { return *so->GetPropertyNumber(19033) == 2; }));
  EXPECT_TRUE(sim_.in_terminal_loader());
  EXPECT_TRUE(so->CloseService().ok());
}

// VtcUpdateAbort through the real driver: the abort command reaches the scanner and is answered.
TEST_F(DriverLinkTest, TerminalUpdateAbortReachesTheScanner) {
  auto so = Enabled();
  ASSERT_TRUE(so);
  EXPECT_EQ(Rc(so.get(), "VtcUpdateAbort"), opos::OPOS_SUCCESS);
  int aborts = 0;
  for (const sim::serialscanner::Frame& f : sim_.frames()) aborts += f.command == 84;
  EXPECT_EQ(aborts, 1);
  EXPECT_TRUE(so->CloseService().ok());
}

// ScannerPrint through the real driver: the text reaches the simulated scanner's printer; a
// printer out of paper refuses the line and the application hears error 20047.
TEST_F(DriverLinkTest, ScannerPrintThroughTheRealDriver) {
  auto so = Enabled();
  ASSERT_TRUE(so);
  EXPECT_EQ(Rc(so.get(), "ScannerPrint", {pc::Variant::Utf8("PAID 1001"), pc::Variant::I4(9)}),
            opos::OPOS_SUCCESS);
  std::string printed;
  for (const std::vector<std::uint8_t>& chunk : sim_.printed()) printed.append(chunk.begin(), chunk.end());
  EXPECT_EQ(printed, "PAID 1001");
  sim_.SetPrinter(1, {0x12});
  EXPECT_EQ(Rc(so.get(), "ScannerPrint", {pc::Variant::Utf8("PAID 1002"), pc::Variant::I4(9)}),
            opos::OPOS_E_FAILURE);
  EXPECT_TRUE(PumpFor([&] { return Count("SOError(114,20047,1)") == 1; }));
  EXPECT_TRUE(so->CloseService().ok());
}

// The image store and its FTP push through the real driver: SaveImage puts the current image
// into the simulated scanner's memory (blocking, and asynchronously with its output-complete
// event), FtpImageUpload has the scanner push the store to its FTP server with the progress
// reported on the way, and a server the scanner cannot reach is error 20030 with the scanner's
// detail; DeleteStoredImage empties the store.
TEST_F(DriverLinkTest, ImageStoreAndFtpPushThroughTheRealDriver) {
  sim_.SetCurrentImage(std::vector<std::uint8_t>(300, 0x5A));
  auto so = Enabled();
  ASSERT_TRUE(so);
  EXPECT_EQ(Rc(so.get(), "SaveImage", {pc::Variant::I4(kBlock)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(Rc(so.get(), "SaveImage", {pc::Variant::I4(0)}), opos::OPOS_SUCCESS);
  EXPECT_TRUE(PumpFor([&] { return Count("SOOutputComplete(1)") == 1; }));
  EXPECT_EQ(sim_.stored_images().size(), 2u);
  EXPECT_EQ(*so->GetPropertyNumber(19004), 2);

  sim::serialscanner::SerialScanner::FtpSite site;
  site.image_ms = 40;
  sim_.SetFtpSite(site);
  EXPECT_EQ(Rc(so.get(), "FtpImageUpload",
               {pc::Variant::I4(0x141), pc::Variant::Bool(true), pc::Variant::I2(2)}),
            opos::OPOS_SUCCESS);
  ASSERT_EQ(sim_.ftp_pushes().size(), 1u);
  EXPECT_EQ(sim_.ftp_pushes()[0].descriptor, 0x41);
  EXPECT_TRUE(sim_.ftp_pushes()[0].by_batch);
  EXPECT_EQ(sim_.ftp_pushes()[0].image_option, 2);
  EXPECT_TRUE(PumpFor([&] { return sim_.ftp_received().size() == 2 && !sim_.ftp_running(); }));
  EXPECT_TRUE(PumpFor([&] { return Count("SOStatusUpdate(1)") > 0; }));
  EXPECT_EQ(Count("SOError(114,20030,9)"), 0u);

  site.reachable = false;
  site.error_detail = 9;
  sim_.SetFtpSite(site);
  EXPECT_EQ(Rc(so.get(), "FtpImageUpload",
               {pc::Variant::I4(0x42), pc::Variant::Bool(false), pc::Variant::I2(0)}),
            opos::OPOS_SUCCESS);
  EXPECT_TRUE(PumpFor([&] { return Count("SOError(114,20030,9)") > 0; }));
  EXPECT_EQ(sim_.ftp_received().size(), 2u);

  EXPECT_EQ(Rc(so.get(), "DeleteStoredImage", {pc::Variant::I4(kBlock), pc::Variant::Utf8("")}),
            opos::OPOS_SUCCESS);
  EXPECT_TRUE(sim_.stored_images().empty());
  EXPECT_TRUE(so->CloseService().ok());
}

// The first push after the enable, to a site the scanner cannot reach, is told as error 20030
// with the scanner's detail (the store's finished outcome seen first is the device's own, not
// one left from before), and so is a second failed push.
TEST_F(DriverLinkTest, AFailedFirstPushThroughTheRealDriverIsTold) {
  sim_.SetCurrentImage(std::vector<std::uint8_t>(300, 0x5A));
  auto so = Enabled();
  ASSERT_TRUE(so);
  EXPECT_EQ(Rc(so.get(), "SaveImage", {pc::Variant::I4(kBlock)}), opos::OPOS_SUCCESS);
  sim::serialscanner::SerialScanner::FtpSite site;
  site.reachable = false;
  site.error_detail = 9;
  sim_.SetFtpSite(site);
  for (std::size_t push = 1; push <= 2; ++push) {
    EXPECT_EQ(Rc(so.get(), "FtpImageUpload",
                 {pc::Variant::I4(0x42), pc::Variant::Bool(false), pc::Variant::I2(0)}),
              opos::OPOS_SUCCESS);
    ASSERT_TRUE(PumpFor([&] { return Count("SOError(114,20030,9)") == push; })) << push;
    EXPECT_EQ(*so->GetPropertyNumber(19007), 2);  // the FTP status: failed
  }
  EXPECT_TRUE(sim_.ftp_received().empty());
  EXPECT_TRUE(so->CloseService().ok());
}

// The card stripe and OCR through the real driver: a swipe is loaded for the tracks asked for
// and announced with data event 8, and the fields of the track selected by number are the card's
// (also for this first swipe after the enable, with no purge before it: the driver's stripe
// store has its track formats from the start);
// a zone added through OCRZoneAdd goes to the scanner with the document flow (the capture-mode
// configuration write), the document's OCR stage is data event 6 and the zone's text is read
// after selecting it.
TEST_F(DriverLinkTest, CardStripeAndOcrThroughTheRealDriver) {
  auto so = Enabled();
  ASSERT_TRUE(so);
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  so->SetPropertyNumber(19043, 1 | 2);
  so->SetPropertyNumber(19037, 1);
  sim_.SwipeCard("%B4111111111111111^DOE/JOHN Q^2512101123456?", ";4111111111111111=25121011234?",
                 "");
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(8)") == 1; }));
  so->SetPropertyNumber(19038, 1);
  auto text = [&](std::int32_t index) {
    auto v = so->GetPropertyString(index);
    return v.ok() ? pc::Bstr(*v).ToAnsi() : std::string("<none>");
  };
  EXPECT_EQ(text(19039), "4111111111111111");
  EXPECT_EQ(text(19044), "2512");
  EXPECT_EQ(text(19049), "DOE");
  so->SetPropertyNumber(19038, 2);
  EXPECT_EQ(text(19040), ";4111111111111111=25121011234?");
  EXPECT_EQ(*so->GetPropertyNumber(19043), 3);
  ASSERT_TRUE(so->ClearOutput().ok());

  EXPECT_EQ(Rc(so.get(), "OCRZoneAdd",
               {pc::Variant::I2(1), pc::Variant::Utf8("AMT"), pc::Variant::I4(5), pc::Variant::I4(0),
                pc::Variant::I4(100), pc::Variant::I4(20), pc::Variant::I2(0), pc::Variant::I4(0)}),
            opos::OPOS_SUCCESS);
  so->SetPropertyNumber(19018, 1);
  so->SetPropertyNumber(19017, 1);
  EXPECT_EQ(*so->GetPropertyNumber(19018), 1);
  EXPECT_EQ(Rc(so.get(), "SetConfiguration", {pc::Variant::I4(0x6F09), pc::Variant::I4(0),
                                              pc::Variant::Utf8(""), pc::Variant::I4(0)}),
            opos::OPOS_SUCCESS);
  sim_.SetOcrResult("AMT", "42.17", {99, 98, 97, 96, 95});
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  ASSERT_TRUE(so->BeginInsertion(kBlock).ok());
  sim_.SetCodeline("T021000021T 123456789O 0101");
  sim_.SetCurrentImage(std::vector<std::uint8_t>(300, 0x5A));
  sim_.SetStatus(0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000 | 0x20000, 0, 0, 0, 5000);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(6)") == 1; }));
  so->SetPropertyString(19023, u"AMT");
  EXPECT_EQ(so->ResultCode(), opos::OPOS_SUCCESS);
  EXPECT_EQ(text(19019), "42.17");
  so->SetPropertyNumber(19022, 2);
  EXPECT_EQ(*so->GetPropertyNumber(19020), 97);
  EXPECT_EQ(Rc(so.get(), "OCRZoneClear", {pc::Variant::Utf8("PAYEE")}), opos::OPOS_E_FAILURE);
  EXPECT_EQ(Rc(so.get(), "OCRZoneClear", {pc::Variant::Utf8("AMT")}), opos::OPOS_SUCCESS);
  EXPECT_TRUE(so->CloseService().ok());
}

// AutoGet through the real driver, whose scanner (firmware 5.02.01) offers the fast transfer:
// the image is read while the scanner makes it (command 38 with 0x32) on the image thread and
// comes as data event 2 between the code line and the completion, never by the ordinary image
// read. A fast image the driver cannot make a TIFF of is its error 20038, and that document
// still completes.
TEST_F(DriverLinkTest, AutoGetReadsTheImageThroughTheFastTransfer) {
  auto so = Enabled();
  ASSERT_TRUE(so);
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  so->SetPropertyNumber(19014, 0x7);  // ImageOptions with AutoGet
  sim_.SetFastImage(FastImageWithTrailer());
  sim_.SetCodeline("T021000021T 123456789O 0101");
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  constexpr std::uint32_t kRead = 0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000;
  const auto data = [&] {
    std::vector<std::string> out;
    for (const std::string& t : control_->texts()) {
      if (t.rfind("SOData", 0) == 0) out.push_back(t);
    }
    return out;
  };
  ASSERT_TRUE(so->BeginInsertion(kBlock).ok());
  sim_.SetStatus(kRead, 0, 0, 0, 5000);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(2)") == 1; }));
  sim_.SetStatus(kRead | 0x2000000, 0, 0, 0, 5000);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == 1; }));
  EXPECT_EQ(data(), (std::vector<std::string>{"SOData(0)", "SOData(2)", "SOData(10)"}));
  for (const Call& c : control_->calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_GT(*so->GetPropertyNumber(19002), 0);  // ImageSize of the TIFF the driver made
  const ImageChunks chunks = CountImageChunks(sim_.frames());
  EXPECT_GT(chunks.fast, 0);
  EXPECT_EQ(chunks.ordinary, 0);

  sim_.SetFastImage({1, 2, 3, 4, 5, 6, 7, 8});
  sim_.SetStatus(0x80, 0, 0, 0, 5000);
  ASSERT_TRUE(so->BeginInsertion(kBlock).ok());
  sim_.SetStatus(kRead | 0x2000000, 0, 0, 0, 5000);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == 2; }));
  EXPECT_EQ(Count("SOError(114,20038,1)"), 1u);
  EXPECT_EQ(Count("SOData(2)"), 1u);
  EXPECT_TRUE(so->CloseService().ok());
}

// The image at completion through the real driver: the virtual endorsement switched on after the
// document's image was read (data event 1, the page as the scanner made it), a removal to the
// exit sends it to the driver and has the current image read again once the document is
// complete (the ordinary read, 0x31, after the move), which the driver stamps: data event 12
// publishes a TIFF libtiff reads, of the page's size and not the page's bytes, then 10 follows.
TEST_F(DriverLinkTest, RemovalToTheExitReadsTheEndorsedImageThroughTheRealDriver) {
  const std::vector<std::uint8_t> page =
      tarn::test::LibtiffG4(1200, 550, {[](int x, int y) { return x < 3 || y < 3; }});
  sim_.SetCodeline("T021000021T 123456789O 0101");
  sim_.SetCurrentImage(page);
  auto so = Enabled();
  ASSERT_TRUE(so);
  so->SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  so->SetPropertyNumber(19030, 0);  // DocumentDestination: the exit
  constexpr std::uint32_t kInTrack = 0x1000000 | (2u << 26);
  ASSERT_TRUE(so->BeginInsertion(kBlock).ok());
  sim_.SetStatus(0x80 | kInTrack | 0x1000 | 0x2000 | 0x8000, 0, 0, 0, 5000);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(1)") == 1; }));
  EXPECT_EQ(*so->GetPropertyNumber(19002), static_cast<std::int32_t>(page.size()));

  so->SetPropertyString(19071, u"FOR DEPOSIT ONLY");
  so->SetPropertyNumber(19070, 1);  // VirtualTextEndorsingActive
  const std::size_t frames_before = sim_.frames().size();
  ASSERT_TRUE(so->BeginRemoval(kBlock).ok());
  sim_.SetStatus(0x80 | kInTrack | 0x2000000, 0, 0, 0, 5000);
  ASSERT_TRUE(PumpFor([&] { return Count("SOData(10)") == 1; }));
  std::vector<std::string> data;
  for (const std::string& t : control_->texts()) {
    if (t.rfind("SOData", 0) == 0) data.push_back(t);
  }
  EXPECT_EQ(data, (std::vector<std::string>{"SOData(0)", "SOData(1)", "SOData(12)", "SOData(10)"}));
  for (const std::string& t : control_->texts()) EXPECT_NE(t.rfind("SOError", 0), 0u) << t;
  const std::vector<sim::serialscanner::Frame> frames = sim_.frames();
  EXPECT_GT(CountImageChunks({frames.begin() + static_cast<std::ptrdiff_t>(frames_before),
                              frames.end()})
                .ordinary,
            0);

  const std::int32_t size = *so->GetPropertyNumber(19002);
  const win::RegisteredBuffer published = win::FindBuffer(
      static_cast<std::uint32_t>(*so->GetPropertyNumber(19001)), static_cast<std::size_t>(size));
  ASSERT_NE(published.data, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(published.data);
  const std::vector<std::uint8_t> endorsed(bytes, bytes + size);
  EXPECT_NE(endorsed, page);
  std::string out;
  EXPECT_EQ(tarn::test::RunTiffTool("tiffcp", endorsed, &out), 0) << out;
  const tarn::test::PagePixels p = tarn::test::ReadPage(endorsed, 0);
  EXPECT_EQ(p.width, 1200u);
  EXPECT_EQ(p.height, 550u);
  const auto black = [](const tarn::test::PagePixels& pixels) {
    return std::count(pixels.black.begin(), pixels.black.end(), 1);
  };
  EXPECT_GT(black(p), black(tarn::test::ReadPage(page, 0)));  // the text's strokes
  EXPECT_TRUE(so->CloseService().ok());
}

// A service object that did not start the terminal update enables while the scanner's terminal
// loader runs: the self test shows failed (error 20022), and the detail read that would tell
// the loader (detail 62, before SI_INITIALIZE) is one the older driver refuses below firmware
// 2.01.97, which includes a connection that has not read the firmware yet. The refusal reads as
// detail 0 and the connection goes on.
TEST_F(DriverLinkTest, FreshObjectEnablesWhileTheTerminalLoaderRuns) {
  {
    auto updating = TerminalUpdateOfTwoSteps();
    ASSERT_TRUE(updating);
    EXPECT_TRUE(updating->CloseService().ok());
  }
  ASSERT_TRUE(sim_.in_terminal_loader());
  auto so = Enabled();
  ASSERT_TRUE(so);
  EXPECT_TRUE(PumpFor([&] { return Count("SOError(114,20022,0)") == 1; }));
  int detail_reads = 0;
  for (const sim::serialscanner::Frame& f : sim_.frames()) detail_reads += f.command == 72;
  EXPECT_EQ(detail_reads, 0);  // refused by the driver, never sent
  EXPECT_TRUE(so->CloseService().ok());
}

// RcpUpdate speaks to the scanner's boot loader over a link of its own, so it is refused while
// the device is enabled (the device worker owns the scanner then): 106, with nothing started and
// the enabled device left as it was. Disabled, the same call starts the update.
TEST_F(DriverLinkTest, RcpUpdateWhileEnabledIsRefusedWith106AndStartsNothing) {
  auto so = pc::ComObject<CDAZIDUZDevice>::Create(MakeProxyScannerLink());
  ASSERT_EQ(Rc(so.get(), "OpenService",
               {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))}),
            opos::OPOS_SUCCESS);
  ASSERT_TRUE(so->ClaimDevice(1000).ok());
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so->DeviceEnabled());
  const std::string firmware = Record('0', "0000", Hex("Tarn5")) +
                               Record('3', "00000100", "11223344") + Record('7', "00000000", "");

  EXPECT_EQ(Rc(so.get(), "RcpUpdate", {pc::Variant::Utf8(firmware)}), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(so->ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_FALSE(so->FirmwareUpdateRunning());
  EXPECT_EQ(*so->GetPropertyNumber(19035), 0);  // RcpUpdateStatus: nothing started
  EXPECT_TRUE(so->DeviceEnabled());

  // Disabled, the same call starts the update (then stopped).
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  ASSERT_FALSE(so->DeviceEnabled());
  EXPECT_EQ(Rc(so.get(), "RcpUpdate", {pc::Variant::Utf8(firmware)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(Rc(so.get(), "RcpUpdateAbort"), opos::OPOS_SUCCESS);
  EXPECT_FALSE(so->FirmwareUpdateRunning());
}

}  // namespace
}  // namespace KVXSO::testing
