// The proxy's main paths in direct mode against the real newer-family driver, registered and
// loaded by its class id as in the field, over the real agent library and the simulated USB
// scanner: connection through the agent, initialisation and identity, a check's code line and
// image, the card stripe, and the scanner's events reaching the proxy's callback.
#include <atomic>

#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/SOScannerInterface.h"
#include "agent_fixture.h"
#include "kvxcommon/ErrorUtils.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/wait_for.h"

namespace {

using namespace tarnx_test;
namespace win = platform::win;

std::atomic<int> g_presses{0};
void OnEvent(void*, std::int32_t code, std::int32_t value) {
  if (code == 5 && value == 5) ++g_presses;
}

class NewerDriverProxyTest : public TarnXScannerTest {
 protected:
  void SetUp() override {
    ErrorUtils::SetTraceModule("KVXSO");
    kvxso::ResetMarshalCacheForTesting();
    install = KJ_TARNX_TEST_INSTALL;
    TarnXScannerTest::SetUp();
    driver.reset();  // only the registered driver object talks to the scanner
    ASSERT_EQ(platform::com::testing::RunWithRoot(root.path(),
                                                  {KJ_REGSVR, (install / "libTarnXScannerInterface.so").string()}),
              0);
  }
  void TearDown() override {
    proxy.reset();
    kvxso::ResetMarshalCacheForTesting();
    TarnXScannerTest::TearDown();
  }
  // Connected through the agent, the scanner past its start-up, initialised.
  void ConnectAndInitialise() {
    proxy = std::make_unique<kvxso::CSOScannerInterface>();
    ASSERT_FALSE(proxy->IsServiceMode());
    proxy->SetEventCallback(nullptr, &OnEvent);
    ASSERT_TRUE(proxy->SetRetryCount(3));
    ASSERT_TRUE(proxy->SI_ConnectAgent(0, 500, 250));
    ASSERT_TRUE(platform::win::testing::WaitFor(
        [&] {
          char text[256];
          std::int32_t bytes = 0;
          return proxy->GetConfig(tarnx::config_item::kMicrFont, 0, text, &bytes, 0);
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
    ASSERT_TRUE(proxy->Initialize());
  }

  win::ScopedTempDataRoot root;
  std::unique_ptr<kvxso::CSOScannerInterface> proxy;
};

TEST_F(NewerDriverProxyTest, ConnectsThroughTheAgentAndReadsACheck) {
  platform::win::ScopedTraceCapture capture;
  ConnectAndInitialise();
  EXPECT_TRUE(HasLine(capture.lines(), "LoadTarnXScannerInterface() succeeded."));
  EXPECT_FALSE(HasLine(capture.lines(), "LoadTarnScannerInterface()"));
  EXPECT_STREQ(proxy->identity().serial, "KX0000000045");
  EXPECT_TRUE(proxy->IsDeviceConnected());
  EXPECT_TRUE(proxy->IsFastImageTransferAvailable());

  // The check's magnetic line, read from its waveform by the recognition library installed
  // beside the driver.
  const char printed[] = "T011000015T 1234567890O 0101  A0000012345A";
  ASSERT_TRUE(FeedCheck(700, 11, printed));
  ASSERT_TRUE(proxy->GetScannerStatus());
  char codeline[256];
  ASSERT_TRUE(proxy->GetCodeline(codeline, sizeof codeline));
  EXPECT_STREQ(codeline, printed);
  std::vector<std::uint8_t> image;
  std::int32_t size = 0;
  // TIFF G4, front and back.
  ASSERT_TRUE(proxy->GetImageSize(&image, &size, 0x100000 | 0x10000 | 0x2000 | 0x200 | 6, 0));
  ASSERT_EQ(image.size(), static_cast<std::size_t>(size));
  EXPECT_EQ(std::string(image.begin(), image.begin() + 2), "II");
  EXPECT_GT(size, 8);
  std::int32_t height = 0, width = 0;
  proxy->GetDocDimensions(&height, &width);
  EXPECT_GT(height, 0);
  EXPECT_GT(width, 0);
}

TEST_F(NewerDriverProxyTest, TheCardStripeIsReadFieldByField) {
  ConnectAndInitialise();
  proxy->ResetStatus();  // ready for a document or a card
  ASSERT_TRUE(proxy->m_Msr.SetTracksToRead(7));
  ASSERT_TRUE(proxy->m_Msr.SetParseData(1));
  scanner->SwipeCard({sim::usbscanner::StripeTrackBits(0, "B4111111111111111^DOE/JOHN Q^2512101123"),
                      sim::usbscanner::StripeTrackBits(1, "4111111111111111=2512101999"), {}});
  ASSERT_TRUE(proxy->LoadMsrData());
  ASSERT_TRUE(proxy->m_Msr.SetCurrentTrackId(0));
  EXPECT_EQ(proxy->m_Msr.GetPrimaryAccountNumber(), u"4111111111111111");
  EXPECT_EQ(proxy->m_Msr.GetSurname(), u"DOE");
}

TEST_F(NewerDriverProxyTest, TheLaunchButtonReachesTheCallbackOncePerPress) {
  ConnectAndInitialise();
  g_presses = 0;
  scanner->set_extended_status(0x80);
  ASSERT_TRUE(proxy->GetScannerStatus());
  ASSERT_TRUE(proxy->GetScannerStatus());
  EXPECT_EQ(g_presses.load(), 1);
  // The scanner goes: the driver says so, and nothing more reaches the scanner.
  ASSERT_TRUE(proxy->ConfigureConnection(200, 0));
  scanner->set_faults({.remove_on_next_command = true});
  Watchdog watchdog("the queries of a removed scanner");
  EXPECT_FALSE(proxy->IsDeviceConnected());
}

}  // namespace
