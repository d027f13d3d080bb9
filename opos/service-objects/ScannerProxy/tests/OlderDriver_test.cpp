// The proxy's main paths against the real older-family driver (registered and loaded by its
// class id, as in the field) talking to the simulated scanner on a pseudo-terminal.
#include "platform/com/testing/run_with_root.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/SOScannerInterface.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "platform/win/known_folders.h"
#include "sim/serialscanner.h"

namespace kvxso {
namespace {

namespace win = platform::win;

class OlderDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSO");
    ResetMarshalCacheForTesting();
    ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
    sim_.SetLine(19200);
    sim_.SetVersion(5, 2, 1);
    sim_.SetModel("DS3100i");
  }
  void TearDown() override {
    proxy_.reset();
    ResetMarshalCacheForTesting();
  }

  win::ScopedTempDataRoot root_;
  win::SimulatedClock clock_;
  win::ScopedClockOverride clock_override_{clock_};
  sim::serialscanner::SerialScanner sim_;
  std::unique_ptr<CSOScannerInterface> proxy_;
};

TEST_F(OlderDriverTest, ConnectsInitialisesAndRunsADocumentsCalls) {
  proxy_ = std::make_unique<CSOScannerInterface>();
  ASSERT_FALSE(proxy_->IsServiceMode());
  ASSERT_TRUE(proxy_->SetRetryCount(3));
  ASSERT_TRUE(proxy_->SI_ConnectDirect(sim_.device_path().c_str(), "19200,N,8,1", "", 200, 4096));
  ASSERT_TRUE(proxy_->Initialize());
  EXPECT_STREQ(proxy_->identity().model, "DS3100I");
  EXPECT_STREQ(proxy_->identity().software_version, "5.02.01");
  EXPECT_TRUE(proxy_->IsDeviceConnected());

  sim_.SetStatus(0x81, 2, 0, 1, 5000);
  ASSERT_TRUE(proxy_->GetScannerStatus());
  EXPECT_EQ(proxy_->status().status, 0x81);
  EXPECT_EQ(proxy_->status().image_count, 2);
  EXPECT_EQ(proxy_->status().document_count, 0);  // the older driver answers 0

  sim_.SetCodeline("T123456789T 0001234567O");
  char codeline[129];
  ASSERT_TRUE(proxy_->GetCodeline(codeline, sizeof codeline));
  EXPECT_STREQ(codeline, "T123456789T 0001234567O");

  // A card swiped, loaded and read field by field; the second track through its index.
  sim_.SwipeCard("", ";5500000000000004=28011010000?", "");
  proxy_->PurgeStatusData();
  sim_.SwipeCard("", ";5500000000000004=28011010000?", "");
  ASSERT_TRUE(proxy_->m_Msr.SetTracksToRead(2));
  ASSERT_TRUE(proxy_->m_Msr.SetParseData(1));
  ASSERT_TRUE(proxy_->m_Msr.SetCurrentTrackId(1));
  ASSERT_TRUE(proxy_->LoadMsrData());
  EXPECT_EQ(proxy_->m_Msr.GetPrimaryAccountNumber(), u"5500000000000004");
  EXPECT_EQ(proxy_->m_Msr.GetExpirationDate(), u"2801");

  // The serial-link commands the older family carries out, and the JPEG item it does not serve.
  EXPECT_TRUE(proxy_->SetPortSettings("19200,N,8,1", 0));
  EXPECT_TRUE(proxy_->GetJpegProperties());
  EXPECT_EQ(proxy_->jpeg_properties()[0].JpegConstraint_SizeMax, 0u);

  std::string caps;
  proxy_->GetCapabilities(&caps);
  EXPECT_NE(caps.find("DS3100"), std::string::npos);

  proxy_->Disconnect();
  EXPECT_FALSE(proxy_->connected());
}

TEST_F(OlderDriverTest, AgentConnectionWithoutTheNewerDriverFallsBackToTheOlderOne) {
  platform::win::ScopedTraceCapture capture;
  proxy_ = std::make_unique<CSOScannerInterface>();
  // The older driver accepts the agent command without opening a link.
  EXPECT_TRUE(proxy_->SI_ConnectAgent(0, 5000, 4096));
  bool loaded_older = false;
  for (const std::string& l : capture.lines()) {
    if (l.find("LoadTarnScannerInterface() succeeded.") != std::string::npos) loaded_older = true;
  }
  EXPECT_TRUE(loaded_older);
  EXPECT_TRUE(sim_.frames().empty());
}

}  // namespace
}  // namespace kvxso
