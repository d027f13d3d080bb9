// The COM object TarnXScannerInterface.TarnXInterface as its clients use it: registered with the
// registration tool, created by its ProgID through the registry stand-in and driven through
// ITarnXInterface only, against the real agent library and the simulated USB scanner.
#include "agent_fixture.h"

#include <algorithm>
#include <map>
#include <optional>

#include "kvxcommon/KVXScannerData.h"
#include "TarnXScannerInterface/GlyphTable.h"
#include "TarnXScannerInterface/TarnXDispatch.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "kvxcommon/testing/ScannerTypeLibLines.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/com/testing/type_walk.h"
#include "platform/win/known_folders.h"

namespace {

using namespace tarnx_test;
using namespace platform::com;
using namespace KVXScannerLib;
namespace win = platform::win;
using platform::com::testing::RunWithRoot;

constexpr const char* kProgId = "TarnXScannerInterface.TarnXInterface";

// Counts the events it receives, by DISPID.
class EventSink : public IDispatch {
 public:
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IKVXScannerEvents ||
        iid == DIID__ITarnXInterfaceEvents) {
      return static_cast<IDispatch*>(this);
    }
    return nullptr;
  }
  HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(const Guid&, std::span<const std::u16string>, std::uint32_t, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params, Variant*,
                 ExcepInfo*, std::uint32_t*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_TRUE(params == nullptr || params->args.empty());
    ++calls[id];
    return S_OK;
  }
  std::map<DISPID, int> calls;
};

// The registry stand-in's keys and values as sqlite3 reads them from its hive files: every key
// with its parent and name, every value with its key, name, type and data.
std::string Snapshot(const fs::path& folder) {
  std::string out;
  if (!fs::exists(folder)) return out;
  std::vector<fs::path> hives;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".db") hives.push_back(e.path());
  }
  std::sort(hives.begin(), hives.end());
  for (const fs::path& hive : hives) {
    const std::string command = "sqlite3 -readonly '" + hive.string() +
                                "' 'SELECT id, parent, name FROM keys ORDER BY id;"
                                " SELECT key, name, type, hex(data) FROM vals ORDER BY key, fold;'";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return "sqlite3 did not start";
    out += hive.filename().string() + "\n";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out += "sqlite3 failed\n";
  }
  return out;
}

template <class R>
Variant RecordVariant(const R& r) {
  return Variant::Bytes(RecordBytes(r));
}

std::vector<std::uint8_t> BytesOf(const Variant& v) {
  auto b = UnpackBytes(v);
  return b.value_or(std::vector<std::uint8_t>{});
}

class TarnXComTest : public TarnXScannerTest {
 protected:
  void SetUp() override {
    // The server as installed, beside the agent and the recognition engine (a folder the build
    // keeps: a library stays loaded for the process's life, so its file stays too).
    install = KJ_TARNX_TEST_INSTALL;
    TarnXScannerTest::SetUp();
    // Only the COM object drives the scanner.
    driver.reset();
    server = install / "libTarnXScannerInterface.so";
    ASSERT_EQ(RunWithRoot(root.path(), {KJ_REGSVR, server.string()}), 0);
    ASSERT_EQ(CreateInstanceByProgID(kProgId, IID_ITarnXInterface, com.put_void()), S_OK);
  }
  void TearDown() override {
    com = nullptr;
    TarnXScannerTest::TearDown();
  }

  bool Cmd(enScannerCmds cmd, std::int32_t p1 = 0, std::int32_t p2 = 0, Variant* data = nullptr) {
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(com->ProcessCmd(cmd, p1, p2, data, &ok), S_OK);
    EXPECT_TRUE(ok == VARIANT_TRUE || ok == VARIANT_FALSE);
    return ok == VARIANT_TRUE;
  }
  HRESULT Get(enSIDataEnum id, std::int32_t q, Variant* data = nullptr, std::int32_t* value = nullptr) {
    Variant empty;
    std::int32_t v = 12345;
    const HRESULT hr = com->get_SIData(id, q, data != nullptr ? data : &empty, &v);
    if (value != nullptr) *value = v;
    return hr;
  }
  std::int32_t GetValue(enSIDataEnum id, std::int32_t q = 0) {
    std::int32_t v = 0;
    EXPECT_EQ(Get(id, q, nullptr, &v), S_OK) << id;
    return v;
  }
  HRESULT Put(enSIDataEnum id, std::int32_t q, std::int32_t v, Variant* data = nullptr) {
    Variant empty;
    return com->put_SIData(id, q, data != nullptr ? data : &empty, v);
  }
  std::int32_t LastCode() {
    std::int32_t v = 0;
    EXPECT_EQ(com->get_LastScannerReturnCode(&v), S_OK);
    return v;
  }

  // Connected through the agent and initialised, the agent serving every command.
  void ConnectAndInitialiseByCom() {
    stConnectionParams p{};
    p.lDeviceIndex = 0;
    p.lReadTimeout = 500;
    Variant params = RecordVariant(p);
    ASSERT_TRUE(Cmd(SI_CONNECT_VIA_AGENT, 0, 0, &params)) << LastCode();
    stConfigOpts probe{};
    probe.lConfigItem = tarnx::config_item::kMicrFont;
    ASSERT_TRUE(platform::win::testing::WaitFor([&] {
      Variant v = RecordVariant(probe);
      return Get(SI_CONFIG, 0, &v) == S_OK;
    })) << "the agent never served the scanner";
    ASSERT_TRUE(Cmd(SI_INITIALIZE)) << LastCode();
  }

  win::ScopedTempDataRoot root;
  fs::path server;
  ComPtr<ITarnXInterface> com;
};

TEST_F(TarnXComTest, RegistrationKeysAndUnregisteringLeavesTheRegistryAsBefore) {
  auto read = [](const std::string& path, const std::string& name = "") {
    return win::DefaultRegistryStore().GetString(win::Hive::kClassesRoot, path, name).value;
  };
  const std::string clsid = "CLSID\\{757857F3-A941-445B-9304-5390D9AF5893}";
  EXPECT_EQ(read(clsid), "TarnXInterface Class");
  EXPECT_EQ(read(clsid + "\\ProgID"), "TarnXScannerInterface.TarnXInterface.1");
  EXPECT_EQ(read(clsid + "\\VersionIndependentProgID"), kProgId);
  EXPECT_EQ(read(clsid + "\\InprocServer32"), server.string());
  EXPECT_EQ(read(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(read(clsid + "\\TypeLib"), "{8DFD0BC1-988F-4C23-8544-CCC6A7389410}");
  EXPECT_EQ(read(clsid, "AppID"), "{21AB1208-F342-4B46-A162-A4765FD47B5A}");
  EXPECT_TRUE(win::DefaultRegistryStore().KeyExists(win::Hive::kClassesRoot, clsid + "\\Programmable"));
  EXPECT_EQ(read(kProgId), "TarnXInterface Class");
  EXPECT_EQ(read(std::string(kProgId) + "\\CurVer"), "TarnXScannerInterface.TarnXInterface.1");
  EXPECT_EQ(read("TarnXScannerInterface.TarnXInterface.1\\CLSID"), "{757857F3-A941-445B-9304-5390D9AF5893}");
  EXPECT_EQ(read("AppID\\{21AB1208-F342-4B46-A162-A4765FD47B5A}"), "TarnXScannerInterface");
  EXPECT_EQ(read("AppID\\TarnXScannerInterface.DLL", "AppID"), "{21AB1208-F342-4B46-A162-A4765FD47B5A}");
  // The type library, and its interfaces pointing at it.
  const std::string lib = "TypeLib\\{8DFD0BC1-988F-4C23-8544-CCC6A7389410}\\1.0";
  EXPECT_EQ(read(lib), "TarnXScannerInterface 1.0 Type Library");
  EXPECT_EQ(read(lib + "\\409\\win32"), server.string());
  for (const char* iid : {"{6911CD61-96B0-4AE2-A279-D5B28501E6E8}", "{37479566-C05D-4A0B-AB48-EBFC70B8E2E8}",
                          "{032F3040-7331-4814-BD7D-008FEC9AD406}"}) {
    EXPECT_EQ(read(std::string("Interface\\") + iid + "\\TypeLib"), "{8DFD0BC1-988F-4C23-8544-CCC6A7389410}")
        << iid;
  }

  // Unregistered, registered again and unregistered: the stand-in is as it was, with another
  // class's keys untouched.
  ASSERT_EQ(RunWithRoot(root.path(), {KJ_REGSVR, "/u", server.string()}), 0);
  ASSERT_EQ(win::DefaultRegistryStore().SetString(win::Hive::kClassesRoot, "CLSID\\{00000000-1111-2222-3333-444444444444}",
                                                  "", "Another Class"),
            0);
  const auto before = Snapshot(root.path() / "registry");
  ASSERT_EQ(RunWithRoot(root.path(), {KJ_REGSVR, server.string()}), 0);
  ASSERT_NE(before.find("classes_root.db"), std::string::npos) << before;
  ASSERT_EQ(before.find("sqlite3"), std::string::npos) << before;
  EXPECT_NE(Snapshot(root.path() / "registry"), before);
  ASSERT_EQ(RunWithRoot(root.path(), {KJ_REGSVR, "/u", server.string()}), 0);
  EXPECT_EQ(Snapshot(root.path() / "registry"), before);
  EXPECT_EQ(read("CLSID\\{00000000-1111-2222-3333-444444444444}"), "Another Class");
  Guid unused;
  EXPECT_EQ(CLSIDFromProgID(kProgId, &unused), CO_E_CLASSSTRING);
}

// The object's type information is ITarnXInterface of TarnXScannerInterfaceLib, and the library
// walked from it holds what the driver's library is published to hold.
TEST_F(TarnXComTest, TypeInformationLeadsToTheWholeDriverLibrary) {
  std::uint32_t count = 0;
  ASSERT_EQ(com->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(com->GetTypeInfo(0, 0x409, info.put()), S_OK);
  TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.iid, IID_ITarnXInterface);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  KVXScannerLib::testing::Lines want = {
      "library TarnXScannerInterfaceLib {8DFD0BC1-988F-4C23-8544-CCC6A7389410} 1.0 lcid=409 "
      "\"TarnXScannerInterface 1.0 Type Library\"",
      "dispinterface _ITarnXInterfaceEvents {032F3040-7331-4814-BD7D-008FEC9AD406} : IDispatch "
      "\"_ITarnXInterfaceEvents Interface\"",
      "coclass TarnXInterface {757857F3-A941-445B-9304-5390D9AF5893} \"TarnXInterface Class\"",
      "TarnXInterface has ITarnXInterface default",
      "TarnXInterface has IKVXScanner",
      "TarnXInterface has _ITarnXInterfaceEvents default source",
  };
  for (auto& line : KVXScannerLib::testing::ExpectedScannerVocabulary()) want.push_back(line);
  for (auto& line : KVXScannerLib::testing::ExpectedDriverInterface(
           "ITarnXInterface", "{6911CD61-96B0-4AE2-A279-D5B28501E6E8}")) {
    want.push_back(line);
  }
  platform::com::testing::ExpectSameLines(platform::com::testing::WalkTypeLib(lib.get()), want);
}

TEST_F(TarnXComTest, InterfacesErrorInfoAndDispatchNames) {
  ComPtr<IKVXScanner> scanner;
  EXPECT_EQ(com->QueryInterface(IID_IKVXScanner, scanner.put_void()), E_NOINTERFACE);
  ComPtr<ISupportErrorInfo> errors;
  ASSERT_EQ(com->QueryInterface(IID_ISupportErrorInfo, errors.put_void()), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_ITarnXInterface), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(com->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  const std::pair<const char16_t*, DISPID> names[] = {
      {u"LastScannerReturnCode", 1}, {u"SIData", 5}, {u"ProcessCmd", 6}, {u"sidata", 5}};
  for (const auto& [name, id] : names) {
    const std::u16string n[] = {name};
    DISPID got = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, n, 0, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  // SIData by name, as an automation client calls it.
  Variant result;
  Variant empty;
  ASSERT_EQ(InvokeByName(dispatch.get(), "SIData", DISPATCH_PROPERTYGET,
                         {Variant::I4(SI_FASTIMAGEXFERAVAIL), Variant::I4(0), Variant::ByRefVariant(&empty)},
                         &result),
            S_OK);
  EXPECT_EQ(result.integer(), -1);
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(com->QueryInterface(IID_IConnectionPointContainer, points.put_void()), S_OK);
  std::vector<ComPtr<IConnectionPoint>> all;
  ASSERT_EQ(points->EnumConnectionPoints(&all), S_OK);
  EXPECT_EQ(all.size(), 2u);
}

// An outer object that holds the driver's inner IUnknown and passes every other interface on to it.
class DriverHolder : public IUnknown {
 public:
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner) return inner->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  std::uint32_t refs = 1;
  ComPtr<IUnknown> inner;
};

TEST_F(TarnXComTest, AnOuterObjectAskingForIUnknownAggregatesTheDriver) {
  DriverHolder outer;
  void* refused = &outer;
  EXPECT_EQ(CoCreateInstance(CLSID_TarnXInterface, &outer, CLSCTX_ALL, IID_ITarnXInterface, &refused),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(CoCreateInstance(CLSID_TarnXInterface, &outer, CLSCTX_ALL, IID_IUnknown, outer.inner.put_void()),
            S_OK);
  EXPECT_EQ(outer.refs, 1u);

  // The driver's interfaces through the outer object, counted on it, leading back to it.
  ComPtr<ITarnXInterface> driver;
  ASSERT_EQ(outer.QueryInterface(IID_ITarnXInterface, driver.put_void()), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  void* identity = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  static_cast<IUnknown*>(identity)->Release();
  std::int32_t code = -1;
  EXPECT_EQ(driver->get_LastScannerReturnCode(&code), S_OK);
  ComPtr<IKVXScanner> scanner;
  EXPECT_EQ(outer.QueryInterface(IID_IKVXScanner, scanner.put_void()), E_NOINTERFACE);

  // A connection point of the aggregate names the outer object's container and counts on it.
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(outer.QueryInterface(IID_IConnectionPointContainer, points.put_void()), S_OK);
  ComPtr<IConnectionPoint> events;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IKVXScannerEvents, events.put()), S_OK);
  EXPECT_EQ(outer.refs, 4u);
  events = nullptr;
  points = nullptr;
  driver = nullptr;
  EXPECT_EQ(outer.refs, 1u);
  outer.inner = nullptr;
}

TEST_F(TarnXComTest, DisconnectAndLaunchButtonEventsReachTheSinksOncePerChange) {
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(com->QueryInterface(IID_IConnectionPointContainer, points.put_void()), S_OK);
  ComPtr<IConnectionPoint> events, own;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IKVXScannerEvents, events.put()), S_OK);
  ASSERT_EQ(points->FindConnectionPoint(DIID__ITarnXInterfaceEvents, own.put()), S_OK);
  ComPtr<ComObject<EventSink>> first = ComObject<EventSink>::Create();
  ComPtr<ComObject<EventSink>> second = ComObject<EventSink>::Create();
  ComPtr<ComObject<EventSink>> quiet = ComObject<EventSink>::Create();
  std::uint32_t c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(events->Advise(first.get(), &c1), S_OK);
  ASSERT_EQ(events->Advise(second.get(), &c2), S_OK);
  ASSERT_EQ(own->Advise(quiet.get(), &c3), S_OK);
  ASSERT_EQ(events->Unadvise(c1), S_OK);

  // Not connected at the first query: nothing fires.
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), 0);
  ConnectAndInitialiseByCom();
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), -1);
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), -1);
  EXPECT_TRUE(second->calls.empty());

  // The launch button: one event per press; the record still shows the press it reports.
  scanner->set_extended_status(0x80);
  Variant status;
  ASSERT_EQ(Get(SI_SCANNERSTATUS, 0, &status), S_OK);
  auto record = UnpackRecord<stScannerStatus>(status);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->lExtendedStatus & 0x80, 0x80);
  EXPECT_EQ(second->calls[DISPID_OnLaunchButtonPressed], 1);
  Variant again;
  ASSERT_EQ(Get(SI_SCANNERSTATUS, 0, &again), S_OK);
  EXPECT_EQ(UnpackRecord<stScannerStatus>(again)->lExtendedStatus & 0x80, 0);
  EXPECT_EQ(second->calls[DISPID_OnLaunchButtonPressed], 1);

  // The scanner goes: one disconnect event, however often it is asked.
  ASSERT_TRUE(Cmd(SI_CONNECTION_CONFIGURE, 200, 0));
  scanner->set_faults({.remove_on_next_command = true});
  Watchdog watchdog(kHangGuard, "the queries of a removed scanner");
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), 0);
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), 0);
  EXPECT_EQ(second->calls[DISPID_OnScannerDisconnected], 1);
  EXPECT_TRUE(first->calls.empty());  // unadvised
  EXPECT_TRUE(quiet->calls.empty());  // nothing is fired on the driver's own event interface
  ASSERT_EQ(events->Unadvise(c2), S_OK);
  ASSERT_EQ(own->Unadvise(c3), S_OK);
}

// ---- ProcessCmd, one row per command ----

enum class Data { kNone, kText, kBytes, kRecord };

struct CommandCase {
  enScannerCmds cmd;
  std::int32_t p1, p2;
  Variant data;
  bool success;
  const char* trace;             // a line the call traces (nullptr: none expected)
  std::uint8_t sent;             // the scanner command it sends (0: none)
  std::vector<std::uint8_t> sent_data;  // that command's data, when given
};

TEST_F(TarnXComTest, ProcessCmdTableOfCommandsAndTheirReplies) {
  ConnectAndInitialiseByCom();
  stCommandMsg direct{};
  direct.lCmd = 0x49;
  direct.btCmdMsg[0] = 5;
  direct.lCmdMsgLen = 1;
  stCommandMsg refused = direct;
  refused.lCmdMsgLen = 2;  // the self test takes one byte: the scanner refuses it
  stMoveDocOptions pocket1{};
  pocket1.lDocumentDestination = 1;
  stMoveDocOptions franked{};
  franked.bFrankingActive = 1;
  franked.bFrankRegionOverride = 1;
  franked.lFrankOffset = 300;
  franked.lFrankLength = 20;
  stMoveDocOptions nowhere{};
  nowhere.lDocumentDestination = 4;
  const std::uint8_t endorse_text[] = {'A', 'B', 0, 'Z'};
  const CommandCase cases[] = {
      {SI_CONNECTION_CONFIGURE, 500, 0, {}, true, "SI_CONNECTION_CONFIGURE(500,0)", 0, {}},
      {SI_CONNECT_RCP_DIRECT, 0, 0, {}, true, "SI_CONNECT_RCP_DIRECT - NOT IMPLEMENTED", 0, {}},
      {SI_CONNECT_DIRECT, 0, 0, {}, true, "SI_CONNECT_DIRECT - NOT IMPLEMENTED", 0, {}},
      {SI_SET_PASSTHROUGH, 0, 0, {}, true, "SI_SET_PASSTHROUGH - NOT IMPLEMENTED", 0, {}},
      {SI_SET_PORTSETTINGS, 0, 0, {}, true, "SI_SET_PORTSETTINGS - NOT IMPLEMENTED", 0, {}},
      {SI_SET_COMMPORT, 0, 0, {}, true, "SI_SET_COMMPORT - NOT IMPLEMENTED", 0, {}},
      {SI_INIT_CAPABILITIES, 0, 0, {}, true, "SI_INIT_CAPABILITIES", 0, {}},  // the agent answers
      {SI_RUN_SELFTEST, 0x121, 0, {}, true, "SI_RUN_SELFTEST(289)", 0x49, {0x21}},
      {SI_MODIFY_RECORD, 33, 0, Variant::Utf8("DOC-7"), true, "SI_MODIFY_RECORD(33,DOC-7)", 0, {}},
      // A text argument the VARIANT cannot give: contained, traced, failed.
      {SI_MODIFY_RECORD, 33, 0, Variant::Bytes(std::vector<std::uint8_t>{1, 2}), false,
       "COM error raised at line", 0, {}},
      {SI_CLEAR_COMM_CONN, 0, 0, {}, true, nullptr, 0, {}},
      {SI_RESET_COMM_CONN, 0, 0, {}, true, nullptr, 0, {}},
      {SI_RESET_STATUS, 0, 0, {}, true, "SI_RESET_STATUS", 0x22, {}},
      {SI_ACK_POWERUP, 0, 0, {}, true, "SI_ACK_POWERUP", 0x22, {}},
      {SI_SET_DONE, 0, 0, {}, true, "SI_CLEAR_DONE", 0x22, {}},
      {SI_SET_DONE, 1, 0, {}, true, "SI_SET_DONE", 0x22, {}},
      {SI_SET_SOFT_VERSION_NUMBER, 0, 0, {}, true, "SI_SET_SOFT_VERSION_NUMBER", 0x22, {}},
      {SI_STATUS_PURGE_DATA, 0, 0, {}, true, "SI_STATUS_PURGE_DATA", 0x22, {}},
      {SI_DIRECT_COMMAND, 0, 0, RecordVariant(direct), true,
       "Cmd=(0x49), CmdLen=(0x1), Result=(Success)", 0x49, {5}},
      // The command's failure shows only in the trace: the record goes back.
      {SI_DIRECT_COMMAND, 0, 0, RecordVariant(refused), true, "Result=(Failed)", 0x49, {5, 0}},
      {SI_DIRECT_COMMAND, 0, 0, {}, false, "Error raised at line", 0, {}},
      {SI_SEND_BYTES, 0, 0, {}, false, "SI_SEND_BYTES", 0, {}},
      {SI_VTC_EXIT_TO_RCP, 0, 0, {}, true, "SI_VTC_EXIT_TO_RCP - NOT IMPLEMENTED", 0, {}},
      {SI_VTC_ABORT_DWNLD, 0, 0, {}, true, "SI_VTC_ABORT_DWNLD - NOT IMPLEMENTED", 0, {}},
      {SI_STORE_IMAGE, 0, 0, {}, true, "SI_STORE_IMAGE - NOT IMPLEMENTED", 0, {}},
      {SI_CLEAR_IMAGE_STORE, 0, 0, {}, true, "SI_CLEAR_IMAGE_STORE - NOT IMPLEMENTED", 0, {}},
      {SI_FTP_IMAGES, 0, 0, {}, true, "SI_FTP_IMAGES - NOT IMPLEMENTED", 0, {}},
      {SI_MOVE_DOCUMENT, 0, 0, RecordVariant(pocket1), true,
       "Dest=(1), EEnabled=(0), FEnabled=(0), FROverride=(0), FOffset=(0), FLen=(0), EEdge=(0)", 0x4E, {1}},
      {SI_MOVE_DOCUMENT, 0, 0, RecordVariant(franked), true, "SI_MOVE_DOCUMENT", 0x4E,
       {0x03, 0x00, 0xA1, 0x2C, 0x14}},
      {SI_MOVE_DOCUMENT, 0, 0, RecordVariant(nowhere), false, "rrc=0x1a", 0, {}},
      {SI_MOVE_DOCUMENT, 0, 0, {}, false, "SI_MOVE_DOCUMENT", 0, {}},
      {SI_PRINT_BUFFER, 0, 0, {}, false, "SI_PRINT_BUFFER", 0, {}},
      {SI_GO_READY, 0, 0, {}, true, "SI_GO_READY", 0x22, {}},
      {SI_LOAD_MSR_DATA, 0, 0, {}, true, "SI_LOAD_MSR_DATA", 0x22, {}},  // no track chosen
      {SI_LOAD_OCR_DATA, 0, 0, {}, true, "SI_LOAD_OCR_DATA - NOT IMPLEMENTED", 0, {}},
      {SI_ENDORSER_SET_DATA, 0, 0, Variant::Bytes(endorse_text), true, "Data =(AB)", 0x6B, {0, 0, 0}},
      {SI_ENDORSER_SET_DATA, 0, 0, {}, false, "SI_ENDORSER_SET_DATA", 0, {}},
      {SI_ENDORSER_RESET_INK_LEVEL, 7, 0, {}, true, "maxdots =(7)", 0x6C, {}},
      {SI_ENDORSER_PURGE_CARTRIDGE, 0x103, 0, {}, true, "purgelevel =(259)", 0x6E, {3}},
      {static_cast<enScannerCmds>(39), 0, 0, {}, true, nullptr, 0, {}},
      {static_cast<enScannerCmds>(-1), 0, 0, {}, true, nullptr, 0, {}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.cmd << " " << (c.trace ? c.trace : ""));
    Variant data = c.data;
    const std::size_t from = scanner->received().size();
    std::vector<std::string> lines;
    {
      win::ScopedTraceCapture trace;
      EXPECT_EQ(Cmd(c.cmd, c.p1, c.p2, &data), c.success);
      lines = trace.lines();
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(HasLine(lines, c.trace));
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    if (c.sent != 0) {
      const auto sent = Sent(c.sent, from);
      ASSERT_FALSE(sent.empty());
      if (!c.sent_data.empty()) {
        EXPECT_EQ(sent[0], c.sent_data);
      }
    } else if (c.cmd != SI_INIT_CAPABILITIES) {
      EXPECT_EQ(scanner->received().size(), from);
    }
  }
  // The direct command's record comes back with the reply: data length 0.
  stCommandMsg m = direct;
  Variant record = RecordVariant(m);
  ASSERT_TRUE(Cmd(SI_DIRECT_COMMAND, 0, 0, &record));
  auto back = UnpackRecord<stCommandMsg>(record);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->lCmd, 0x49);
  EXPECT_EQ(back->btResponseMsg[0], 0);
  EXPECT_EQ(BytesOf(record).size(), sizeof(stCommandMsg));
  // Every command value has its row.
  for (int cmd = 0; cmd <= kLastScannerCmd; ++cmd) {
    EXPECT_NE(tarnx::CommandName(static_cast<enScannerCmds>(cmd)), nullptr) << cmd;
  }
}

// ---- SIData, one row per item ----

struct GetCase {
  enSIDataEnum id;
  std::int32_t q;
  Variant data;
  HRESULT hr;
  std::optional<std::int32_t> value;  // pVal, when checked
  const char* trace;                  // nullptr: nothing traced
  std::optional<std::vector<std::uint8_t>> answer;  // the bytes handed back, when checked
};

std::vector<std::uint8_t> Text(const std::string& s, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  std::memcpy(out.data(), s.data(), std::min(s.size(), size - 1));
  return out;
}

TEST_F(TarnXComTest, SIDataGetTableOfItemsAndTheirAnswers) {
  ConnectAndInitialiseByCom();
  scanner->set_error_detail(3, 0x1234);
  scanner->set_dot_count(9);
  std::string irn = id.serial + "00000001";
  stImgRetrievalOptions from_override{};
  from_override.bFromOverride = 1;
  const GetCase cases[] = {
      {SI_RETRYCOUNT, 0, {}, S_OK, 0, nullptr, std::nullopt},
      {SI_PASS_THRU, 0, {}, S_OK, 0, nullptr, std::nullopt},
      {SI_MSG_THROTTLE, 0, {}, S_OK, 0, nullptr, std::nullopt},
      {SI_READFILE_RETRY_DELAY, 0, {}, S_OK, 0, nullptr, std::nullopt},
      {static_cast<enSIDataEnum>(56), 0, {}, S_OK, 0, nullptr, std::nullopt},
      {static_cast<enSIDataEnum>(99), 0, {}, S_OK, 0, nullptr, std::nullopt},
      {SI_PASSTHROUGHCONFIG, 0, {}, S_OK, 0, "get_SIData - SI_PASSTHROUGHCONFIG - NOT IMPLEMENTED", std::nullopt},
      {SI_VTC_STATUS, 0, {}, S_OK, 0, "get_SIData - SI_VTC_STATUS - NOT IMPLEMENTED", std::nullopt},
      {SI_FTP_STATUS, 0, {}, S_OK, 0, "get_SIData - SI_FTP_STATUS - NOT IMPLEMENTED", std::nullopt},
      {SI_STORED_IMG_STATUS, 0, {}, S_OK, 0, "SI_STORED_IMG_STATUS - NOT IMPLEMENTED", std::nullopt},
      {SI_FASTIMAGEXFERAVAIL, 0, {}, S_OK, -1, "IsAvail(Yes)", std::nullopt},
      {SI_IS_STANDBY, 0, {}, S_OK, -1, "InStandby(Yes)", std::nullopt},
      {SI_ERROR_DETAILS, 3, {}, S_OK, 0x1234, "ErrDetails(0x3, 4660)", std::nullopt},
      // Buffers sized by the qualifier: 1..4096, anything else refused before use.
      {SI_GET_BYTES, 0, {}, S_FALSE, 0, "rrc=0xe", std::nullopt},
      {SI_GET_BYTES, -4, {}, S_FALSE, 0, "get_SIData - SI_GET_BYTES(-4)", std::nullopt},
      {SI_GET_BYTES, 4097, {}, S_FALSE, 0, "rrc=0xe", std::nullopt},
      {SI_GET_IRN, 0, {}, S_FALSE, 0, "rrc=0x1a", std::nullopt},
      {SI_GET_IRN, -1, {}, S_FALSE, 0, "rrc=0x1a", std::nullopt},
      {SI_GET_IRN, 16, {}, S_OK, 0, "get_SIData - SI_GET_IRN(16)", Text(irn, 16)},
      {SI_GET_DATETIME, -3, {}, S_FALSE, 0, "rrc=0x39", std::nullopt},
      {SI_GET_DATETIME, 24, {}, S_OK, 0, "DateTime:(0000:01:01 00:00:00)", Text("0000:01:01 00:00:00", 24)},
      {SI_DOCUMENT_COUNT, 0, {}, S_OK, std::nullopt, "get_SIData - SI_DOCUMENT_COUNT", std::nullopt},
      {SI_ENDORSER_DOT_COUNT, 0, {}, S_OK, 9, "get_SIData - SI_ENDORSER_DOT_COUNT", std::nullopt},
      {SI_FLOW_MODE, 0, {}, S_OK, 1, "Flow Mode:(1)", std::nullopt},
      {SI_IQA_IS_ACTIVE, 0, {}, S_OK, 0, "IsIqaActive(No)", std::nullopt},
      {SI_IQA_RESULTS, 1, {}, S_OK, 0, "get_SIData - SI_IQA_RESULTS(Front)", std::nullopt},
      {SI_MSR_CURRENT_TRACK_ID, 0, {}, S_OK, 0, "MsrTkID:(0)", std::nullopt},
      {SI_GET_IMG_SIZE, 0, RecordVariant(from_override), S_OK, 0, "FromOvr(Yes)", std::vector<std::uint8_t>{}},
      {SI_GET_IMG, 0, {}, S_FALSE, 0, "rrc=0x18", std::nullopt},
      {SI_GETDIAGNOSTICS, 0, {}, S_FALSE, 0, "rrc=0x33", std::nullopt},
      {SI_JPEG_PROPERTIES, 0, Variant::Bytes(std::vector<std::uint8_t>(10)), S_FALSE, 0, "rrc=0x40", std::nullopt},
      {SI_JPEG_PROPERTIES, 0, Variant::Bytes(std::vector<std::uint8_t>(70, 0xEE)), S_OK, 0, "FRONT: ",
       std::nullopt},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "item " << c.id << "(" << c.q << ")");
    Variant data = c.data;
    std::int32_t value = 777;
    std::vector<std::string> lines;
    {
      win::ScopedTraceCapture trace;
      EXPECT_EQ(Get(c.id, c.q, &data, &value), c.hr);
      lines = trace.lines();
    }
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(HasLine(lines, c.trace));
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    if (c.answer) {
      EXPECT_EQ(BytesOf(data), *c.answer);
    }
  }
  // The JPEG answer keeps the caller's length: the default settings of both sides in front of
  // its last bytes (quality 100, first quality 100, 1 to 100, 0 to 3000 KB, search off).
  Variant jpeg = Variant::Bytes(std::vector<std::uint8_t>(70, 0xEE));
  ASSERT_EQ(Get(SI_JPEG_PROPERTIES, 0, &jpeg), S_OK);
  const auto bytes = BytesOf(jpeg);
  ASSERT_EQ(bytes.size(), 70u);
  for (int side = 0; side < 2; ++side) {
    stJpegProperties p{};
    std::memcpy(&p, bytes.data() + side * sizeof p, sizeof p);
    EXPECT_EQ(p.JpegQuality, 100u);
    EXPECT_EQ(p.JpegConstraint_Quality, 100u);
    EXPECT_EQ(p.JpegConstraint_QualityMin, 1u);
    EXPECT_EQ(p.JpegConstraint_QualityMax, 100u);
    EXPECT_EQ(p.JpegConstraint_SizeMin, 0u);
    EXPECT_EQ(p.JpegConstraint_SizeMax, 3000u);
    EXPECT_EQ(p.JpegConstraint_Result, 0u);
    EXPECT_EQ(p.JpegConstraint_Enabled, 0);
  }
  EXPECT_EQ(bytes[64], 0xEE);
  // The capability table as the component XML, with its NUL; the scanner's identity record.
  Variant caps;
  ASSERT_EQ(Get(SI_GET_CAPABILITIES, 0, &caps), S_OK);
  const auto xml = BytesOf(caps);
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(xml.back(), 0);
  Variant info;
  ASSERT_EQ(Get(SI_SCANNERINFO, 0, &info), S_OK);
  auto record = UnpackRecord<stScannerInfo>(info);
  ASSERT_TRUE(record.has_value());
  EXPECT_STREQ(record->szModelName, "DS7100");
  EXPECT_EQ(record->lScannerType, 5);
  EXPECT_EQ(BytesOf(info).size(), sizeof(stScannerInfo));
}

struct PutCase {
  enSIDataEnum id;
  std::int32_t q, v;
  Variant data;
  HRESULT hr;
  const char* trace;
};

TEST_F(TarnXComTest, SIDataPutTableOfItemsAndWhatTheyChange) {
  ConnectAndInitialiseByCom();
  stJpegProperties jpeg[2] = {};
  jpeg[0].JpegQuality = 55;  // not taken
  jpeg[0].JpegConstraint_Quality = 80;
  jpeg[0].JpegConstraint_QualityMin = 20;
  jpeg[0].JpegConstraint_QualityMax = 90;
  jpeg[0].JpegConstraint_SizeMin = 1000;
  jpeg[0].JpegConstraint_SizeMax = 50000;
  jpeg[0].JpegConstraint_Enabled = 1;
  jpeg[1].JpegConstraint_Quality = 70;
  std::vector<std::uint8_t> jpeg_bytes(reinterpret_cast<const std::uint8_t*>(jpeg),
                                       reinterpret_cast<const std::uint8_t*>(jpeg) + sizeof jpeg);
  stVirtualEndorsementOpts endorse{};
  endorse.bTextEnable = 1;
  endorse.ptZoneOrigin = {10, 20};
  endorse.sizeZone = {300, 40};
  std::strcpy(endorse.szText, "FOR DEPOSIT ONLY");
  std::strcpy(endorse.szFontName, "Arial");
  endorse.lFontSize = 12;
  const PutCase cases[] = {
      {SI_RETRYCOUNT, 0, 5, {}, S_OK, "Retries(5)"},
      {SI_PASS_THRU, 0, 1, {}, S_OK, "put_SIData - SI_PASS_THRU - NOT IMPLEMENTED"},
      {SI_VTC_PARMS, 0, 1, {}, S_OK, "put_SIData - SI_VTC_PARMS - NOT IMPLEMENTED"},
      {SI_MSG_THROTTLE, 0, 9, {}, S_OK, nullptr},
      {SI_READFILE_RETRY_DELAY, 0, 9, {}, S_OK, nullptr},
      {SI_MAXREADBUFFERSZ, 0, 0, {}, S_FALSE, "rrc=0x3e"},
      {SI_MAXREADBUFFERSZ, 0, 200, {}, S_OK, "MaxReadBufferSz(200)"},
      {SI_MSR_CURRENT_TRACK_ID, 0, 1, {}, S_OK, "TrackId(1)"},
      {SI_MSR_PARSE_DATA, 0, 1, {}, S_OK, "ParseData(Yes)"},
      {SI_MSR_TRACKS_TO_READ, 0, 3, {}, S_OK, "TracksToRead(3)"},
      {SI_MSR_TRACKDATA, 1, 0, Variant::Utf8(";4111111111111111=2512101999?"), S_OK, "TkDataSize=(29)"},
      {SI_MSR_TRACKDATA, 5, 0, Variant::Utf8("x"), S_FALSE, "rrc=0x25"},
      {SI_IQA_IS_ACTIVE, 0, 1, {}, S_OK, "SetIqaActive(Yes)"},
      {SI_JPEG_PROPERTIES, 0, 0, Variant::Bytes(jpeg_bytes), S_OK,
       "FRONT: JpegConstraint_Quality(80), JpegConstraint_QualityMin(20), JpegConstraint_QualityMax(90), "
       "JpegConstraint_SizeMin(1000), JpegConstraint_SizeMax(50000), JpegConstraint_Enabled(True)"},
      {SI_JPEG_PROPERTIES, 0, 0, {}, S_FALSE, "rrc=0x40"},
      {SI_VIRTUAL_ENDORSEMENT, 0, 0, RecordVariant(endorse), S_OK,
       "EndorseText(1), ZoneOrigin(10,20), Size(300,40), Text(FOR DEPOSIT ONLY), Font(Arial), FontSize(12)"},
      {SI_CONFIG, 0, 0, {}, S_FALSE, "rrc=0x34"},
      {static_cast<enSIDataEnum>(99), 0, 0, {}, S_OK, nullptr},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "item " << c.id);
    Variant data = c.data;
    std::vector<std::string> lines;
    {
      win::ScopedTraceCapture trace;
      EXPECT_EQ(Put(c.id, c.q, c.v, &data), c.hr);
      lines = trace.lines();
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(HasLine(lines, c.trace));
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
  // What the puts changed, read back.
  EXPECT_EQ(GetValue(SI_MSR_CURRENT_TRACK_ID), 1);
  EXPECT_EQ(GetValue(SI_MSR_PARSE_DATA), -1);
  EXPECT_EQ(GetValue(SI_MSR_TRACKS_TO_READ), 3);
  EXPECT_EQ(GetValue(SI_IQA_IS_ACTIVE), -1);
  Variant track;
  ASSERT_EQ(Get(SI_MSR_TRACKDATA, 0, &track), S_OK);
  EXPECT_EQ(track.vt(), VT_BSTR);
  EXPECT_EQ(track.bstr().ToAnsi(), ";4111111111111111=2512101999?");
  Variant back = Variant::Bytes(std::vector<std::uint8_t>(64));
  ASSERT_EQ(Get(SI_JPEG_PROPERTIES, 0, &back), S_OK);
  auto got = BytesOf(back);
  stJpegProperties front{};
  std::memcpy(&front, got.data(), sizeof front);
  EXPECT_EQ(front.JpegQuality, 100u);  // set by a constrained compression only
  EXPECT_EQ(front.JpegConstraint_Quality, 80u);
  EXPECT_EQ(front.JpegConstraint_SizeMax, 50000u);
  EXPECT_EQ(front.JpegConstraint_Enabled, 1);
}

// ---- The typical order of use, end to end ----

constexpr std::uint32_t kTiffG4Both = 0x100000 | 0x10000 | 0x2000 | 0x200 | 6;

// The OCR zone rows of ProcessCmd and SIData, in the order a client uses them: a table of steps
// with the answer, the value and a trace line each.
struct ZoneStep {
  enum Kind { kCmd, kGet, kPut } kind;
  int id;
  std::int32_t v;
  Variant data;
  bool served;
  std::optional<std::int32_t> value;  // gets: pVal
  const char* trace;
};

stOcrZone ZoneRecord(std::int32_t font, const std::string& id, std::int32_t x) {
  stOcrZone z{};
  z.OcrFont = font;
  std::memcpy(z.ZoneID, id.data(), std::min(id.size(), sizeof z.ZoneID - 1));
  z.x = x;
  z.y = 0x1FFFF;  // 16 bits travel: -1
  z.w = 900;
  z.h = 200;
  z.StoreInTiff = 1;
  return z;
}

TEST_F(TarnXComTest, OcrZoneRowsServeTheZoneTable) {
  ConnectAndInitialiseByCom();
  const std::string long_id(99, 'L');
  using K = ZoneStep;
  const ZoneStep steps[] = {
      {K::kGet, SI_OCR_IS_ACTIVE, 0, {}, true, 0, "OcrActive:(No)"},
      {K::kPut, SI_OCR_IS_ACTIVE, 1, {}, true, std::nullopt, "OcrActive(Yes)"},
      {K::kGet, SI_OCR_IS_ACTIVE, 0, {}, true, -1, "OcrActive:(Yes)"},
      {K::kPut, SI_OCR_IS_MICR_DETECT, 1, {}, true, std::nullopt, "MicrDetect(Yes)"},
      {K::kGet, SI_OCR_IS_MICR_DETECT, 0, {}, true, -1, "get_SIData - SI_OCR_IS_MICR_DETECT"},
      {K::kGet, SI_OCR_CONFIDENCE_LEVEL, 0, {}, true, 95, "OcrConf:(95)"},
      {K::kPut, SI_OCR_CONFIDENCE_LEVEL, 80, {}, true, std::nullopt, "OcrConf(80)"},
      {K::kGet, SI_OCR_CONFIDENCE_LEVEL, 0, {}, true, 80, "OcrConf:(80)"},
      // The five numeric symbols by their index; an index beyond them reads 0 and writes nothing.
      {K::kPut, SI_OCR_NUMERICID, 1, {}, true, std::nullopt, "OcrID(1)"},
      {K::kGet, SI_OCR_NUMERIC, 0, {}, true, 'h', "OcrNum:(104)"},
      {K::kPut, SI_OCR_NUMERICID, 7, {}, true, std::nullopt, "OcrID(7)"},
      {K::kPut, SI_OCR_NUMERIC, 'x', {}, true, std::nullopt, "OcrNum(120)"},
      {K::kGet, SI_OCR_NUMERIC, 0, {}, true, 0, "OcrNum:(0)"},
      {K::kGet, SI_OCR_NUMERICID, 0, {}, true, 7, "OcrID:(7)"},
      // Zones: an empty clear succeeds with none defined; ids of 99 characters are kept whole.
      {K::kCmd, SI_OCR_CLEAR_ZONES, 0, Variant::Utf8(""), true, std::nullopt, "SI_OCR_CLEAR_ZONES"},
      {K::kCmd, SI_OCR_ADD_ZONE, 0, RecordVariant(ZoneRecord(1, "amount", 3000)), true, std::nullopt,
       "Font(1), ID(amount), Coords(3000,-1,900,200), Orient(0), Store(1)"},
      {K::kCmd, SI_OCR_ADD_ZONE, 0, RecordVariant(ZoneRecord(0, long_id, 10)), true, std::nullopt, "SI_OCR_ADD_ZONE"},
      {K::kCmd, SI_OCR_ADD_ZONE, 0, {}, false, std::nullopt, "SI_OCR_ADD_ZONE"},
      {K::kGet, SI_OCR_IS_ZONEID_UNIQUE, 0, Variant::Utf8(long_id), true, 0, "OcrUnique:(No)"},
      {K::kGet, SI_OCR_IS_ZONEID_UNIQUE, 0, Variant::Utf8("payee"), true, -1,
       "get_SIData - SI_OCR_IS_ZONEID_UNIQUE(payee)"},
      {K::kCmd, SI_OCR_SET_CURRENT_ZONE, 0, Variant::Utf8("amount"), true, std::nullopt,
       "SI_OCR_SET_CURRENT_ZONE(amount)"},
      {K::kCmd, SI_OCR_SET_CURRENT_ZONE, 0, Variant::Utf8("payee"), false, std::nullopt,
       "SI_OCR_SET_CURRENT_ZONE(payee)"},
      // No current zone: no text and confidence 0.
      {K::kGet, SI_OCR_RECO_RESULTS, 0, {}, true, 0, "OCR:()"},
      {K::kGet, SI_OCR_CONFIDENCE_RESULT, 0, {}, true, 0, "OcrConfResult:(0)"},
      {K::kPut, SI_OCR_RESULT_POSITION, 3, {}, true, std::nullopt, "OcrPos(3)"},
      {K::kGet, SI_OCR_RESULT_POSITION, 0, {}, true, 3, "OcrPos:(3)"},
      {K::kCmd, SI_OCR_CLEAR_ZONES, 0, Variant::Utf8("payee"), false, std::nullopt, "SI_OCR_CLEAR_ZONES"},
      {K::kCmd, SI_OCR_CLEAR_ZONES, 0, Variant::Utf8("amount"), true, std::nullopt, "SI_OCR_CLEAR_ZONES"},
      {K::kCmd, SI_OCR_LOCATE_EMPTY_ZONE, 0, {}, true, std::nullopt, "SI_OCR_LOCATE_EMPTY_ZONE"},
  };
  for (const ZoneStep& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << (&step - steps) << ": " << step.trace);
    Variant data = step.data;
    std::vector<std::string> lines;
    std::int32_t value = 777;
    {
      win::ScopedTraceCapture trace;
      switch (step.kind) {
        case K::kCmd:
          EXPECT_EQ(Cmd(static_cast<enScannerCmds>(step.id), 0, 0, &data), step.served);
          break;
        case K::kGet:
          EXPECT_EQ(Get(static_cast<enSIDataEnum>(step.id), 0, &data, &value), step.served ? S_OK : S_FALSE);
          break;
        case K::kPut:
          EXPECT_EQ(Put(static_cast<enSIDataEnum>(step.id), 0, step.v, &data), step.served ? S_OK : S_FALSE);
          break;
      }
      lines = trace.lines();
    }
    if (step.value) {
      EXPECT_EQ(value, *step.value);
    }
    EXPECT_TRUE(HasLine(lines, step.trace));
  }
  // Ten zones in all: an eleventh distinct one is refused, and no entry is free.
  for (int i = 0; i < 9; ++i) {
    Variant z = RecordVariant(ZoneRecord(0, "z" + std::to_string(i), 10));
    EXPECT_TRUE(Cmd(SI_OCR_ADD_ZONE, 0, 0, &z)) << i;
  }
  Variant eleventh = RecordVariant(ZoneRecord(0, "z9", 10));
  EXPECT_FALSE(Cmd(SI_OCR_ADD_ZONE, 0, 0, &eleventh));
  EXPECT_FALSE(Cmd(SI_OCR_LOCATE_EMPTY_ZONE));
  Variant all = Variant::Utf8("");
  EXPECT_TRUE(Cmd(SI_OCR_CLEAR_ZONES, 0, 0, &all));
  EXPECT_TRUE(Cmd(SI_OCR_LOCATE_EMPTY_ZONE));
}

TEST_F(TarnXComTest, ScriptedClientRunsACheckFromOpenToClose) {
  // A franker for the print line.
  scanner->SetHardwareByte(16, 3);
  scanner->set_franker_reply_code(0xE1);
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(com->QueryInterface(IID_IConnectionPointContainer, points.put_void()), S_OK);
  ComPtr<IConnectionPoint> events;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IKVXScannerEvents, events.put()), S_OK);
  ComPtr<ComObject<EventSink>> sink = ComObject<EventSink>::Create();
  std::uint32_t cookie = 0;
  ASSERT_EQ(events->Advise(sink.get(), &cookie), S_OK);

  // Open and configure.
  ConnectAndInitialiseByCom();
  EXPECT_EQ(Put(SI_RETRYCOUNT, 0, 3), S_OK);
  EXPECT_EQ(Put(SI_MAXREADBUFFERSZ, 0, 250), S_OK);
  stConfigOpts flow{};
  flow.lConfigItem = tarnx::config_item::kDocumentFlow;
  flow.dwConfigBytes = 's';
  flow.lImageOptions = 0x06;
  Variant flow_record = RecordVariant(flow);
  ASSERT_EQ(Put(SI_CONFIG, 0, 0, &flow_record), S_OK) << LastCode();
  ASSERT_TRUE(Cmd(SI_RESET_STATUS));  // done set and cleared, held data purged, standby
  EXPECT_EQ(Put(SI_MSR_TRACKS_TO_READ, 0, 7), S_OK);
  EXPECT_EQ(Put(SI_MSR_PARSE_DATA, 0, 1), S_OK);
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), -1);

  // Feed a check (and swipe a card).
  // A card swiped, then a check fed.
  scanner->SwipeCard({sim::usbscanner::StripeTrackBits(0, "B4111111111111111^DOE/JOHN Q^2512101123"),
                      sim::usbscanner::StripeTrackBits(1, "4111111111111111=2512101999"), {}});
  ASSERT_TRUE(Cmd(SI_LOAD_MSR_DATA)) << LastCode();
  EXPECT_EQ(Put(SI_MSR_CURRENT_TRACK_ID, 0, 0), S_OK);
  Variant pan, surname;
  ASSERT_EQ(Get(SI_MSR_PRIMARY_ACCOUNT_NUM, 0, &pan), S_OK);
  ASSERT_EQ(Get(SI_MSR_SURNAME, 0, &surname), S_OK);
  EXPECT_EQ(pan.bstr().ToAnsi(), "4111111111111111");
  EXPECT_EQ(surname.bstr().ToAnsi(), "DOE");
  // The check carries an amount zone printed in OCR-A, which the client reads as a zone.
  const std::string code_line = "T011000015T 1234567890O 0101  A0000012345A";
  auto doc = sim::usbscanner::MakeCheck(sim::usbscanner::GeometryOf(kModel), 700, 11);
  doc.micr = CodeLineWaveform(code_line, 11);
  const ZoneRect amount = PrintOcrZone(doc, kvxrecog::synth::OcrFont::kOcrA, "0000012345", 150);
  stOcrZone zone{};
  std::memcpy(zone.ZoneID, "amount", 6);
  zone.OcrFont = 0;
  zone.x = amount.x;
  zone.y = amount.y;
  zone.w = amount.w;
  zone.h = amount.h;
  Variant zone_record = RecordVariant(zone);
  ASSERT_TRUE(Cmd(SI_OCR_ADD_ZONE, 0, 0, &zone_record));
  EXPECT_EQ(Put(SI_OCR_IS_ACTIVE, 0, 1), S_OK);
  EXPECT_EQ(Put(SI_OCR_IS_MICR_DETECT, 0, 1), S_OK);
  ASSERT_TRUE(FeedDocument(doc));
  Variant status;
  ASSERT_EQ(Get(SI_SCANNERSTATUS, 0, &status), S_OK);
  ASSERT_TRUE(UnpackRecord<stScannerStatus>(status).has_value());

  // Code line and images.
  Variant line;
  ASSERT_EQ(Get(SI_GETCODELINE, 0, &line), S_OK) << LastCode();
  const auto line_bytes = BytesOf(line);
  ASSERT_EQ(line_bytes.size(), 256u);
  EXPECT_EQ(reinterpret_cast<const char*>(line_bytes.data()), code_line);
  Variant amount_name = Variant::Utf8("amount");
  ASSERT_TRUE(Cmd(SI_OCR_SET_CURRENT_ZONE, 0, 0, &amount_name));
  Variant amount_text;
  ASSERT_EQ(Get(SI_OCR_RECO_RESULTS, 0, &amount_text), S_OK);
  EXPECT_EQ(amount_text.bstr().ToAnsi(), "0000012345");
  EXPECT_EQ(Put(SI_OCR_RESULT_POSITION, 0, 9), S_OK);
  EXPECT_EQ(GetValue(SI_OCR_CONFIDENCE_RESULT), 99);  // OCR-A numeric
  stImgRetrievalOptions request{};
  request.dwImgOptions = kTiffG4Both;
  Variant size_request = RecordVariant(request);
  std::int32_t size = 0;
  ASSERT_EQ(Get(SI_GET_IMG_SIZE, 0, &size_request, &size), S_OK) << LastCode();
  EXPECT_GT(size, 8);
  EXPECT_EQ(BytesOf(size_request).size(), static_cast<std::size_t>(size));
  Variant image = RecordVariant(request);
  ASSERT_EQ(Get(SI_GET_IMG, 0, &image), S_OK) << LastCode();
  const auto tiff = BytesOf(image);
  ASSERT_EQ(tiff.size(), static_cast<std::size_t>(size));
  EXPECT_EQ(std::string(tiff.begin(), tiff.begin() + 2), "II");
  Variant dims;
  ASSERT_EQ(Get(SI_GET_DOC_DIMENSIONS, 0, &dims), S_OK);
  auto d = UnpackRecord<stImgDimensions>(dims);
  ASSERT_TRUE(d.has_value());
  EXPECT_GT(d->lHeight, 0);
  EXPECT_GT(d->lWidth, 0);

  // Print, endorse, eject.
  const std::vector<std::uint8_t> print(300, 'P');
  Variant print_data = Variant::Bytes(print);
  const std::size_t franked_before = scanner->franker_frames().size();
  ASSERT_TRUE(Cmd(SI_PRINT_BUFFER, 0, 0, &print_data)) << LastCode();
  std::size_t printed = 0;
  const auto frames = scanner->franker_frames();
  for (std::size_t i = franked_before; i < frames.size(); ++i) printed += frames[i].bytes.size();
  EXPECT_EQ(printed, print.size());
  Variant endorsement = Variant::Utf8("PAID");
  ASSERT_TRUE(Cmd(SI_ENDORSER_SET_DATA, 0, 0, &endorsement)) << LastCode();
  std::vector<std::uint8_t> expected_endorser{0, 0, 0, 0, 0, 48};
  const auto glyphs = tarnx::TextToPrintData("PAID");
  expected_endorser.insert(expected_endorser.end(), glyphs.begin(), glyphs.end());
  EXPECT_EQ(scanner->endorser_data(), expected_endorser);
  scanner->set_dot_count(4242);
  stMoveDocOptions eject{};
  eject.lDocumentDestination = 0;
  eject.bEndorsingActive = 1;
  Variant move = RecordVariant(eject);
  const std::size_t from = scanner->received().size();
  ASSERT_TRUE(Cmd(SI_MOVE_DOCUMENT, 0, 0, &move)) << LastCode();
  EXPECT_EQ(Sent(0x4E, from), (std::vector<std::vector<std::uint8_t>>{{0x05}}));
  EXPECT_EQ(GetValue(SI_ENDORSER_DOT_COUNT), 4242);
  ASSERT_TRUE(Cmd(SI_GO_READY));
  // The scanner heard the outcome of the code line (11) and the card swipe was taken (5).
  const auto codes = scanner->condition_codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 11), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 5), codes.end());

  // Close: a disconnect the client asked for is no removal event... until it is queried.
  ASSERT_TRUE(Cmd(SI_DISCONNECT)) << LastCode();
  EXPECT_EQ(GetValue(SI_IS_DEVICE_CONNECTED), 0);
  EXPECT_EQ(sink->calls[DISPID_OnScannerDisconnected], 1);
  EXPECT_EQ(sink->calls[DISPID_OnLaunchButtonPressed], 0);
  ASSERT_EQ(events->Unadvise(cookie), S_OK);
  com = nullptr;
}

}  // namespace
