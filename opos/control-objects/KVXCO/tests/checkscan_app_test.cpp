// An application standing in for the check-scan window: it opens the scanner through the control
// object with the real service object, enables it for data events, receives DataEvent on its own
// thread, reads the MICR fields, and writes the check image through the TIFF object by the
// handle ImageData gives; libtiff's tiffinfo reads the file.
//
// The servers are registered as an installation registers them (kj_regsvr on each library), in
// a registry of the test's own. One test goes all the way down: the service object's driver proxy
// loads the registered older-family driver, which talks to the simulated scanner on a
// pseudo-terminal. Another stands a device of the service object's own class in for the scanner,
// publishing a document and raising its data events from a thread of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CheckScanFixture.h"
#include "KVXCO/DAZIDUZ.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "SimulatedCheckScanner.h"
#include "kvxtiff_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/testing/wait_for.h"

namespace KVXCO::testing {
namespace {

using V = pc::Variant;

// A scanner link that connects at once to a scanner standing idle with no document in it, so
// the service object's worker connects and waits.
class ReadyLink : public KVXSO::ScannerLink {
 public:
  bool InServiceMode() const override { return false; }
  void SetRetries(std::int32_t, std::int32_t, std::int32_t) override {}
  kj::base::Status Connect(const KVXSO::OposDeviceConfig&) override { return {}; }
  void Disconnect() override {}
  void ResetConnection() override {}
  bool CanDo(std::int32_t) override { return true; }
  std::int32_t LastError() override { return 0; }
  kj::base::StatusOr<StatusRecord> ReadStatus() override { return StatusRecord{0x80, 0}; }
  kj::base::StatusOr<Identity> ReadIdentity() override {
    return Identity{"5.02.01", "SN12345678", "DS3100I", 3, 5002001};
  }
  kj::base::StatusOr<std::int32_t> DocumentCount() override { return 0; }
  bool DeviceConnected() override { return true; }
  kj::base::StatusOr<std::int32_t> ConfigByte(std::int32_t, std::int32_t) override { return 0; }
};

// The service object's device class over a ready scanner; Complete makes a document the current
// one and queues its data events (MICR fields ready, image data ready) from the calling thread,
// as the worker's completion does.
class ScanningDevice : public KVXSO::CDAZIDUZDevice {
 public:
  ScanningDevice() : CDAZIDUZDevice(std::make_unique<ReadyLink>()) {}
  void Complete(KVXSO::DocumentRecord doc) {
    {
      std::lock_guard<std::mutex> lock(current_document_mu_);
      current_document_ = std::move(doc);
    }
    QueueEvent(KVXSO::kDataEvent, 0, 0);
    QueueEvent(KVXSO::kDataEvent, 2, 0);
  }
};

using CheckScanApplicationTest = RegisteredServersTest;

// The real server libraries: the control object loads the service object's library by the
// ProgID of the device key; this build's scanner link reaches no scanner, so enabling fails, and
// a device member then answers 106 through the control object.
TEST_F(CheckScanApplicationTest, OpensTheRegisteredServiceObject) {
  pc::ComPtr<pc::IDispatch> co = CreateControl();
  ASSERT_TRUE(co);
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {V::Utf8(device_)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Get("ServiceObjectDescription").bstr().ToUtf8(),
            "OPOS MICR/Image Scanner Service Object, (C) KVX");
  // The service object's module version as registration wrote it: major 1, as the control
  // object requires.
  EXPECT_EQ(app.Number("ServiceObjectVersion"), 1006001);
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_IDLE);
  EXPECT_EQ(app.Rc("ClaimDevice", {V::I4(1000)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Get("Claimed").integer(), pc::VARIANT_TRUE);
  EXPECT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
  EXPECT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_FALSE);
  EXPECT_EQ(app.Number("ResultCode"), opos::OPOS_E_FAILURE);
  EXPECT_EQ(app.Rc("ResetEndorserInkLevel"), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(app.Number("ResultCode"), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(app.Rc("ReleaseDevice"), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
}

// Registration makes the control object a control for containers: its keys under the class id
// (the toolbox picture is bitmap 101 of the library) and Insertable under its ProgID.
TEST_F(CheckScanApplicationTest, RegistersAsAControl) {
  const std::string clsid_key = "CLSID\\" + CLSID_DAZIDUZ.ToString();
  auto text = [](const std::string& path) {
    auto key = win::RegKey::Open(win::Hive::kClassesRoot, path);
    if (!key.ok()) return std::string("<no key ") + path + ">";
    auto value = key.value.GetString("");
    return value.ok() ? value.value : std::string("<no value>");
  };
  EXPECT_EQ(text(clsid_key + "\\ToolboxBitmap32"), std::string(KVXCO_SERVER) + ", 101");
  EXPECT_EQ(text(clsid_key + "\\MiscStatus"), "0");
  EXPECT_EQ(text(clsid_key + "\\MiscStatus\\1"), "132497");
  EXPECT_EQ(text(clsid_key + "\\Version"), "1.0");
  for (const std::string& key :
       {clsid_key + "\\Control", clsid_key + "\\Insertable", std::string(kProgId) + "\\Insertable"}) {
    EXPECT_TRUE(win::RegKey::Open(win::Hive::kClassesRoot, key).ok()) << key;
  }
  EXPECT_FALSE(
      win::RegKey::Open(win::Hive::kClassesRoot, std::string(kIndependentProgId) + "\\Insertable").ok());
  // The type library, carried by the control's own file, and its interfaces.
  EXPECT_EQ(text("TypeLib\\{63CA6B3C-208C-47EF-9294-FBC91C947D15}\\1.0\\0\\win32"), KVXCO_SERVER);
  EXPECT_EQ(text("Interface\\{E169AF41-8475-4F18-8E1A-7EF4FB4F3F66}\\TypeLib"),
            "{63CA6B3C-208C-47EF-9294-FBC91C947D15}");

  // Unregistration through the server takes the class, the library and its interfaces away.
  ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, "/u", KVXCO_SERVER}), 0);
  for (const std::string& key :
       {clsid_key, std::string("TypeLib\\{63CA6B3C-208C-47EF-9294-FBC91C947D15}"),
        std::string("Interface\\{E169AF41-8475-4F18-8E1A-7EF4FB4F3F66}")}) {
    EXPECT_FALSE(win::RegKey::Open(win::Hive::kClassesRoot, key).ok()) << key;
  }
}

// The check-scan path: DataEvent on the application's thread, the MICR fields, the image by
// handle into a file through the TIFF object.
TEST_F(CheckScanApplicationTest, ScansACheckAndWritesItsImage) {
  // This process's class object of the service object's class stands for its library; the
  // control object still finds it by the ProgID of the device key.
  std::vector<pc::ComPtr<pc::ComObject<ScanningDevice>>> devices;
  auto factory = pc::ComObject<pc::FunctionClassFactory>::Create(
      [](void* context) -> pc::ComPtr<pc::IUnknown> {
        auto device = pc::ComObject<ScanningDevice>::Create();
        static_cast<decltype(devices)*>(context)->push_back(device);
        return pc::ComPtr<pc::IUnknown>(static_cast<KVXSO::IDAZIDUZ_SCANWRAP*>(device.get()));
      },
      &devices);
  std::uint32_t cookie = 0;
  ASSERT_EQ(pc::CoRegisterClassObject(KVXSO::CLSID_DAZIDUZ, factory.get(), &cookie), pc::S_OK);

  // The control object is this test's own build (the class object above lives in this
  // process's class table, which a separately loaded library does not share).
  auto control = pc::ComObject<CDAZIDUZ>::Create();
  Application app(control.get());
  auto sink = pc::ComObject<EventSink>::Create();
  pc::ComPtr<pc::IConnectionPoint> point;
  ASSERT_EQ(control->FindConnectionPoint(DIID__IDAZIDUZEvents, point.put()), pc::S_OK);
  std::uint32_t sink_cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<pc::IDispatch*>(sink.get()), &sink_cookie), pc::S_OK);

  ASSERT_EQ(app.Rc("Open", {V::Utf8(device_)}), opos::OPOS_SUCCESS);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(app.Rc("ClaimDevice", {V::I4(1000)}), opos::OPOS_SUCCESS);
  ASSERT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
  ASSERT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_TRUE);
  ASSERT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);

  kvxtiff::test::PageShape shape;
  shape.width = 320;
  shape.height = 144;
  shape.compression = 4;
  KVXSO::DocumentRecord doc;
  doc.irn = "000000000123";
  doc.code_line = "T021000021T 1234567890U 0101";
  doc.transit_number = "021000021";
  doc.account_number = "1234567890";
  doc.serial_number = "0101";
  doc.check_number = "0101";
  doc.image = kvxtiff::test::CheckTiff(shape);

  auto queue = win::MessageQueue::ForCurrentThread();
  std::thread worker([&] {
    devices[0]->Complete(doc);
    queue->Post([] {});
  });
  // As the window does, data events are enabled again after each one.
  sink->on_event = [&](const std::string&) {
    EXPECT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);
  };
  // The worker's status updates (event 5) come between; the data events are those of event 1.
  auto data_events = [&] {
    std::vector<std::string> out;
    for (const std::string& text : sink->texts()) {
      if (text.rfind("1(", 0) == 0) out.push_back(text);
    }
    return out;
  };
  EXPECT_TRUE(platform::win::testing::PumpFor([&] { return data_events().size() >= 2; }));
  worker.join();
  ASSERT_EQ(data_events(), (std::vector<std::string>{"1(I4:0)", "1(I4:2)"}));
  for (const auto& e : sink->events()) EXPECT_EQ(e.thread, std::this_thread::get_id());

  EXPECT_EQ(app.Get("TransitNumber").bstr().ToUtf8(), "021000021");
  EXPECT_EQ(app.Get("AccountNumber").bstr().ToUtf8(), "1234567890");
  EXPECT_EQ(app.Get("SerialNumber").bstr().ToUtf8(), "0101");
  EXPECT_EQ(app.Get("IRN").bstr().ToUtf8(), doc.irn);
  const std::int32_t image = app.Number("ImageData");
  const std::int32_t size = app.Number("ImageSize");
  ASSERT_NE(image, 0);
  ASSERT_EQ(size, static_cast<std::int32_t>(doc.image.size()));

  pc::ComPtr<pc::IDispatch> tiff;
  ASSERT_EQ(pc::CreateInstanceByProgID("KVXTIFF.TIFF", pc::IID_IDispatch, tiff.put_void()),
            pc::S_OK);
  V ignored;
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "LoadFromMemory", pc::DISPATCH_METHOD,
                             {V::I4(image), V::I4(size)}, &ignored),
            pc::S_OK);
  V width;
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "TiffTagValue", pc::DISPATCH_PROPERTYGET, {V::I4(256)},
                             &width),
            pc::S_OK);
  EXPECT_EQ(width.integer(), 320);
  const std::filesystem::path file = root_.path() / "Checks" / "check-000000000123.tif";
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "UtilWriteToFile", pc::DISPATCH_METHOD,
                             {V::I4(image), V::I4(size), V::Utf8(file.string())}, &ignored),
            pc::S_OK);
  EXPECT_EQ(kvxtiff::test::ReadFile(file), doc.image);
  std::string report;
  EXPECT_TRUE(kvxtiff::test::TiffinfoAccepts(file, &report)) << report;

  EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  ASSERT_EQ(pc::CoRevokeClassObject(cookie), pc::S_OK);
}

// The whole stack an application meets: the control object and the service object from their
// registered libraries, the service object's driver proxy in direct mode loading the registered
// older-family driver, and the simulated scanner on a pseudo-terminal. A check goes through the
// scanner; the application gets DataEvent on its own thread (code line, image, completion) and
// reads the MICR fields. Once the scanner has captured the image, the application asks for it
// with GetImage (the current document's image, data event 2) and writes it through the TIFF
// object by the ImageData handle.
TEST_F(CheckScanApplicationTest, ScansACheckThroughTheDriverAndTheSimulatedScanner) {
  ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
  SimulatedCheckScanner scanner;
  kvxtiff::test::PageShape shape;
  shape.width = 320;
  shape.height = 144;
  shape.compression = 4;
  const std::vector<std::uint8_t> image = kvxtiff::test::CheckTiff(shape);
  scanner.LoadCheck("T021000021T 123456789O 0101", image);
  ASSERT_TRUE(scanner.PointDeviceKey(device_));

  pc::ComPtr<pc::IDispatch> co = CreateControl();
  ASSERT_TRUE(co);
  Application app(co.get());
  // The service object holds the control object while open: a test that stops early closes it,
  // so that no worker outlives the test.
  struct Closer {
    Application& app;
    ~Closer() { (void)app.Rc("Close"); }
  } closer{app};
  AdvisedSink events(co.get());
  ASSERT_TRUE(events.advised());
  // As the window does, data events are enabled again after each one.
  events.sink().on_event = [&](const std::string& text) {
    if (text.rfind("1(", 0) == 0) {
      EXPECT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);
    }
  };

  ASSERT_EQ(app.Rc("Open", {V::Utf8(device_)}), opos::OPOS_SUCCESS);
  ASSERT_EQ(app.Rc("ClaimDevice", {V::I4(1000)}), opos::OPOS_SUCCESS);
  ASSERT_EQ(app.Put("DeviceEnabled", {V::Bool(true)}), pc::S_OK);
  ASSERT_EQ(app.Get("DeviceEnabled").integer(), pc::VARIANT_TRUE) << app.Number("ResultCode");
  EXPECT_FALSE(scanner.sim().frames().empty());  // the driver talked to the scanner
  ASSERT_EQ(app.Put("DataEventEnabled", {V::Bool(true)}), pc::S_OK);

  ASSERT_EQ(app.Rc("BeginInsertion", {V::I4(2000)}), opos::OPOS_SUCCESS);
  scanner.CodeLineRead();
  ASSERT_TRUE(events.PumpUntilDataEvents(1));
  scanner.ImageReady();
  ASSERT_TRUE(events.PumpUntilDataEvents(2));
  EXPECT_EQ(app.Get("TransitNumber").bstr().ToUtf8(), "021000021");
  EXPECT_EQ(app.Get("AccountNumber").bstr().ToUtf8(), "123456789");
  EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), "T021000021T 123456789O 0101");

  // The image the scanner now holds, within five seconds; it comes with data event 2.
  EXPECT_EQ(app.Rc("GetImage", {V::I4(5000), V::Bool(false)}), opos::OPOS_SUCCESS);
  ASSERT_TRUE(events.PumpUntilDataEvents(3));
  scanner.Finished();
  ASSERT_TRUE(events.PumpUntilDataEvents(4));
  EXPECT_EQ(events.DataEvents(),
            (std::vector<std::string>{"1(I4:0)", "1(I4:1)", "1(I4:2)", "1(I4:10)"}));
  for (const auto& e : events.sink().events()) EXPECT_EQ(e.thread, std::this_thread::get_id());
  const std::int32_t handle = app.Number("ImageData");
  const std::int32_t size = app.Number("ImageSize");
  ASSERT_NE(handle, 0);
  ASSERT_EQ(size, static_cast<std::int32_t>(image.size()));
  // The image comes with the item reference number and the date and time the scanner keeps of
  // the document (the window names its display file by the number).
  EXPECT_EQ(app.Get("IRN").bstr().ToUtf8(), SimulatedCheckScanner::kIrn);
  EXPECT_EQ(app.Get("DateTime").bstr().ToUtf8(), SimulatedCheckScanner::kDateTime);

  pc::ComPtr<pc::IDispatch> tiff;
  ASSERT_EQ(pc::CreateInstanceByProgID("KVXTIFF.TIFF", pc::IID_IDispatch, tiff.put_void()),
            pc::S_OK);
  V ignored;
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "LoadFromMemory", pc::DISPATCH_METHOD,
                             {V::I4(handle), V::I4(size)}, &ignored),
            pc::S_OK);
  V width;
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "TiffTagValue", pc::DISPATCH_PROPERTYGET, {V::I4(256)},
                             &width),
            pc::S_OK);
  EXPECT_EQ(width.integer(), 320);
  const std::filesystem::path file = root_.path() / "Checks" / "check-0101.tif";
  ASSERT_EQ(pc::InvokeByName(tiff.get(), "UtilWriteToFile", pc::DISPATCH_METHOD,
                             {V::I4(handle), V::I4(size), V::Utf8(file.string())}, &ignored),
            pc::S_OK);
  EXPECT_EQ(kvxtiff::test::ReadFile(file), image);
  std::string report;
  EXPECT_TRUE(kvxtiff::test::TiffinfoAccepts(file, &report)) << report;

  EXPECT_EQ(app.Rc("ReleaseDevice"), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
}

}  // namespace
}  // namespace KVXCO::testing
