// The COM object, created by ProgID through the registry, driving the simulated scanner through
// its dispatch.
#include "platform/com/testing/run_with_root.h"
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvxcommon/KVXScannerData.h"
#include "kvxcommon/KVXScannerLib.h"
#include "kvxcommon/testing/ScannerTypeLibLines.h"
#include "platform/com/testing/type_walk.h"
#include "TarnScannerInterface/SurfaceResults.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/win/clock.h"
#include "platform/win/known_folders.h"
#include "sim/serialscanner.h"
#include "tiff_pages.h"

// Exercises the driver as a COM client would: the server is registered in a temporary registry,
// the object is created by ProgID, and calls go through its dispatch by name. ProcessCmd runs
// commands, SIData reads and writes items, and LastScannerReturnCode tells why something failed.
// Records travel as byte arrays inside variants. At the other end of the serial line sits a
// simulated scanner whose state the cases set beforehand and whose frames and writes they inspect
// afterwards. The download cases use the same object to pass raw bytes to the simulator's boot
// loader.
extern char** environ;

namespace tarn::test {
namespace {

using namespace platform::com;
using namespace KVXScannerLib;
namespace win = platform::win;

// The status decides, not its code: OkWithCode(16) is a success on both surfaces, while a failure
// that carries code 0 is still VARIANT_FALSE and S_FALSE. S_FALSE passes a SUCCEEDED test, so the
// cases below compare with S_OK exactly.
TEST(SurfaceResults, OneTableForBothSurfaces) {
  struct Case {
    kj::base::Status status;
    VARIANT_BOOL command;
    HRESULT data;
  } cases[] = {
      {kj::base::Status::Ok(), VARIANT_TRUE, S_OK},
      {kj::base::Status::OkWithCode(16), VARIANT_TRUE, S_OK},
      {kj::base::Status(20002, "TarnScanner", "no speed"), VARIANT_FALSE, S_FALSE},
      {kj::base::Status(0, "TarnInterface", "missing"), VARIANT_FALSE, S_FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToSurface(c.status).command, c.command);
    EXPECT_EQ(ToSurface(c.status).data, c.data);
  }
}

using platform::com::testing::RunWithRoot;

// Counts OnScannerDisconnected.
class Sink : public IDispatch {
 public:
  // The event interface is a dispinterface, so its calls arrive through IDispatch::Invoke and one
  // pointer serves all three IDs. Without the event IID here, a source that asks the sink for that
  // interface would be turned away.
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IKVXScannerEvents) {
      return static_cast<IDispatch*>(this);
    }
    return nullptr;
  }
  HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return S_OK;
  }
  // Events come by DISPID, so no name has to be resolved.
  HRESULT GetIDsOfNames(const Guid&, std::span<const std::u16string>, std::uint32_t,
                        DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, const Guid&, std::uint32_t, std::uint16_t, DispParams*, Variant*,
                 ExcepInfo*, std::uint32_t*) override {
    // Other events are accepted and ignored, so the count holds disconnects alone.
    if (id == DISPID_OnScannerDisconnected) ++disconnected;
    return S_OK;
  }
  int disconnected = 0;
};

// Holds a registered server, a driver object and a simulated scanner for one case, with short
// helpers around the dispatch calls. Every case gets its own set, so registry keys, faults and
// recorded frames do not leak from one case into the next.
class TarnComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration has to come first: the ProgID is looked up in the registry that this run of the
    // registration tool fills under root_.
    ASSERT_EQ(RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
    ASSERT_EQ(CreateInstanceByProgID("TarnScannerInterface.TarnInterface", IID_ITarnInterface,
                                     driver_.put_void()),
              S_OK);
  }
  std::string Read(const std::string& path, const std::string& name = "") {
    return win::DefaultRegistryStore().GetString(win::Hive::kClassesRoot, path, name).value;
  }

  // Sends a command and returns its VARIANT_TRUE or VARIANT_FALSE. The dispatch call itself must
  // give S_OK even when the command fails, so a refused command shows in the return value only.
  // The data variant goes by reference, which lets the driver write its answer into the caller's
  // variant.
  bool Cmd(enScannerCmds cmd, std::int32_t p1, std::int32_t p2, Variant* data) {
    Variant result;
    EXPECT_EQ(InvokeByName(driver_.get(), "ProcessCmd", DISPATCH_METHOD,
                           {Variant::I4(cmd), Variant::I4(p1), Variant::I4(p2),
                            data != nullptr ? Variant::ByRefVariant(data) : Variant()},
                           &result),
              S_OK);
    // VARIANT_TRUE is -1, so a plain comparison with 1 would miss it.
    return result.integer() == VARIANT_TRUE;
  }
  // Reads an item and hands back the HRESULT unchecked, because S_FALSE is an expected answer in
  // many cases. An item can answer in two ways: through the data variant, or through the property
  // value that lands in value.
  HRESULT Get(enSIDataEnum id, std::int32_t q, Variant* data, std::int32_t* value = nullptr) {
    Variant result;
    Variant empty;
    // A caller without data still passes a reference, to a local empty variant, so the driver has
    // somewhere to write.
    const HRESULT hr = InvokeByName(driver_.get(), "SIData", DISPATCH_PROPERTYGET,
                                    {Variant::I4(id), Variant::I4(q),
                                     Variant::ByRefVariant(data != nullptr ? data : &empty)},
                                    &result);
    if (value != nullptr) *value = result.integer();
    return hr;
  }
  // The new value goes last, after the property's own three arguments, as a property put expects.
  // The data goes by value here, so nothing the driver does to it reaches the caller.
  HRESULT Put(enSIDataEnum id, std::int32_t v, Variant data = Variant()) {
    return InvokeByName(driver_.get(), "SIData", DISPATCH_PROPERTYPUT,
                        {Variant::I4(id), Variant::I4(0), data, Variant::I4(v)}, nullptr);
  }
  std::int32_t LastCode() {
    Variant r;
    EXPECT_EQ(InvokeByName(driver_.get(), "LastScannerReturnCode", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    return r.integer();
  }
  // Unpacks a record from a variant's bytes. Bytes that do not unpack fail the test, and the
  // zeroed record returned then lets the caller go on without touching an empty optional.
  template <class R>
  static R Record(const Variant& v) {
    std::optional<R> r = UnpackRecord<R>(v);
    EXPECT_TRUE(r.has_value());
    return r.value_or(R{});
  }
  // Builds the connection record for the simulator's device. The variant is a member because the
  // driver writes the settings that worked back into it, and a case can read them after the call.
  bool Connect(const char* settings = "19200,N,8,1") {
    stConnectionParams p{};
    std::snprintf(p.szPortName, sizeof p.szPortName, "%s", sim_.device_path().c_str());
    std::snprintf(p.szCommSettings, sizeof p.szCommSettings, "%s", settings);
    p.lReadTimeout = 200;
    connection_ = Variant::Bytes(RecordBytes(p));
    return Cmd(SI_CONNECT_DIRECT, 0, 0, &connection_);
  }

  // Members are destroyed in reverse order: the driver goes before the simulator it talks to, and
  // the temporary root goes last.
  win::ScopedTempDataRoot root_;
  win::SimulatedClock clock_;
  // Declared after clock_, which it refers to.
  win::ScopedClockOverride clock_override_{clock_};
  sim::serialscanner::SerialScanner sim_;
  ComPtr<ITarnInterface> driver_;
  Variant connection_;
};

TEST_F(TarnComTest, RegisteredByItsIdentity) {
  const std::string clsid = "CLSID\\" + CLSID_TarnInterface.ToString();
  EXPECT_EQ(Read(clsid), "TarnInterface Class");
  EXPECT_EQ(Read(clsid + "\\ProgID"), "TarnScannerInterface.TarnInterface.1");
  EXPECT_EQ(Read(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Read("TarnScannerInterface.TarnInterface\\CurVer"), "TarnScannerInterface.TarnInterface.1");
  EXPECT_EQ(Read("AppID\\TarnScannerInterface.DLL", "AppID"), "{FE95F3DB-2E81-48AC-8F10-CFD9F8C1E3FE}");
  // Only the driver's own interface, never IKVXScanner's IID.
  ComPtr<IKVXScanner> bare;
  // The type library lists IKVXScanner for the class, as the next case shows, but the object does
  // not hand it out under that IID.
  EXPECT_NE(driver_->QueryInterface(IID_IKVXScanner, bare.put_void()), S_OK);
  auto info = driver_.As<ISupportErrorInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_ITarnInterface), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

// The object's type information is ITarnInterface of TarnScannerInterfaceLib; the library walked
// from it holds what it is published to hold, and registration writes and removes its keys.
TEST_F(TarnComTest, TypeInformationLeadsToTheWholeDriverLibrary) {
  std::uint32_t count = 0;
  ASSERT_EQ(driver_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  // 0 is the one index that the count of 1 allows; 0x409 is the US English locale.
  ASSERT_EQ(driver_->GetTypeInfo(0, 0x409, info.put()), S_OK);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  KVXScannerLib::testing::Lines want = {
      "library TarnScannerInterfaceLib {A17D234C-497D-47A8-838D-4543359E641D} 1.0 lcid=409 "
      "\"TarnScannerInterface 1.0 Type Library\"",
      "dispinterface _ITarnInterfaceEvents {EBB2B676-B194-457F-A9B3-121DE224A15F} : IDispatch "
      "\"_ITarnInterfaceEvents Interface\"",
      "coclass TarnInterface {8F964E23-803B-42A5-AA98-4BC25CB7ACEA} \"TarnInterface Class\"",
      "TarnInterface has ITarnInterface default",
      "TarnInterface has IKVXScanner",
      "TarnInterface has _ITarnInterfaceEvents default source",
  };
  // The shared scanner vocabulary and the driver interface come from common helpers. Only the
  // lines peculiar to this library are written out above.
  for (auto& line : KVXScannerLib::testing::ExpectedScannerVocabulary()) want.push_back(line);
  for (auto& line : KVXScannerLib::testing::ExpectedDriverInterface(
           "ITarnInterface", "{5E48B82F-FAE5-432A-8FCB-F955EE8F0305}")) {
    want.push_back(line);
  }
  platform::com::testing::ExpectSameLines(platform::com::testing::WalkTypeLib(lib.get()), want);

  const std::string key = "TypeLib\\{A17D234C-497D-47A8-838D-4543359E641D}";
  EXPECT_EQ(Read(key + "\\1.0"), "TarnScannerInterface 1.0 Type Library");
  EXPECT_EQ(Read(key + "\\1.0\\409\\win32"), std::string(KJ_TARN_SERVER));
  EXPECT_EQ(Read("Interface\\{5E48B82F-FAE5-432A-8FCB-F955EE8F0305}\\TypeLib"),
            "{A17D234C-497D-47A8-838D-4543359E641D}");
  // The same tool with /u. Both the library key and the interface key have to go, or stale entries
  // would point at a removed server.
  ASSERT_EQ(RunWithRoot(root_.path(), {KJ_REGSVR, "/u", KJ_TARN_SERVER}), 0);
  EXPECT_FALSE(win::DefaultRegistryStore().KeyExists(win::Hive::kClassesRoot, key));
  EXPECT_FALSE(win::DefaultRegistryStore().KeyExists(win::Hive::kClassesRoot,
                                                     "Interface\\{5E48B82F-FAE5-432A-8FCB-F955EE8F0305}"));
}

TEST_F(TarnComTest, ConnectsInitialisesAndReadsThroughTheDispatch) {
  sim_.SetLine(57600);
  sim_.SetVersion(5, 2, 1);
  sim_.SetModel("DS3100i");
  // This command is accepted without any traffic: the simulator has heard no frame afterwards, and
  // the real connect follows.
  EXPECT_TRUE(Cmd(SI_CONNECT_VIA_AGENT, 0, 0, nullptr));
  EXPECT_TRUE(sim_.frames().empty());
  ASSERT_TRUE(Connect());
  // The caller asked for 19200; the record now names the speed the search found.
  EXPECT_STREQ(Record<stConnectionParams>(connection_).szDeviceControl, "57600,N,8,1");
  ASSERT_TRUE(Cmd(SI_INITIALIZE, 0, 0, nullptr));

  Variant data;
  ASSERT_EQ(Get(SI_SCANNERINFO, 0, &data), S_OK);
  const stScannerInfo info = Record<stScannerInfo>(data);
  EXPECT_STREQ(info.szModelName, "DS3100I");
  EXPECT_STREQ(info.szSerialNumber, "SN-4711-A");
  EXPECT_STREQ(info.szSoftwareVersion, "5.02.01");
  EXPECT_EQ(info.lScannerType, 1);

  // All five simulated values are non-zero, so the zeros expected below for document count and
  // extended status come from the driver and not from an idle scanner.
  sim_.SetStatus(0x41, 2, 7, 1, 5000);
  ASSERT_EQ(Get(SI_SCANNERSTATUS, 0, &data), S_OK);
  const stScannerStatus st = Record<stScannerStatus>(data);
  EXPECT_EQ(st.lStatus, 0x41);
  EXPECT_EQ(st.lDocumentCount, 0);
  EXPECT_EQ(st.lExtendedStatus, 0);
  EXPECT_EQ(st.lImageCount, 2);

  // Configuration: the network text written and read back, and the serial text.
  stConfigOpts c{};
  c.lConfigItem = 0x6E19;
  c.lConfigOptions = 0xE1;
  std::snprintf(c.achConfig, sizeof c.achConfig, "192.168.001.010,255.255.255.000,Router,CommA,1,8080");
  ASSERT_EQ(Put(SI_CONFIG, 0, Variant::Bytes(RecordBytes(c))), S_OK);
  // The scanner answers a read with the record it was given (after id, selector and form).
  const std::vector<std::uint8_t> written = sim_.config_writes().back();
  ASSERT_EQ(written.size(), 16u);
  // Of the 16 written bytes the first four are the header, so the 12 after them become the stored
  // record.
  sim_.SetConfig(0x6E19, std::vector<std::uint8_t>(written.begin() + 4, written.end()));
  // The text is cleared before the read; otherwise an input handed back unchanged would pass as a
  // good answer.
  std::memset(c.achConfig, 0, sizeof c.achConfig);
  data = Variant::Bytes(RecordBytes(c));
  ASSERT_EQ(Get(SI_CONFIG, 0, &data), S_OK);
  EXPECT_STREQ(Record<stConfigOpts>(data).achConfig,
               "192.168.001.010,255.255.255.000,Router,CommA,1,8080");
  c = {};
  c.lConfigItem = 0xEF01;
  std::snprintf(c.achConfig, sizeof c.achConfig, "not a speed");
  // A text with no scanner form is refused, and the reason is left in the last code.
  EXPECT_EQ(Put(SI_CONFIG, 0, Variant::Bytes(RecordBytes(c))), S_FALSE);
  EXPECT_EQ(LastCode(), 20008);
  EXPECT_TRUE(Cmd(SI_SET_COMMPORT, 1, 0, &(data = Variant::Utf8("9600,N,8,1"))));
  // Item 0xEF01 low byte first, then 1, baud code 5 for 9600 and framing 0 for N,8,1.
  EXPECT_EQ(sim_.config_writes().back(), (std::vector<std::uint8_t>{0x01, 0xEF, 1, 5, 0}));

  // Images: store, stored read, header only, size.
  const std::vector<std::uint8_t> page = LibtiffG4(400, 200, {[](int x, int y) { return x < 3 || y < 3; }});
  sim_.SetCurrentImage(page);
  std::int32_t size = 0;
  ASSERT_EQ(Get(SI_GET_IMG_SIZE, 0, &data, &size), S_OK);
  EXPECT_EQ(size, static_cast<std::int32_t>(page.size()));
  ASSERT_TRUE(Cmd(SI_STORE_IMAGE, 0, 0, nullptr));
  ASSERT_EQ(Get(SI_STORED_IMG_STATUS, 0, &data, &size), S_OK);
  // The stored image reports the same size as the current one, which shows that the store took the
  // whole page.
  EXPECT_EQ(size, static_cast<std::int32_t>(page.size()));
  stImgRetrievalOptions o{};
  // Index 0 addresses the image just stored; the later read uses -1 for the current one. The
  // options go in and the image comes back in the same variant, so it has to be filled again
  // before each read.
  o.lImgIndex = 0;
  data = Variant::Bytes(RecordBytes(o));
  ASSERT_EQ(Get(SI_GET_IMG, 0, &data), S_OK);
  ASSERT_NE(data.array(), nullptr);
  // Byte for byte the simulator's page: a plain read does not encode the image again.
  EXPECT_EQ(data.array()->bytes(), page);

  // The current image endorsed on the way: libtiff's tools take it and its size is kept.
  stVirtualEndorsementOpts e{};
  e.bTextEnable = 1;
  e.ptZoneOrigin = {200, 100};
  e.sizeZone = {1800, 500};
  std::snprintf(e.szText, sizeof e.szText, "DEPOSIT ONLY");
  std::snprintf(e.szFontName, sizeof e.szFontName, "System");
  e.lFontSize = 24;
  // The endorsement is put before the image is read, since it is applied while the image is
  // fetched.
  ASSERT_EQ(Put(SI_VIRTUAL_ENDORSEMENT, 0, Variant::Bytes(RecordBytes(e))), S_OK);
  o = {};
  o.lImgIndex = -1;
  o.dwImgOptions = 0x1000000;
  data = Variant::Bytes(RecordBytes(o));
  ASSERT_EQ(Get(SI_GET_IMG, 0, &data), S_OK);
  const std::vector<std::uint8_t> endorsed = data.array()->bytes();
  EXPECT_NE(endorsed, page);
  std::string out;
  // An independent TIFF reader has to accept the result, so a file that merely differs from the
  // page is not enough.
  EXPECT_EQ(RunTiffTool("tiffcp", endorsed, &out), 0) << out;
  const PagePixels p = ReadPage(endorsed, 0);
  EXPECT_EQ(p.width, 400u);
  EXPECT_EQ(p.height, 200u);

  // FTP and the download texts.
  stFTPOptions f{0x41, 1, 2};
  data = Variant::Bytes(RecordBytes(f));
  ASSERT_TRUE(Cmd(SI_FTP_IMAGES, 0, 0, &data));
  EXPECT_EQ(sim_.frames().back().data, (std::vector<std::uint8_t>{0x41, 0x70, 0x62, 0x81, 0x62}));
  sim_.SetFtpStatus(0, 0);
  ASSERT_EQ(Get(SI_FTP_STATUS, 0, &data), S_OK);  // nothing changed is no failure
  stVTCParams v{};
  std::snprintf(v.szTerminalModel, sizeof v.szTerminalModel, "T7");
  std::snprintf(v.szModemPhoneNum, sizeof v.szModemPhoneNum, "5550100");
  ASSERT_EQ(Put(SI_VTC_PARMS, 0, Variant::Bytes(RecordBytes(v))), S_OK);
  // The record still holds the two short texts that just went through. Another 260 characters make
  // the put fail, with 221 as the last code.
  std::memset(v.szApplicationId, 'a', 200);
  std::memset(v.szTerminalId, 't', 60);
  EXPECT_EQ(Put(SI_VTC_PARMS, 0, Variant::Bytes(RecordBytes(v))), S_FALSE);
  EXPECT_EQ(LastCode(), 221);

  ASSERT_TRUE(Cmd(SI_DISCONNECT, 0, 0, nullptr));
}

TEST_F(TarnComTest, FaultsAndEvents) {
  auto container = driver_.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IKVXScannerEvents, point.put()), S_OK);
  // The ComPtr holds its own reference, so the counter can be read whatever the connection point
  // does with the sink.
  ComPtr<Sink> sink = ComObject<Sink>::Create();
  std::uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);

  // A scanner at a speed the search never tries: 20002, no hang.
  sim_.SetLine(4800);
  // The object stays usable after a failed connect: the next one succeeds on the same driver. No
  // event is fired either, as the count of 2 further down shows.
  EXPECT_FALSE(Connect("9600,N,8,1"));
  EXPECT_EQ(LastCode(), 20002);

  sim_.SetLine(9600);
  ASSERT_TRUE(Connect("9600,N,8,1"));
  std::int32_t connected = 0;
  ASSERT_EQ(Get(SI_IS_DEVICE_CONNECTED, 0, nullptr, &connected), S_OK);
  // -1 is VARIANT_TRUE seen as an integer.
  EXPECT_EQ(connected, -1);

  // A silent scanner: each failed status read fires the event (the last result stays).
  const std::int32_t before = LastCode();
  // Six faults cover two status reads of three attempts each. Both reads fail, and the scanner
  // then answers again.
  sim_.InjectFault(sim::serialscanner::Fault::kSilent, 6);
  EXPECT_EQ(Get(SI_SCANNERSTATUS, 0, nullptr), S_FALSE);
  EXPECT_EQ(Get(SI_SCANNERSTATUS, 0, nullptr), S_FALSE);
  EXPECT_EQ(LastCode(), before);
  EXPECT_EQ(sink->disconnected, 2);

  // The cable pulled: the connection query reports it once.
  sim_.PullCable();
  // The query succeeds as a call and gives the bad news in its value.
  ASSERT_EQ(Get(SI_IS_DEVICE_CONNECTED, 0, nullptr, &connected), S_OK);
  EXPECT_EQ(connected, 0);
  ASSERT_EQ(Get(SI_IS_DEVICE_CONNECTED, 0, nullptr, &connected), S_OK);
  // Two queries ran after the cable was pulled, but the count rose by one, from 2 to 3: the second
  // finds the connection already ended.
  EXPECT_EQ(sink->disconnected, 3);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(TarnComTest, RawBytesOutsideTheExchange) {
  ASSERT_TRUE(Connect("9600,N,8,1"));
  sim_.SendRaw({7, 8, 9, 10, 11});
  Variant data;
  // Starts at 1, so that the 0 expected after the read must have been written by it.
  std::int32_t value = 1;
  // Takes three of the five bytes. The other two stay on the line and are what the open-ended read
  // below returns.
  ASSERT_EQ(Get(SI_GET_BYTES, 3, &data, &value), S_OK);
  EXPECT_EQ(value, 0);
  ASSERT_NE(data.array(), nullptr);
  EXPECT_EQ(data.array()->bytes(), (std::vector<std::uint8_t>{7, 8, 9}));
  data = Variant();
  ASSERT_EQ(Get(SI_GET_BYTESEX, 0, &data, &value), S_OK);
  EXPECT_EQ(data.array()->bytes(), (std::vector<std::uint8_t>{10, 11}));
  EXPECT_EQ(Get(SI_GET_BYTESEX, 0, &data), S_FALSE);  // nothing came
  // For SI_GET_BYTES, too, an empty line is a failure and not an empty block.
  EXPECT_EQ(Get(SI_GET_BYTES, 0, &data), S_FALSE);

  // Bytes sent as they are: a presence frame the scanner hears and answers.
  const std::size_t before = sim_.frames().size();
  // These bytes are already a complete frame, with command 0x7F in second place. The driver adds
  // nothing, and the simulator counts one more frame.
  data = Variant::Bytes(std::vector<std::uint8_t>{0x02, 0x7F, 0x01, 0x00, 0x7D, 0x7F});
  ASSERT_TRUE(Cmd(SI_SEND_BYTES, 0, 0, &data));
  data = Variant();
  // The scanner's answer has to be read here as raw bytes, as no exchange is waiting for it.
  ASSERT_EQ(Get(SI_GET_BYTES, 6, &data), S_OK);
  EXPECT_EQ(data.array()->bytes().size(), 6u);
  ASSERT_EQ(sim_.frames().size(), before + 1);
  EXPECT_EQ(sim_.frames().back().command, 0x7F);
  // With no data there is nothing to send, and the command fails.
  EXPECT_FALSE(Cmd(SI_SEND_BYTES, 0, 0, nullptr));
}

TEST_F(TarnComTest, ControlPrinterAndStripeThroughTheDispatch) {
  sim_.SetVersion(5, 2, 1);
  ASSERT_TRUE(Connect("9600,N,8,1"));
  ASSERT_TRUE(Cmd(SI_INITIALIZE, 0, 0, nullptr));

  // The control commands answer success; their failures show only in the last code.
  sim_.SetStatus(0x10, 0, 0, 0, 0);
  EXPECT_TRUE(Cmd(SI_ACK_POWERUP, 0, 0, nullptr));
  // The acknowledge takes the 0x10 out of the scanner's status word, which leaves 0.
  EXPECT_EQ(sim_.status_word(), 0u);
  EXPECT_TRUE(Cmd(SI_RESET_STATUS, 0, 0, nullptr));
  std::int32_t value = 0;
  ASSERT_EQ(Get(SI_IS_STANDBY, 0, nullptr, &value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(Cmd(SI_SET_DONE, 1, 0, nullptr));
  // The first parameter sets or clears this one bit, so the command is run both ways.
  EXPECT_NE(sim_.status_word() & 0x2000000, 0u);
  EXPECT_TRUE(Cmd(SI_SET_DONE, 0, 0, nullptr));
  EXPECT_EQ(sim_.status_word() & 0x2000000, 0u);
  sim_.SetStatus(0x8000, 0, 0, 0, 0);
  ASSERT_EQ(Get(SI_IS_OVERRIDEALLOWED, 0, nullptr, &value), S_OK);
  // With 0x8000 in the status word the item answers true.
  EXPECT_EQ(value, -1);

  sim_.SetErrorDetail(2, 77);
  ASSERT_EQ(Get(SI_ERROR_DETAILS, 2, nullptr, &value), S_OK);
  EXPECT_EQ(value, 77);
  // Three silent replies, for command 72 alone, use up every attempt of this one query.
  sim_.InjectFault(sim::serialscanner::Fault::kSilent, 3, 72);
  ASSERT_EQ(Get(SI_ERROR_DETAILS, 2, nullptr, &value), S_OK);  // succeeds, with 0
  EXPECT_EQ(value, 0);

  sim_.SetSelfTestPasses(false);
  EXPECT_FALSE(Cmd(SI_RUN_SELFTEST, 1, 0, nullptr));
  // The command fails as a whole here, unlike the control commands above, and leaves its own code.
  EXPECT_EQ(LastCode(), 20022);

  // The direct command's record comes back whole, also when the scanner refuses the command.
  stCommandMsg m{};
  m.lCmd = 0x7E;
  Variant msg = Variant::Bytes(RecordBytes(m));
  EXPECT_TRUE(Cmd(SI_DIRECT_COMMAND, 0, 0, &msg));
  EXPECT_EQ(Record<stCommandMsg>(msg).lCmd, 0x7E);
  // The command reports true although the scanner did not take 0x7E, so a caller has to look at
  // the last code; 16 stands there after the accepted command below.
  EXPECT_NE(LastCode(), 16);
  m.lCmd = 72;
  // The same detail query as above, built by hand: command 72 with the one byte 2. The 77 set
  // earlier comes back in the second response byte.
  m.btCmdMsg[0] = 2;
  m.lCmdMsgLen = 1;
  msg = Variant::Bytes(RecordBytes(m));
  EXPECT_TRUE(Cmd(SI_DIRECT_COMMAND, 0, 0, &msg));
  EXPECT_EQ(Record<stCommandMsg>(msg).btResponseMsg[1], 77);
  EXPECT_EQ(LastCode(), 16);

  // Printing: a refused chunk fails the command with the printer's code.
  Variant line = Variant::Bytes(std::vector<std::uint8_t>(300, 'X'));
  EXPECT_TRUE(Cmd(SI_PRINT_BUFFER, 0, 0, &line));
  // 300 characters do not fit into one print frame, so they go out as two chunks.
  EXPECT_EQ(sim_.printed().size(), 2u);
  sim_.SetPrinter(0xC1, {0xC1});
  EXPECT_FALSE(Cmd(SI_PRINT_BUFFER, 0, 0, &line));
  EXPECT_EQ(LastCode(), 20047);
  ASSERT_EQ(Get(SI_PRINTER_STATUS, 0, nullptr, &value), S_OK);
  EXPECT_EQ(value, 0xC1);

  // A card swiped: tracks read with SI_LOAD_MSR_DATA, the fields as texts.
  sim_.SwipeCard("", ";5500000000000004=28011010000?", "");
  EXPECT_TRUE(Cmd(SI_STATUS_PURGE_DATA, 0, 0, nullptr));  // the store is reset
  // The purge emptied the card store, so the card is swiped again before the tracks are loaded.
  sim_.SwipeCard("", ";5500000000000004=28011010000?", "");
  // Track, parsing and current track are set before the load, so the fields read below come from
  // the track chosen here.
  ASSERT_EQ(Put(SI_MSR_TRACKS_TO_READ, 2), S_OK);
  ASSERT_EQ(Put(SI_MSR_PARSE_DATA, 1), S_OK);
  ASSERT_EQ(Put(SI_MSR_CURRENT_TRACK_ID, 1), S_OK);
  EXPECT_TRUE(Cmd(SI_LOAD_MSR_DATA, 0, 0, nullptr));
  Variant text;
  ASSERT_EQ(Get(SI_MSR_PRIMARY_ACCOUNT_NUM, 0, &text), S_OK);
  EXPECT_EQ(text.bstr().view(), u"5500000000000004");
  ASSERT_EQ(Get(SI_MSR_EXPIRATION_DATE, 0, &text), S_OK);
  // The first four digits after the "=" of the track.
  EXPECT_EQ(text.bstr().view(), u"2801");
  ASSERT_EQ(Get(SI_MSR_TRACKS_TO_READ, 0, nullptr, &value), S_OK);
  EXPECT_EQ(value, 2);

  // The capability table as the scanner reported it: the model row is there.
  Variant caps;
  ASSERT_EQ(Get(SI_GET_CAPABILITIES, 0, &caps), S_OK);
  ASSERT_NE(caps.array(), nullptr);
  const std::vector<std::uint8_t> xml = caps.array()->bytes();
  // The table keeps the model as the scanner spells it, with a small i; the scanner info record
  // gives the name in capitals.
  EXPECT_NE(std::string(xml.begin(), xml.end()).find("DS4100i"), std::string::npos);
  // The text ends with a zero byte that belongs to the array, so its size is one more than the
  // text's length.
  EXPECT_EQ(xml.back(), 0);
}

TEST_F(TarnComTest, OcrZonesThroughTheDispatch) {
  ASSERT_TRUE(Connect("9600,N,8,1"));
  stOcrZone z{};
  z.OcrFont = 1;
  std::snprintf(z.ZoneID, sizeof z.ZoneID, "%s", "AMT");
  z.x = 0x10000 + 5;  // taken as 16 bits
  z.w = 100;
  z.h = 20;
  Variant zone = Variant::Bytes(RecordBytes(z));
  ASSERT_TRUE(Cmd(SI_OCR_ADD_ZONE, 0, 0, &zone));
  std::int32_t value = 0;
  // Zone names are passed as bytes with their closing zero.
  Variant id = Variant::Bytes(std::vector<std::uint8_t>{'A', 'M', 'T', 0});
  ASSERT_EQ(Get(SI_OCR_IS_ZONEID_UNIQUE, 0, &id, &value), S_OK);
  // 0 is false: the name is already taken by the zone just added.
  EXPECT_EQ(value, 0);
  ASSERT_EQ(Put(SI_OCR_IS_ACTIVE, 1), S_OK);
  ASSERT_EQ(Put(SI_OCR_IS_MICR_DETECT, 1), S_OK);
  stConfigOpts flow{};
  flow.lConfigItem = 0x6F09;
  flow.lDocumentDestination = 1;
  EXPECT_EQ(Put(SI_CONFIG, 0, Variant::Bytes(RecordBytes(flow))), S_OK);
  // The zone travels inside the configuration write. After the first bytes come x, y, width and
  // height as 16-bit numbers, low byte first: 5, 0, 100 and 20. x was given as 0x10005 and has
  // lost its upper part. The zone name with its zero closes the record.
  EXPECT_EQ(sim_.config_writes().back(),
            (std::vector<std::uint8_t>{0x09, 0x6F, 0x73, 0x05, 0x41, 0x00, 0x00, 5, 0, 0, 0, 100, 0,
                                       20, 0, 'A', 'M', 'T', 0}));
  sim_.SetOcrResult("AMT", "42.17", {99, 98, 97, 96, 95});
  ASSERT_TRUE(Cmd(SI_LOAD_OCR_DATA, 0, 0, nullptr));
  // The result items answer for the current zone, so the results are loaded and the zone chosen
  // before they are read.
  ASSERT_TRUE(Cmd(SI_OCR_SET_CURRENT_ZONE, 0, 0, &id));
  Variant text;
  ASSERT_EQ(Get(SI_OCR_RECO_RESULTS, 0, &text), S_OK);
  EXPECT_EQ(text.bstr().view(), u"42.17");
  // Positions count from 0: position 2 is the third confidence in the list, 97.
  ASSERT_EQ(Put(SI_OCR_RESULT_POSITION, 2), S_OK);
  ASSERT_EQ(Get(SI_OCR_CONFIDENCE_RESULT, 0, nullptr, &value), S_OK);
  EXPECT_EQ(value, 97);

  Variant other = Variant::Bytes(std::vector<std::uint8_t>{'X', 0});
  // A name that no zone has is refused by both commands, and zone AMT stays in place to be cleared
  // below.
  EXPECT_FALSE(Cmd(SI_OCR_CLEAR_ZONES, 0, 0, &other));
  EXPECT_FALSE(Cmd(SI_OCR_SET_CURRENT_ZONE, 0, 0, &other));
  EXPECT_TRUE(Cmd(SI_OCR_CLEAR_ZONES, 0, 0, &id));
  EXPECT_TRUE(Cmd(SI_OCR_LOCATE_EMPTY_ZONE, 0, 0, nullptr));
}

// An S-record line: type, the bytes after the count (address and data), checksum, line end.
std::string SRecord(char type, const std::vector<std::uint8_t>& body, int checksum_error = 0) {
  char text[8];
  std::string line = std::string("S") + type;
  // The count covers the body and the checksum byte, and it is part of the sum itself.
  unsigned sum = static_cast<unsigned>(body.size() + 1);
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(body.size() + 1));
  line += text;
  for (std::uint8_t b : body) {
    sum += b;
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
  }
  // The checksum is the complement of the sum's low byte. A type 7 record with four zero bytes has
  // count 5 and sum 5, so it ends in FA: S70500000000FA. A checksum_error of 1 gives a record that
  // is wrong in this byte alone.
  std::snprintf(text, sizeof text, "%02X", static_cast<std::uint8_t>(~sum + checksum_error));
  return line + text + "\r\n";
}
// The body of a type 0 record: two zero address bytes, then the text.
std::vector<std::uint8_t> Header(const std::string& text) {
  std::vector<std::uint8_t> b(2 + text.size(), 0);
  std::copy(text.begin(), text.end(), b.begin() + 2);
  return b;
}
// The body of a type 3 record: a 32-bit address, high byte first, then n bytes that count up from
// first. Neighbouring bytes differ, so a shifted block would show.
std::vector<std::uint8_t> Data(std::uint32_t address, std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(address >> 24),
                                 static_cast<std::uint8_t>(address >> 16),
                                 static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address)};
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

// A firmware transfer to the boot loader through the driver's raw paths: the boot-code
// connection, bytes out (SI_SEND_BYTES) and the loader's answers (SI_GET_BYTES, SI_GET_BYTESEX).
// A real loader answers within a character time, well inside the driver's read time-out (100 ms
// once an open-ended read has run); the simulated one is a thread of this machine. So each read
// first waits until the loader has taken every byte sent: the answer is then on the line, and a
// read that comes back empty is the driver's, not a late answer left for the next step.
class TarnDownloadTest : public TarnComTest {
 protected:
  bool Send(const std::string& text) {
    Variant bytes = Variant::Bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!Cmd(SI_SEND_BYTES, 0, 0, &bytes)) return false;
    // Only bytes the driver accepted are counted. Answer waits until the loader has taken this
    // total, so a count that ran ahead would make it wait for bytes that were not sent.
    sent_ += text.size();
    return true;
  }
  // With a count it reads up to that many bytes, without one until the line falls silent. Any
  // failure gives an empty string, so callers need to compare texts only.
  std::string Answer(std::int32_t count = 0) {
    sim_.WaitLoaderTaken(sent_);
    Variant data;
    if (Get(count > 0 ? SI_GET_BYTES : SI_GET_BYTESEX, count, &data) != S_OK || data.array() == nullptr) {
      return "";
    }
    const std::vector<std::uint8_t> b = data.array()->bytes();
    return std::string(b.begin(), b.end());
  }
  // Takes the scanner from its application to the boot loader. The exit command goes out at the
  // application's 9600, then the port is closed and opened again at 57600 with the boot-code
  // connect. The loader names itself after the three asterisks.
  void ToLoader() {
    sim_.SetVersion(5, 2, 1);
    ASSERT_TRUE(Connect("9600,N,8,1"));
    ASSERT_TRUE(Cmd(SI_VTC_EXIT_TO_RCP, 0, 0, nullptr));
    ASSERT_TRUE(Cmd(SI_DISCONNECT, 0, 0, nullptr));
    ASSERT_TRUE(Connect("57600,N,8,1", SI_CONNECT_RCP_DIRECT));
    ASSERT_TRUE(Send("***"));
    ASSERT_NE(Answer().find("Tarn5000"), std::string::npos);
  }
  // One block: "1", the records with their echoes, then 0xFF. The loader's last answer.
  std::string Block(const std::vector<std::string>& records) {
    if (!Send("1")) return "send failed";
    const std::string opened = Answer();
    // Whatever the loader says instead of its invitation is handed to the caller, so a refusal
    // shows up in the comparison there.
    if (opened.find("receive") == std::string::npos) return opened;
    for (const std::string& r : records) {
      if (!Send(r)) return "send failed";
      // A good record comes back unchanged, so its own length is the number of bytes to wait for.
      // A refusal such as "BAD " and a line end is shorter than most records, and still arrives
      // here as what came before the time-out.
      const std::string echo = Answer(static_cast<std::int32_t>(r.size()));
      if (echo != r) return echo;
    }
    // The single byte 0xFF ends the block; the loader then checks it as a whole and gives its
    // verdict.
    if (!Send("\xFF")) return "send failed";
    return Answer();
  }
  // Hides the base class's Connect and adds the choice of command, so the same record can open the
  // application or the boot-code connection.
  bool Connect(const char* settings, enScannerCmds how = SI_CONNECT_DIRECT) {
    stConnectionParams p{};
    std::snprintf(p.szPortName, sizeof p.szPortName, "%s", sim_.device_path().c_str());
    std::snprintf(p.szCommSettings, sizeof p.szCommSettings, "%s", settings);
    p.lReadTimeout = 200;
    connection_ = Variant::Bytes(RecordBytes(p));
    return Cmd(how, 0, 0, &connection_);
  }
  // The version in this text is the one the scanner reports once the firmware runs.
  const std::string header_ = SRecord('0', Header("Tarn5 version 5.03.00"));
  std::uint64_t sent_ = 0;  // bytes sent to the loader
};

TEST_F(TarnDownloadTest, AFirmwareIsWrittenAndStartsWithItsVersion) {
  ToLoader();
  // The first record fills 0xFFF0 to 0xFFFF and the second starts at 0x10000, so neither crosses
  // the 64 KiB line. The type 5 record states the number of data records, two.
  const std::vector<std::string> block = {header_, SRecord('3', Data(0x0000FFF0, 16, 1)),
                                          SRecord('3', Data(0x00010000, 8, 0x80)),
                                          SRecord('5', {0, 0, 0, 2}), SRecord('7', {0, 0, 0, 0})};
  EXPECT_EQ(Block(block), "Write flash complete\r\n");
  ASSERT_TRUE(Send("x"));
  // Once the loader has taken "x", the firmware runs.
  ASSERT_TRUE(sim_.WaitLoaderTaken(sent_));
  ASSERT_FALSE(sim_.in_loader());
  // 16 bytes from the first record and 8 from the second.
  EXPECT_EQ(sim_.flash().size(), 24u);
  EXPECT_EQ(sim_.flash().at(0x10000), 0x80);

  // Back at the application's speed, with the new version.
  ASSERT_TRUE(Cmd(SI_DISCONNECT, 0, 0, nullptr));
  ASSERT_TRUE(Connect("9600,N,8,1"));
  // After the restart the version has to be fetched anew; without an Initialize on this
  // connection, this command does it.
  ASSERT_TRUE(Cmd(SI_SET_SOFT_VERSION_NUMBER, 0, 0, nullptr));
  Variant info;
  ASSERT_EQ(Get(SI_SCANNERINFO, 0, &info), S_OK);
  EXPECT_EQ(Record<stScannerInfo>(info).lSoftwareVersionNumber, 0x50300);
}

TEST_F(TarnDownloadTest, TheLoaderRefusesWhatIsOutsideItsGates) {
  ToLoader();
  // A correct record, shared by the cases whose fault lies in the count and by the transfers that
  // succeed later.
  const std::string data = SRecord('3', Data(0x100, 16, 1));
  const std::string end = SRecord('7', {0, 0, 0, 0});
  // Each case breaks one rule. A bad record is answered at once, with a space after BAD; a wrong
  // or absent count is found when the block ends, and that answer has no space. In the 64 KiB
  // case, 16 bytes from 0xFFF8 would run to 0x10007.
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string answer;
  } cases[] = {
      {"checksum", {header_, SRecord('3', Data(0x100, 16, 1), 1)}, "BAD \r\n"},
      {"another model", {SRecord('0', Header("Tarn7 version 7.00.00"))}, "BAD \r\n"},
      {"across 64 KiB", {header_, SRecord('3', Data(0xFFF8, 16, 1))}, "BAD \r\n"},
      {"beyond the flash", {header_, SRecord('3', Data(0x40000, 4, 1))}, "BAD \r\n"},
      {"not hex", {header_, "S3GG\r\n"}, "BAD \r\n"},
      {"count", {header_, data, SRecord('5', {0, 0, 0, 2}), end}, "BAD\r\n"},
      {"no count", {header_, data, end}, "BAD\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Block(c.records), c.answer) << c.what;
    if (c.answer == "BAD \r\n") {
      // The block is spoilt: writing it is refused as well.
      ASSERT_TRUE(Send("\xFF"));
      EXPECT_EQ(Answer(), "BAD\r\n") << c.what;
    }
  }
  // One check after all the cases: even the good data record in the last two was not written.
  EXPECT_TRUE(sim_.flash().empty());

  // A block the loader loses mid-transfer; the next one goes through.
  sim_.LoseBlocks(1);
  EXPECT_EQ(Block({header_, data, SRecord('5', {0, 0, 0, 1}), end}), "lost\r\n");
  // The loader takes this "n" after a loss and before a new block is opened.
  ASSERT_TRUE(Send("n"));
  EXPECT_EQ(Block({header_, data, SRecord('5', {0, 0, 0, 1}), end}), "Write flash complete\r\n");

  // The cable pulled during a transfer: the raw paths fail, nothing hangs.
  ASSERT_TRUE(Send("1"));
  EXPECT_NE(Answer().find("receive"), std::string::npos);
  sim_.PullCable();
  EXPECT_EQ(Answer(16), "");
  // The condition stops at the first step that fails, and any one of the three will do: bytes may
  // still be accepted for sending after the cable is gone, but no echo can come back.
  EXPECT_FALSE(Send(header_) && Send(data) && !Answer(static_cast<std::int32_t>(data.size())).empty());
}

// No connect is made here, so these answers come from the driver alone. The empty frame list at
// the end proves it.
TEST_F(TarnComTest, ItemsThisFamilyAnswersWithoutTheScanner) {
  Variant data;
  for (enSIDataEnum id : {SI_JPEG_PROPERTIES, SI_IQA_IS_ACTIVE, SI_ENDORSER_DOT_COUNT}) {
    EXPECT_EQ(Get(id, 0, &data), S_OK);
    EXPECT_EQ(Put(id, 1), S_OK);
  }
  EXPECT_TRUE(Cmd(SI_ENDORSER_SET_DATA, 0, 0, nullptr));
  // A command number the driver does not know is answered with success, just like the endorser
  // command above.
  EXPECT_TRUE(Cmd(static_cast<enScannerCmds>(77), 0, 0, nullptr));
  // Connecting is different: without a connection record there is no port to open, and the command
  // fails.
  EXPECT_FALSE(Cmd(SI_CONNECT_DIRECT, 0, 0, nullptr));  // no record
  std::int32_t flow = 0;
  ASSERT_EQ(Get(SI_FLOW_MODE, 0, nullptr, &flow), S_OK);
  EXPECT_EQ(flow, 1);
  EXPECT_TRUE(sim_.frames().empty());
}

}  // namespace
}  // namespace tarn::test
