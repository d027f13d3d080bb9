// The second-family wrapper over the real stack: the control object "KVXCO.DAZIDUZ" and the
// service object from their registered libraries, the service object's driver proxy with the
// registered older-family driver, and the simulated scanner on a pseudo-terminal. The wrapper's
// device is "DERODE", whose claim is arbitrated between the user's processes by name (in the
// test program's own runtime folder, so programs running side by side never meet).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Recorder.h"
#include "SimulatedCheckScanner.h"
#include "app/checkscanner/kvx_scanner.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/known_folders.h"
#include "platform/win/registered_buffer.h"
#include "platform/win/testing/wait_for.h"

namespace kj::checkscanner {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using KVXCO::testing::AdvisedSink;
using KVXCO::testing::Application;
using KVXCO::testing::SimulatedCheckScanner;

constexpr const char* kDevice = "DERODE";

class KVXScannerStackTest : public ::testing::Test {
 protected:
  void Register(std::vector<const char*> servers) {
    for (const char* server : servers) {
      ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, server}), 0) << server;
    }
  }
  // The whole stack registered, the device key pointed at the simulated scanner.
  void RegisterStack() {
    Register({KJ_TARN_SERVER, KVXSO_SERVER, KVXCO_SERVER});
    ASSERT_TRUE(scanner_.PointDeviceKey(kDevice));
  }
  KVXScanner& Wrapper() {
    auto made = objects_.Scanner();
    EXPECT_TRUE(made.ok()) << made.status().ToString();
    return **made;
  }

  win::ScopedTempDataRoot root_;
  SimulatedCheckScanner scanner_;
  ScannerObjects objects_;
};

// Open, claim, enable; a check's data events on the window's thread; its MICR fields and image;
// close.
TEST_F(KVXScannerStackTest, ScansACheckAndCloses) {
  RegisterStack();
  const std::vector<std::uint8_t> image = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 2, 3, 4};
  scanner_.LoadCheck("T021000021T 0012345678O 1001", image);
  KVXScanner& s = Wrapper();
  Application app(objects_.control());
  AdvisedSink events(objects_.control());
  ASSERT_TRUE(events.advised());
  events.sink().on_event = [&](const std::string& text) {
    if (text.rfind("1(", 0) == 0) {
      EXPECT_EQ(app.Put("DataEventEnabled", {pc::Variant::Bool(true)}), pc::S_OK);
    }
  };

  ASSERT_TRUE(s.OpenScanner().ok());
  ASSERT_TRUE(s.ClaimScanner().ok());
  const kj::base::Status enabled = s.EnableScanner(0);
  ASSERT_TRUE(enabled.ok()) << enabled.ToString();
  EXPECT_TRUE(s.IsAlive().value());
  EXPECT_FALSE(s.IsBusy().value());
  EXPECT_EQ(s.last_result_code(), 0);

  const kj::base::Status insertion = s.BeginItemProcessing();
  ASSERT_TRUE(insertion.ok()) << insertion.ToString();
  scanner_.CodeLineRead();
  ASSERT_TRUE(events.PumpUntilDataEvents(1));
  scanner_.ImageReady();
  ASSERT_TRUE(events.PumpUntilDataEvents(2));
  scanner_.Finished();
  ASSERT_TRUE(events.PumpUntilDataEvents(3));
  EXPECT_EQ(events.DataEvents(), (std::vector<std::string>{"1(I4:0)", "1(I4:1)", "1(I4:10)"}));
  EXPECT_EQ(app.Get("TransitNumber").bstr().ToUtf8(), "021000021");
  EXPECT_EQ(app.Get("AccountNumber").bstr().ToUtf8(), "0012345678");
  EXPECT_EQ(app.Number("ImageSize"), static_cast<std::int32_t>(image.size()));

  // The image from the scanner's store, its bytes named by ImageData.
  const kj::base::Status stored = s.GetStoredImage("FIRST", false);
  ASSERT_TRUE(stored.ok()) << stored.ToString();
  ASSERT_TRUE(events.PumpUntilDataEvents(5));
  const win::RegisteredBuffer buffer =
      win::FindBuffer(static_cast<std::uint32_t>(app.Number("ImageData")), image.size());
  ASSERT_NE(buffer.data, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.data);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + buffer.bytes), image);
  for (const auto& e : events.sink().events()) EXPECT_EQ(e.thread, std::this_thread::get_id());

  ASSERT_TRUE(s.CloseScanner().ok());
  EXPECT_EQ(s.IsAlive().status().code(), 999);
  EXPECT_TRUE(s.CloseScanner().ok());  // closed already: nothing is called
}

// A machine with the control object but no device key for the scanner.
TEST_F(KVXScannerStackTest, NoDeviceGivesTheOpenResult) {
  Register({KVXCO_SERVER});
  const kj::base::Status open = Wrapper().OpenScanner();
  EXPECT_EQ(open.code(), 101);
  EXPECT_EQ(open.source(), "OpenScanner(109)");
  EXPECT_EQ(open.description(),
            "CLOSED: The scanner is closed.\r\nOpen Result: "
            "The registry does not contain a key for the specified device name.");
}

// Another application holds the claim: the wrapper's claim, which does not wait, times out.
TEST_F(KVXScannerStackTest, ClaimHeldByAnotherApplicationIsRefused) {
  RegisterStack();
  pc::ComPtr<pc::IDispatch> other;
  ASSERT_EQ(pc::CreateInstanceByProgID(std::string(kKvxControlProgId), pc::IID_IDispatch,
                                       other.put_void()),
            pc::S_OK);
  Application holder(other.get());
  ASSERT_EQ(holder.Rc("Open", {pc::Variant::Utf8(kDevice)}), opos::OPOS_SUCCESS);
  ASSERT_EQ(holder.Rc("ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);

  KVXScanner& s = Wrapper();
  ASSERT_TRUE(s.OpenScanner().ok());
  const kj::base::Status claim = s.ClaimScanner();
  EXPECT_EQ(claim.code(), opos::OPOS_E_TIMEOUT);
  EXPECT_EQ(claim.source(), "ClaimScanner(112)");
  EXPECT_EQ(claim.description(),
            "TIMEOUT: The scanner is not responding to the requested operation.");
  EXPECT_TRUE(s.CloseScanner().ok());
  EXPECT_EQ(holder.Rc("Close"), opos::OPOS_SUCCESS);
}

// The scanner goes away while enabled: the window hears of it by a status update (3, the link
// lost; the service object tries to connect again every second), the device no longer counts
// as enabled, and the next document's insertion is refused with the result the wrapper reports.
TEST_F(KVXScannerStackTest, RemovedScannerGivesItsErrors) {
  RegisterStack();
  KVXScanner& s = Wrapper();
  AdvisedSink events(objects_.control());
  ASSERT_TRUE(events.advised());
  ASSERT_TRUE(s.OpenScanner().ok());
  ASSERT_TRUE(s.ClaimScanner().ok());
  ASSERT_TRUE(s.EnableScanner(0).ok());

  scanner_.sim().PullCable();
  const std::string link_lost = std::to_string(KVXCO::DISPID_StatusUpdateEvent) + "(I4:3)";
  const auto heard = [&] {
    const std::vector<std::string> texts = events.sink().texts();
    return std::find(texts.begin(), texts.end(), link_lost) != texts.end();
  };
  ASSERT_TRUE(win::testing::PumpFor(heard))
      << ::testing::PrintToString(events.sink().texts());

  Application app(objects_.control());
  EXPECT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_FALSE);
  const kj::base::Status insertion = s.BeginItemProcessing();
  EXPECT_EQ(insertion.code(), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(insertion.source(), "BeginItemProcessing");
  EXPECT_EQ(insertion.description(),
            "ILLEGAL: The scanner considers the last operation to be illegal");
  EXPECT_TRUE(s.CloseScanner().ok());
}

}  // namespace
}  // namespace kj::checkscanner
