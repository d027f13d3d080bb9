// The runtime end to end: a server library registered by another process (kj_regsvr), created
// here by ProgID through the registry stand-in, called by name, firing events to advised sinks,
// failing with error information, and unregistered again.
#include "platform/com/testing/memory_store.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/com/class_registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "echo_server.h"
#include "platform/com/connection_point.h"
#include "platform/win/debug_trace.h"
#include "platform/win/known_folders.h"

extern char** environ;

namespace platform::com {
namespace {

namespace win = platform::win;
using test::CLSID_Echo;

// The path comes from the build as a macro. The same string goes to the registering process and,
// in canonical form, into the comparison with what that process wrote.
const std::string kServer = KJ_COM_TEST_SERVER;

using platform::com::testing::RunWithRoot;

// An event sink: records each call it receives.
class Sink : public IDispatch {
 public:
  // One IDispatch pointer answers for all three ids: the event interface adds no methods of its
  // own, since events arrive through Invoke. An id outside these gives nullptr, and a failed query
  // for the caller.
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == test::DIID_IEchoEvents) {
      return static_cast<IDispatch*>(this);
    }
    return nullptr;
  }
  HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return S_OK;
  }
  // Names are never resolved on a sink: the firing side already knows the event's DISPID, so
  // Invoke works although this refuses every lookup.
  HRESULT GetIDsOfNames(const Guid&, std::span<const std::u16string>, std::uint32_t,
                        DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  // Checks the fixed arguments of a fired event and records it as "id:text". The checks are EXPECT
  // because ASSERT can only be used in a function that returns void.
  HRESULT Invoke(DISPID id, const Guid& riid, std::uint32_t lcid, std::uint16_t flags,
                 DispParams* params, Variant*, ExcepInfo*, std::uint32_t*) override {
    EXPECT_EQ(riid, IID_NULL);
    EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    Bstr text;
    // Text is taken only from a call with exactly one argument. With null params or another count
    // it stays empty, so event 1 fired with "one" is recorded as "1:one" and without arguments as
    // "1:".
    if (params != nullptr && params->args.size() == 1) (void)params->args[0].ToBstr(&text);
    calls.push_back(std::to_string(id) + ":" + text.ToUtf8());
    return fail ? E_FAIL : S_OK;  // a failing sink must not stop the others
  }
  std::vector<std::string> calls;
  bool fail = false;
};

class ClassRegistryTest : public ::testing::Test {
 protected:
  // Runs the registration tool as a process of its own on this test's data root, so what it writes
  // is what store() reads here. A failed ASSERT leaves just this helper; the test body carries on
  // after it.
  void Register() { ASSERT_EQ(RunWithRoot(root_.path(), {KJ_REGSVR, kServer}), 0); }
  void Unregister() { ASSERT_EQ(RunWithRoot(root_.path(), {KJ_REGSVR, "/u", kServer}), 0); }
  win::RegistryStore& store() { return win::DefaultRegistryStore(); }
  // Keeps the value and drops the status of the read. Where a test must know whether a key is
  // there at all, it asks KeyExists instead.
  std::string Read(const std::string& path, const std::string& name = "") {
    return store().GetString(win::Hive::kClassesRoot, path, name).value;
  }

  // googletest builds a new fixture object for each test, so every test starts with a data root of
  // its own and sees no keys from another.
  win::ScopedTempDataRoot root_;
};

TEST_F(ClassRegistryTest, RegistersInAnotherProcessAndIsCalledByNameHere) {
  Register();
  const std::string clsid = "CLSID\\" + CLSID_Echo.ToString();
  EXPECT_EQ(Read(clsid), "Echo Class");
  // The stored path is expected in canonical form, so the comparison holds even if the build hands
  // over a path with links or dots in it.
  EXPECT_EQ(Read(clsid + "\\InprocServer32"), std::filesystem::canonical(kServer).string());
  EXPECT_EQ(Read(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Read(clsid + "\\ProgID"), "KjComTest.Echo.1");
  EXPECT_EQ(Read(clsid + "\\VersionIndependentProgID"), "KjComTest.Echo");
  EXPECT_TRUE(store().KeyExists(win::Hive::kClassesRoot, clsid + "\\Programmable"));
  EXPECT_EQ(Read(clsid + "\\TypeLib"), test::LIBID_Echo.ToString());
  EXPECT_EQ(Read("KjComTest.Echo\\CurVer"), "KjComTest.Echo.1");
  // Asked for in upper case although the ProgID is written in mixed case elsewhere: key lookup has
  // to ignore case.
  EXPECT_EQ(Read("KJCOMTEST.ECHO.1\\CLSID"), CLSID_Echo.ToString());

  ComPtr<IDispatch> echo;
  ASSERT_EQ(CreateInstanceByProgID("KjComTest.Echo", IID_IDispatch, echo.put_void()), S_OK);
  Variant result;
  // The lower-case "reverse" must find the same member that is called "Reverse" further down, as
  // "TOTAL" must find "Total".
  ASSERT_EQ(InvokeByName(echo.get(), "reverse", DISPATCH_METHOD, {Variant::Utf8("abc")}, &result),
            S_OK);
  EXPECT_EQ(result.bstr().ToUtf8(), "cba");
  // The property is set from the string "40", which has to be converted to a number. Adding the I4
  // 1 and the I2 1 then brings the total to 40 + 1 + 1 = 42, read back below as VT_I4.
  ASSERT_EQ(InvokeByName(echo.get(), "Total", DISPATCH_PROPERTYPUT, {Variant::Utf8("40")}, nullptr),
            S_OK);
  ASSERT_EQ(InvokeByName(echo.get(), "Add", DISPATCH_METHOD, {Variant::I4(1), Variant::I2(1)},
                         &result),
            S_OK);
  ASSERT_EQ(InvokeByName(echo.get(), "TOTAL", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt(), VT_I4);
  EXPECT_EQ(result.integer(), 42);
  ASSERT_EQ(InvokeByName(echo.get(), "Bytes", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  // Fatal, because the next line dereferences the array.
  ASSERT_NE(result.array(), nullptr);
  // The zero in the middle shows that the bytes are carried by count and not cut at a terminator;
  // 255 shows that the top bit survives.
  EXPECT_EQ(result.array()->bytes(), (std::vector<std::uint8_t>{1, 2, 0, 255}));

  // Calls the table does not serve.
  EXPECT_EQ(InvokeByName(echo.get(), "Missing", DISPATCH_METHOD, {}, &result), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(InvokeByName(echo.get(), "Add", DISPATCH_METHOD, {Variant::I4(1)}, &result),
            DISP_E_BADPARAMCOUNT);
  // A string is not refused as such, since "40" was accepted for Total; "x" fails because it
  // cannot be converted to a number.
  EXPECT_EQ(InvokeByName(echo.get(), "Add", DISPATCH_METHOD, {Variant::I4(1), Variant::Utf8("x")},
                         &result),
            DISP_E_TYPEMISMATCH);
  // The name exists but not as a property that can be set, so the answer is "member not found" and
  // not "unknown name" as for "Missing".
  EXPECT_EQ(InvokeByName(echo.get(), "Reverse", DISPATCH_PROPERTYPUT, {Variant::I4(1)}, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Called through Invoke directly, because a DISPID that no member has cannot be reached by name.
  EXPECT_EQ(echo->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(ClassRegistryTest, EventsReachEachAdvisedSinkInOrder) {
  Register();
  ComPtr<IDispatch> echo;
  ASSERT_EQ(CoCreateInstance(CLSID_Echo, nullptr, CLSCTX_ALL, IID_IDispatch, echo.put_void()),
            S_OK);
  auto container = echo.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(test::DIID_IEchoEvents, point.put()), S_OK);
  ComPtr<IConnectionPoint> none;
  // The object implements IDispatch but fires no events through it, so there is no connection
  // point for that id.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);

  ComPtr<Sink> first = ComObject<Sink>::Create();
  ComPtr<Sink> second = ComObject<Sink>::Create();
  // The failing sink is advised first on purpose: the second can only record the event if firing
  // goes on after the failure, and Ping itself must still return S_OK.
  first->fail = true;
  std::uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(first.get(), &c1), S_OK);
  ASSERT_EQ(point->Advise(second.get(), &c2), S_OK);
  // Cookies start at 1, which leaves 0 free to mean "not connected", the value the variables start
  // with.
  EXPECT_EQ(c1, 1u);
  EXPECT_EQ(c2, 2u);
  ASSERT_EQ(InvokeByName(echo.get(), "Ping", DISPATCH_METHOD, {Variant::Utf8("one")}, nullptr),
            S_OK);
  EXPECT_EQ(first->calls, (std::vector<std::string>{"1:one"}));
  EXPECT_EQ(second->calls, (std::vector<std::string>{"1:one"}));

  // With the first unadvised only the second hears; its slot is reused by the next Advise.
  ASSERT_EQ(point->Unadvise(c1), S_OK);
  // A cookie is good for one Unadvise. The second try with it is refused in the same way as 77,
  // which was never handed out.
  EXPECT_EQ(point->Unadvise(c1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(77), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(InvokeByName(echo.get(), "Ping", DISPATCH_METHOD, {Variant::Utf8("two")}, nullptr),
            S_OK);
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_EQ(second->calls.back(), "1:two");
  std::vector<std::uint32_t> cookies;
  ASSERT_EQ(point->EnumConnections(&cookies), S_OK);
  // The connection that stays keeps its cookie 2 although the slot before it is empty; connections
  // do not move up.
  EXPECT_EQ(cookies, (std::vector<std::uint32_t>{2}));
  std::uint32_t c3 = 0;
  ASSERT_EQ(point->Advise(first.get(), &c3), S_OK);
  // The freed cookie 1 is given out again rather than a new 3. A client must therefore forget a
  // cookie once it has unadvised it, as the same number may later stand for another sink.
  EXPECT_EQ(c3, 1u);

  // A sink that lacks the event interface is refused.
  ComPtr<IErrorInfo> not_a_sink = CreateErrorInfo(IID_NULL, u"", u"");
  std::uint32_t c4 = 0;
  // Advise has to query the sink for the event interface and not merely store the pointer: an
  // error object is a valid COM object but does not answer for that id.
  EXPECT_EQ(point->Advise(not_a_sink.get(), &c4), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(point->Unadvise(c2), S_OK);
  EXPECT_EQ(point->Unadvise(c3), S_OK);
}

TEST_F(ClassRegistryTest, FailuresCarryErrorInformation) {
  Register();
  ComPtr<IDispatch> echo;
  ASSERT_EQ(CreateInstanceByProgID("KjComTest.Echo.1", IID_IDispatch, echo.put_void()), S_OK);
  auto support = echo.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  // Both answers are success codes, so the exact value matters: a check for failure alone could
  // not tell S_FALSE, "no error information for this interface", from S_OK.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(test::IID_IEcho), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

  ExcepInfo excep;
  Variant result;
  // When the caller passes an ExcepInfo, the call returns the general DISP_E_EXCEPTION, and the
  // member's own code moves into scode next to the source and the description.
  EXPECT_EQ(InvokeByName(echo.get(), "Fail", DISPATCH_METHOD, {Variant::I4(20017)}, &result,
                         &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, MakeItfError(20017));
  EXPECT_EQ(excep.source.ToUtf8(), "KjComTest.Echo");
  EXPECT_EQ(excep.description.ToUtf8(), "refused with 20017");

  // Without an ExcepInfo the member's own result comes back and the error object waits.
  EXPECT_EQ(InvokeByName(echo.get(), "Fail", DISPATCH_METHOD, {Variant::I4(5)}, &result),
            MakeItfError(5));
  // The text comes from the waiting error object and not from the code or the "client" argument
  // passed here. It shows 5 and not 20017, so it belongs to the latest failure.
  kj::base::Status status = StatusFromResult(MakeItfError(5), "client");
  EXPECT_EQ(status.description(), "refused with 5");
}

TEST_F(ClassRegistryTest, UnregisteringRemovesTheKeysButNotTheParents) {
  Register();
  Unregister();
  const win::Hive hkcr = win::Hive::kClassesRoot;
  EXPECT_FALSE(store().KeyExists(hkcr, "CLSID\\" + CLSID_Echo.ToString()));
  EXPECT_FALSE(store().KeyExists(hkcr, "KjComTest.Echo.1"));
  EXPECT_FALSE(store().KeyExists(hkcr, "KjComTest.Echo"));
  // The CLSID key is the common parent of all classes, so removing one class must leave it in
  // place.
  EXPECT_TRUE(store().KeyExists(hkcr, "CLSID"));
  ComPtr<IDispatch> echo;
  // The two ways of creating fail at different steps: the ProgID can no longer be turned into a
  // class id, while the class id given directly has no registration behind it.
  EXPECT_EQ(CreateInstanceByProgID("KjComTest.Echo", IID_IDispatch, echo.put_void()),
            CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(CLSID_Echo, nullptr, CLSCTX_ALL, IID_IDispatch, echo.put_void()),
            REGDB_E_CLASSNOTREG);
}

// Fails every write below one key; the rest reaches the hives.
class FailingStore : public win::RegistryStoreWrapper {
 public:
  FailingStore(win::RegistryStore& target, std::string needle)
      : RegistryStoreWrapper(target), needle_(std::move(needle)) {}
  std::int32_t SetValue(win::Hive hive, std::string_view path, std::string_view name,
                        win::RegType type, std::string_view bytes) override {
    // The needle may stand anywhere in the path, so "InprocServer32" hits that subkey under any
    // class and whatever lies below it. The comparison is case-sensitive, unlike the key lookup of
    // the registry itself.
    if (std::string_view(path).find(needle_) != std::string_view::npos) {
      return win::ERROR_ACCESS_DENIED;
    }
    return RegistryStoreWrapper::SetValue(hive, path, name, type, bytes);
  }

 private:
  std::string needle_;
};

// Describes a class whose library path does not exist, so it can be registered but not loaded. The
// tests change the copy they get, for example to turn it into a local server.
ServerRegistration TestServer() {
  ServerRegistration r;
  r.clsid = MakeGuid("{0A6E1A53-6C55-4C3B-9D1E-3D2A5E0F7A11}");
  r.description = "Test Class";
  r.prog_id = "KjComTest.Other.1";
  r.version_independent_prog_id = "KjComTest.Other";
  r.inproc_server = "/nonexistent/libother.so";
  // The lower-case "b" in "4b46" is deliberate input: the key written from it is looked up as
  // "4B46", the upper-case form that Guid printing gives.
  r.app_id = MakeGuid("{21AB1208-F342-4b46-A162-A4765FD47B5A}");
  r.app_id_name = "Other";
  r.app_id_module = "libother.so";
  return r;
}

TEST_F(ClassRegistryTest, AFailedWriteLeavesNoHalfRegistration) {
  FailingStore failing(store(), "InprocServer32");
  kj::base::Status s = RegisterServer(TestServer(), failing);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), SELFREG_E_CLASS);
  // The message has to name the key that could not be written, so the reader learns where the
  // registration stopped.
  EXPECT_NE(s.description().find("InprocServer32"), std::string::npos);
  const win::Hive hkcr = win::Hive::kClassesRoot;
  // The store is asked directly, past the failing wrapper. ProgID, class and AppID must all be
  // absent, whichever of them were written before the refused one.
  EXPECT_FALSE(store().KeyExists(hkcr, "KjComTest.Other.1"));
  EXPECT_FALSE(store().KeyExists(hkcr, "CLSID\\{0A6E1A53-6C55-4C3B-9D1E-3D2A5E0F7A11}"));
  EXPECT_FALSE(store().KeyExists(hkcr, "AppID\\{21AB1208-F342-4B46-A162-A4765FD47B5A}"));

  // Registered properly, a library that is missing answers CO_E_DLLNOTFOUND.
  ASSERT_TRUE(RegisterServer(TestServer()).ok());
  // The module name has a key of its own below AppID whose value leads to the application's GUID,
  // so the id can be found from the file name.
  EXPECT_EQ(Read("AppID\\libother.so", "AppID"), "{21AB1208-F342-4B46-A162-A4765FD47B5A}");
  ComPtr<IUnknown> object;
  // The ProgID and the class are both found this time and the failure comes from loading the file,
  // hence a code different from the one for an unknown class.
  EXPECT_EQ(CreateInstanceByProgID("KjComTest.Other", IID_IUnknown, object.put_void()),
            CO_E_DLLNOTFOUND);
  // A ProgID that another class took over is left to it.
  ASSERT_EQ(store().SetString(hkcr, "KjComTest.Other\\CLSID", "", CLSID_Echo.ToString()), 0);
  // Unregistering looks at which class a ProgID leads to before deleting it. "KjComTest.Other" now
  // leads to the Echo class and stays, while "KjComTest.Other.1" still leads to this class and
  // goes.
  ASSERT_TRUE(UnregisterServer(TestServer()).ok());
  EXPECT_TRUE(store().KeyExists(hkcr, "KjComTest.Other"));
  EXPECT_FALSE(store().KeyExists(hkcr, "KjComTest.Other.1"));
  EXPECT_FALSE(store().KeyExists(hkcr, "AppID\\libother.so"));
  EXPECT_TRUE(store().KeyExists(hkcr, "AppID"));
}

// Five servers whose libraries share what the scanner servers share: a library carried by two
// servers (as the service object carries the older driver's), an interface that three
// libraries declare (the scanner interface), an event interface of two libraries.
struct SharedKeysFixture {
  struct Server {
    const char* file;
    // The first number is an index into the fixture's libraries vector, the second the resource
    // number under which the file carries that library.
    std::vector<std::pair<std::size_t, std::uint32_t>> libraries;  // library, resource
  };
  std::vector<std::shared_ptr<const LibraryDescription>> libraries;
  std::vector<Server> servers;

  // Static, so that TwoLibraries can build its interfaces with it too. The iid must be well
  // formed, because the parse result is dereferenced unchecked.
  static std::shared_ptr<const TypeDescription> Interface(const char* name, const char* iid,
                                                          TypeKind kind = TKIND_DISPATCH) {
    auto t = std::make_shared<TypeDescription>();
    t->name = name;
    t->iid = *Guid::Parse(iid);
    t->kind = kind;
    return t;
  }
  SharedKeysFixture() {
    // These two descriptions are made once and put into several libraries as the same pointer. The
    // test below relies on that when it searches a library's types by pointer: IScanner is found
    // in libraries 0, 1 and 2, _IScannerEvents in 0 and 4.
    auto scanner = Interface("IScanner", "{5C4B0D31-0000-4000-8000-000000000001}");
    auto events = Interface("_IScannerEvents", "{5C4B0D31-0000-4000-8000-000000000002}");
    // Appends a library of version 1.0, so a library's index is the order of these calls: 0
    // ScannerLib, 1 OlderDriverLib, 2 NewerDriverLib, 3 ServiceObjectLib, 4 HostLib. The server
    // table below refers to them by these numbers.
    auto library = [&](const char* name, const char* libid,
                       std::vector<std::shared_ptr<const TypeDescription>> types) {
      auto l = std::make_shared<LibraryDescription>(LibraryDescription{*Guid::Parse(libid), name, name, 1, 0});
      l->types = std::move(types);
      libraries.push_back(l);
    };
    library("ScannerLib", "{5C4B0D31-0000-4000-8000-0000000000A0}", {scanner, events});
    library("OlderDriverLib", "{5C4B0D31-0000-4000-8000-0000000000A1}",
            {scanner, Interface("IOlder", "{5C4B0D31-0000-4000-8000-000000000003}")});
    library("NewerDriverLib", "{5C4B0D31-0000-4000-8000-0000000000A2}",
            {scanner, Interface("INewer", "{5C4B0D31-0000-4000-8000-000000000004}")});
    library("ServiceObjectLib", "{5C4B0D31-0000-4000-8000-0000000000A3}",
            {Interface("IServiceObject", "{5C4B0D31-0000-4000-8000-000000000005}")});
    library("HostLib", "{5C4B0D31-0000-4000-8000-0000000000A4}",
            {events, Interface("IHost", "{5C4B0D31-0000-4000-8000-000000000006}", TKIND_INTERFACE)});
    // The first server carries three libraries: its own as resource 1, ScannerLib as 2 and
    // OlderDriverLib as 3. ScannerLib is thus also held by co.so and OlderDriverLib by older.so,
    // while the other libraries have one carrier each.
    servers = {{"/opt/kj/so.so", {{3, 1}, {0, 2}, {1, 3}}},
               {"/opt/kj/drivers/older.so", {{1, 1}}},
               {"/opt/kj/newer.so", {{2, 1}}},
               {"/opt/kj/host", {{4, 1}}},
               {"/opt/kj/co.so", {{0, 1}}}};
  }
  // Turns a table entry into what the registration functions take: Registration(0, 1) is
  // ScannerLib in "/opt/kj/so.so" as resource 2.
  TypeLibRegistration Registration(std::size_t server, std::size_t i) const {
    const auto& [library, resource] = servers[server].libraries[i];
    return {libraries[library], servers[server].file, resource};
  }
};

// Registering every server and unregistering them one at a time, in every order, leaves each
// still-registered server's libraries and their interfaces registered, each key naming a holder
// that is still registered; after the last one nothing of them is left.
TEST(SharedRegistryKeys, StayWhileARegisteredLibraryHoldsThem) {
  const SharedKeysFixture f;
  const win::Hive hkcr = win::Hive::kClassesRoot;
  // Must start in ascending order: next_permutation walks upwards from here and stops after the
  // last permutation, so another start would skip some orders.
  std::vector<std::size_t> order = {0, 1, 2, 3, 4};
  std::size_t orders = 0;
  do {
    // Both directions are tried because the order of registration decides which holder wrote a
    // shared key last, and so which one it names when the removals begin.
    for (const bool reversed_registration : {false, true}) {
      SCOPED_TRACE("unregistration order " + std::to_string(order[0]) + std::to_string(order[1]) +
                   std::to_string(order[2]) + std::to_string(order[3]) + std::to_string(order[4]) +
                   (reversed_registration ? ", registered last to first" : ""));
      // A new store for each run, so nothing left by one order can hide a missing key in the next.
      testing::MemoryStore store;
      for (std::size_t n = 0; n < f.servers.size(); ++n) {
        const std::size_t server = reversed_registration ? f.servers.size() - 1 - n : n;
        for (std::size_t i = 0; i < f.servers[server].libraries.size(); ++i) {
          ASSERT_TRUE(RegisterTypeLib(f.Registration(server, i), store).ok());
        }
      }
      std::vector<bool> registered(f.servers.size(), true);
      for (std::size_t server : order) {
        for (std::size_t i = 0; i < f.servers[server].libraries.size(); ++i) {
          ASSERT_TRUE(UnregisterTypeLib(f.Registration(server, i), store).ok());
        }
        // Cleared before the checks, so the server just removed no longer counts as a live holder
        // and a key that still names it fails.
        registered[server] = false;
        // What every library still carried must show, each key naming a live holder.
        for (std::size_t s = 0; s < f.servers.size(); ++s) {
          if (!registered[s]) continue;
          for (std::size_t i = 0; i < f.servers[s].libraries.size(); ++i) {
            const LibraryDescription& l = *f.libraries[f.servers[s].libraries[i].first];
            const std::string key = "TypeLib\\" + l.libid.ToString() + "\\1.0";
            // The file that the library's key names now. With two carriers it may be either one,
            // so the loops below accept any carrier that is still registered instead of expecting
            // a particular one.
            const std::string file = store.GetString(hkcr, key + "\\0\\win32", "").value;
            bool carried_by_live = false;
            for (std::size_t c = 0; c < f.servers.size(); ++c) {
              for (std::size_t k = 0; k < f.servers[c].libraries.size(); ++k) {
                const TypeLibRegistration other = f.Registration(c, k);
                // Rebuilds the text registration writes: the bare path for resource 1, otherwise
                // the path, a backslash and the number, as in "/opt/kj/so.so\2" for ScannerLib in
                // the first server.
                const std::string named = other.file + (other.resource != 1 ? "\\" + std::to_string(other.resource) : "");
                // A match needs all three: the carrier is still registered, it carries this very
                // library, and its path with the resource is the text in the key.
                carried_by_live |= registered[c] && other.library == f.libraries[f.servers[s].libraries[i].first] && named == file;
              }
            }
            EXPECT_TRUE(carried_by_live) << l.name << " names " << file;
            // The help folder has to follow the file when the key passes to another holder. A
            // resource suffix does no harm here: a backslash is an ordinary character in a POSIX
            // path, so "/opt/kj/so.so\2" still has the parent "/opt/kj".
            EXPECT_EQ(store.GetString(hkcr, key + "\\HELPDIR", "").value,
                      std::filesystem::path(file).parent_path().string())
                << l.name;
            for (const auto& t : l.types) {
              const std::string iface = "Interface\\" + t->iid.ToString();
              EXPECT_EQ(store.GetString(hkcr, iface, "").value, t->name) << l.name;
              // Empty when the value is missing or not a GUID. The test of `named` further down
              // then keeps the comparison from dereferencing it, and the expectation fails.
              std::optional<Guid> named = Guid::Parse(store.GetString(hkcr, iface + "\\TypeLib", "").value);
              bool declared_by_live = false;
              for (std::size_t c = 0; c < f.servers.size(); ++c) {
                for (const auto& [library, resource] : f.servers[c].libraries) {
                  const auto& types = f.libraries[library]->types;
                  // The library that the interface names must be carried by a registered server
                  // and must itself declare the interface. When the first server goes, for
                  // instance, IScanner may name ScannerLib only as long as co.so is registered.
                  declared_by_live |= registered[c] && named && f.libraries[library]->libid == *named &&
                                      std::find(types.begin(), types.end(), t) != types.end();
                }
              }
              EXPECT_TRUE(declared_by_live) << t->name << " of " << l.name;
            }
          }
        }
      }
      // With the last server gone, nothing may remain below either parent: a leftover here means
      // that some holder was counted but never taken off.
      EXPECT_TRUE(store.Below("TypeLib").empty());
      EXPECT_TRUE(store.Below("Interface").empty());
    }
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  // Five servers give 5! = 120 orders; the count guards against a loop that ended early and tested
  // less than it claims.
  EXPECT_EQ(orders, 120u);
}

// A holders' list that registration would not have written (another type, too many holders)
// is not read: the key it keeps is left as it is, and a list is never written past the bounds.
TEST(SharedRegistryKeys, AListThatCannotBeReadLeavesItsKey) {
  const SharedKeysFixture f;
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const TypeLibRegistration older = f.Registration(1, 0);  // OlderDriverLib: IScanner, IOlder
  const std::string key = "TypeLib\\" + older.library->libid.ToString() + "\\1.0";
  const std::string scanner = "Interface\\{5C4B0D31-0000-4000-8000-000000000001}";
  const std::string own = "Interface\\{5C4B0D31-0000-4000-8000-000000000003}";
  // 300 names, more than the 256 a list may hold. Each ends in a zero character, as the entries of
  // a multi-string value do.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "/opt/kj/" + std::to_string(i) + ".so" + '\0';

  {
    SCOPED_TRACE("the library's files of another type");
    testing::MemoryStore store;
    ASSERT_TRUE(RegisterTypeLib(older, store).ok());
    // Replaces the list with a plain string under the same name. The text is even the right file,
    // so it is the type alone that makes the list unreadable.
    ASSERT_EQ(store.SetString(hkcr, key, "Files", older.file), 0);
    const kj::base::Status s = UnregisterTypeLib(older, store);
    // Without a readable list it cannot be known who else holds the library, so the unregistration
    // reports an error and removes neither the key nor the library's own interface.
    EXPECT_EQ(s.code(), TYPE_E_REGISTRYACCESS);
    EXPECT_TRUE(store.KeyExists(hkcr, key));
    EXPECT_TRUE(store.KeyExists(hkcr, own));
  }
  {
    SCOPED_TRACE("an interface's libraries past the bound");
    testing::MemoryStore store;
    ASSERT_TRUE(RegisterTypeLib(older, store).ok());
    ASSERT_EQ(store.SetValue(hkcr, scanner + "\\TypeLib", "Libraries", win::RegType::kMultiString, many), 0);
    // Here the library's own list is sound, so the call succeeds and takes the library and IOlder
    // away. Only IScanner stays, since its holders cannot be read.
    ASSERT_TRUE(UnregisterTypeLib(older, store).ok());
    EXPECT_FALSE(store.KeyExists(hkcr, key));
    EXPECT_FALSE(store.KeyExists(hkcr, own));
    EXPECT_TRUE(store.KeyExists(hkcr, scanner));
  }
  {
    SCOPED_TRACE("a registration over an unreadable list starts it anew");
    testing::MemoryStore store;
    // The oversized list is there before anything is registered. Had registration kept its names,
    // the single unregistration below would find other holders and leave the key behind.
    ASSERT_EQ(store.SetValue(hkcr, key, "Files", win::RegType::kMultiString, many), 0);
    ASSERT_TRUE(RegisterTypeLib(older, store).ok());
    ASSERT_TRUE(UnregisterTypeLib(older, store).ok());
    EXPECT_FALSE(store.KeyExists(hkcr, key));
  }
  {
    SCOPED_TRACE("a list at its bound takes no further holder");
    testing::MemoryStore store;
    std::string full;
    // Exactly 256 names, numbered 0 to 255: still readable, unlike the 300 above, but with no room
    // for one more.
    for (int i = 0; i < 256; ++i) full += "/opt/kj/" + std::to_string(i) + ".so" + '\0';
    ASSERT_EQ(store.SetValue(hkcr, key, "Files", win::RegType::kMultiString, full), 0);
    ASSERT_EQ(store.SetString(hkcr, key + "\\0\\win32", "", "/opt/kj/0.so"), 0);
    EXPECT_EQ(RegisterTypeLib(older, store).code(), TYPE_E_REGISTRYACCESS);
    // The refused registration must not leave the key naming its own file. It names the last
    // holder in the list, 255.so, although the test had set it to 0.so.
    EXPECT_EQ(store.GetString(hkcr, key + "\\0\\win32", "").value, "/opt/kj/255.so");
    // Searches the raw bytes of the value, so even a fragment of a list that contained the refused
    // file would be noticed.
    EXPECT_EQ(store.QueryValue(hkcr, key, "Files").value.data.find(older.file), std::string::npos);
  }
}

// Two libraries that declare the same eight interfaces, each carried by a file of its own that
// is really there, for the registry stand-in's hives.
struct TwoLibraries {
  std::vector<std::shared_ptr<const TypeDescription>> shared;
  std::shared_ptr<const LibraryDescription> libraries[2];
  std::string files[2];

  explicit TwoLibraries(const std::filesystem::path& folder) {
    for (int i = 0; i < 8; ++i) {
      // One digit is appended to complete the id, so the count of interfaces must stay below ten
      // for the text to remain a valid GUID.
      const std::string iid = "{6D1E0A40-0000-4000-8000-00000000000" + std::to_string(i) + "}";
      shared.push_back(SharedKeysFixture::Interface(("IShared" + std::to_string(i)).c_str(), iid.c_str()));
    }
    for (int n = 0; n < 2; ++n) {
      const std::string libid = "{6D1E0A40-0000-4000-8000-0000000000B" + std::to_string(n) + "}";
      const std::string own = "{6D1E0A40-0000-4000-8000-0000000000C" + std::to_string(n) + "}";
      auto l = std::make_shared<LibraryDescription>(
          LibraryDescription{*Guid::Parse(libid), "Lib" + std::to_string(n), "", 1, 0});
      l->types = shared;
      // The library's own interface is added after the shared ones. Tests reach it as
      // types.back(), so nothing may be appended behind it.
      l->types.push_back(SharedKeysFixture::Interface(("IOwn" + std::to_string(n)).c_str(), own.c_str()));
      libraries[n] = l;
      files[n] = (folder / ("server" + std::to_string(n) + ".so")).string();
      // The file must exist, because a holder whose file is missing is dropped from the lists. Its
      // content does not matter to these tests, and the temporary stream closes it at the end of
      // the statement.
      std::ofstream(files[n]) << "a server library";
    }
  }
  TypeLibRegistration Registration(int n) const { return {libraries[n], files[n]}; }
  // The form in which an interface's "Libraries" list names a library: its id, a space and the
  // version, such as "{6D1E0A40-0000-4000-8000-0000000000B0} 1.0".
  std::string Declared(int n) const { return libraries[n]->libid.ToString() + " 1.0"; }
};

// The holders a list names, as registration writes them.
std::vector<std::string> ListOf(const win::RegistryStore& store, const std::string& path,
                                const char* name) {
  std::vector<std::string> out;
  const win::RegResult<win::RegValue> v = store.QueryValue(win::Hive::kClassesRoot, path, name);
  if (!v.ok()) return out;
  // A view into `v`, which therefore has to stay alive until the loop ends.
  std::string_view rest = v.value.data;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    // The empty piece before the closing zero is skipped: "a\0b\0\0" gives "a" and "b". A last
    // name without its zero is still taken, as substr then runs to the end, and the next line
    // leaves the loop.
    if (end != 0) out.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// Runs `work(n)` in two processes at once (started together through a pipe); whether both
// answered true.
template <class F>
bool InTwoProcessesAtOnce(F work) {
  int go[2];
  if (::pipe(go) != 0) return false;
  pid_t children[2];
  for (int n = 0; n < 2; ++n) {
    children[n] = ::fork();
    if (children[n] == 0) {
      char c;
      // Each child blocks here until the parent has forked both, so that the two start together.
      // Code 10 sets a missing start signal apart from work that answered false, which is 1. _exit
      // leaves without running the exit handlers and buffered output the child inherited from the
      // test program.
      if (::read(go[0], &c, 1) != 1) ::_exit(10);
      ::_exit(work(n) ? 0 : 1);
    }
  }
  // One byte for each child; a child takes just one, so neither can use up the other's signal.
  const bool started = ::write(go[1], "gg", 2) == 2;
  bool ok = started;
  for (pid_t pid : children) {
    int status = -1;
    // `ok` stands last in the chain on purpose: waitpid is then called for the second child even
    // if the first one failed, and no process is left unreaped.
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  ::close(go[0]);
  ::close(go[1]);
  return ok;
}

// Two servers registered at the same moment both stay holders of the interfaces they share, and
// two unregistered at the same moment leave none of the keys behind: each reads, changes and
// writes a holders' list while no other writer can.
TEST_F(ClassRegistryTest, ConcurrentRegistrationsKeepExactlyTheHoldersThatAreRegistered) {
  const TwoLibraries libs(root_.path());
  const win::Hive hkcr = win::Hive::kClassesRoot;
  constexpr int kRounds = 20;
  int lost_holders = 0;
  int keys_left = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(InTwoProcessesAtOnce([&](int n) { return RegisterTypeLib(libs.Registration(n)).ok(); }))
        << "round " << round;
    bool lost = false;
    for (const auto& t : libs.shared) {
      std::vector<std::string> held = ListOf(store(), "Interface\\" + t->iid.ToString() + "\\TypeLib", "Libraries");
      // Which of the two registers first is a matter of chance, so the list is sorted before it is
      // compared. The comparison is exact: a missing holder, a doubled one and a foreign one all
      // count as lost.
      std::sort(held.begin(), held.end());
      lost |= held != std::vector<std::string>{libs.Declared(0), libs.Declared(1)};
    }
    // Adds 1 for a round with any damage, however many interfaces were hit, so the final message
    // counts rounds.
    lost_holders += lost;

    ASSERT_TRUE(InTwoProcessesAtOnce([&](int n) { return UnregisterTypeLib(libs.Registration(n)).ok(); }))
        << "round " << round;
    bool left = false;
    for (int n = 0; n < 2; ++n) {
      for (const auto& t : libs.libraries[n]->types) left |= store().KeyExists(hkcr, "Interface\\" + t->iid.ToString());
      // Asks for the library's id key itself and not just the version below it, so an empty parent
      // left behind counts as well.
      left |= store().KeyExists(hkcr, "TypeLib\\" + libs.libraries[n]->libid.ToString());
    }
    keys_left += left;
    // A round that went wrong starts the next from nothing.
    for (int n = 0; n < 2; ++n) {
      // The results are ignored because after a good round there is nothing to delete.
      for (const auto& t : libs.libraries[n]->types) (void)store().DeleteTree(hkcr, "Interface\\" + t->iid.ToString());
      (void)store().DeleteTree(hkcr, "TypeLib\\" + libs.libraries[n]->libid.ToString());
    }
  }
  // Judged after all rounds instead of inside the loop, so a failure shows how often the race was
  // lost and not merely that it was.
  EXPECT_EQ(lost_holders, 0) << "rounds of " << kRounds << " in which a registration lost a holder";
  EXPECT_EQ(keys_left, 0) << "rounds of " << kRounds << " in which an unregistration left a key";
}

// A holder whose file is gone (deleted without unregistering), or that names its file otherwise
// than by an absolute path, is dropped with a trace line at the next registration or
// unregistration of its key; a library that no longer is registered stops holding an interface.
TEST_F(ClassRegistryTest, AHolderWhoseFileIsGoneIsDroppedWithATraceLine) {
  const TwoLibraries libs(root_.path());
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const TypeLibRegistration lib0 = libs.Registration(0);
  const std::string key = "TypeLib\\" + lib0.library->libid.ToString() + "\\1.0";
  // A second file carrying the same library as lib0, so the library has two holders until this one
  // is deleted.
  const std::string other_file = (root_.path() / "copy.so").string();
  std::ofstream(other_file) << "a second carrier";
  const std::string shared0 = "Interface\\" + libs.shared[0]->iid.ToString();

  {
    SCOPED_TRACE("unregistration: the other carrier is gone, so the library goes");
    win::ScopedTraceCapture trace;
    ASSERT_TRUE(RegisterTypeLib(lib0).ok());
    ASSERT_TRUE(RegisterTypeLib({lib0.library, other_file}).ok());
    ASSERT_EQ(ListOf(store(), key, "Files"), (std::vector<std::string>{lib0.file, other_file}));
    // Deleted behind the registry's back: the list still names it, and the unregistration of the
    // other carrier has to notice. With both off the list, no holder is left and the key goes.
    std::filesystem::remove(other_file);
    ASSERT_TRUE(UnregisterTypeLib(lib0).ok());
    EXPECT_FALSE(store().KeyExists(hkcr, key));
    EXPECT_FALSE(store().KeyExists(hkcr, shared0));
    const std::vector<std::string> lines = trace.lines();
    // Fatal, since the next line reads lines[0]. Exactly one line is expected: the file being
    // unregistered is taken off without a trace.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "type library registration: " + key + ": holder \"" + other_file +
                            "\" dropped, its file is gone");
  }
  {
    SCOPED_TRACE("registration: a holder written as a bare name goes, the new file is kept");
    // The list is written by hand with two bad holders: a bare name and the file deleted in the
    // block above. The length 11 covers the ten characters of "server0.so" and its zero, which a
    // plain C string conversion would cut off.
    ASSERT_EQ(store().SetValue(hkcr, key, "Files", win::RegType::kMultiString,
                               std::string("server0.so\0", 11) + other_file + '\0' + '\0'),
              0);
    win::ScopedTraceCapture trace;
    ASSERT_TRUE(RegisterTypeLib(lib0).ok());
    EXPECT_EQ(ListOf(store(), key, "Files"), std::vector<std::string>{lib0.file});
    // One line for each dropped holder. The bare name goes although a file server0.so is there in
    // the test's folder, since it is no absolute path.
    EXPECT_EQ(trace.lines().size(), 2u);
    ASSERT_TRUE(UnregisterTypeLib(lib0).ok());
    EXPECT_FALSE(store().KeyExists(hkcr, key));
  }
  {
    SCOPED_TRACE("an interface held by a library removed by hand");
    ASSERT_TRUE(RegisterTypeLib(lib0).ok());
    ASSERT_TRUE(RegisterTypeLib(libs.Registration(1)).ok());
    // Takes away the library's own key but leaves its entries in the shared interfaces' lists,
    // which now name a library that is not registered.
    ASSERT_EQ(store().DeleteTree(hkcr, "TypeLib\\" + libs.libraries[1]->libid.ToString()), 0);
    win::ScopedTraceCapture trace;
    ASSERT_TRUE(UnregisterTypeLib(lib0).ok());
    for (const auto& t : libs.shared) EXPECT_FALSE(store().KeyExists(hkcr, "Interface\\" + t->iid.ToString()));
    const std::vector<std::string> lines = trace.lines();
    // The stale entry sits in each of the eight shared interfaces and is reported once for each.
    ASSERT_EQ(lines.size(), libs.shared.size());
    EXPECT_EQ(lines[0], "type library registration: " + shared0 + ": holder \"" + libs.Declared(1) +
                            "\" dropped, it names no registered library");
  }
}

// A library whose only file was deleted without being unregistered holds nothing: the next
// registration or unregistration that reads an interface it shared takes its entry off and its
// TypeLib key away, so the interface goes with its last live holder instead of staying for good.
TEST_F(ClassRegistryTest, ALibraryWhoseEveryFileIsGoneLeavesWithItsKey) {
  const TwoLibraries libs(root_.path());
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const std::string key1 = "TypeLib\\" + libs.libraries[1]->libid.ToString() + "\\1.0";
  const std::string shared0 = "Interface\\" + libs.shared[0]->iid.ToString();
  // The same loss is found in two ways: by registering library 0 again, or directly by the
  // unregistration further down.
  for (const bool by_registration : {false, true}) {
    SCOPED_TRACE(by_registration ? "found by a registration" : "found by an unregistration");
    ASSERT_TRUE(RegisterTypeLib(libs.Registration(1)).ok());
    ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok());
    // The file goes while library 1 is still listed everywhere, as the holder entered before
    // library 0.
    std::filesystem::remove(libs.files[1]);
    win::ScopedTraceCapture trace;
    if (by_registration) {
      ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok());
      for (const auto& t : libs.shared) {
        const std::string iface = "Interface\\" + t->iid.ToString();
        // Checked while library 0 is still registered: the dead entry must go and the live one
        // must not go with it.
        EXPECT_EQ(ListOf(store(), iface + "\\TypeLib", "Libraries"),
                  std::vector<std::string>{libs.Declared(0)});
      }
      EXPECT_FALSE(store().KeyExists(hkcr, key1));
    }
    // In the first round this call discovers the dead library and cleans up after it; in the
    // second the registration has already done so, and this removes what library 0 held.
    ASSERT_TRUE(UnregisterTypeLib(libs.Registration(0)).ok());
    EXPECT_FALSE(store().KeyExists(hkcr, key1));
    for (const auto& t : libs.shared) EXPECT_FALSE(store().KeyExists(hkcr, "Interface\\" + t->iid.ToString()));
    const std::vector<std::string> lines = trace.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "type library registration: " + shared0 + ": holder \"" + libs.Declared(1) +
                            "\" dropped, every file of the library is gone");
    // The order of the two lines shows the order of the work: first the entry is dropped from the
    // interface that led to the library, then the library's key is removed.
    EXPECT_EQ(lines[1], "type library registration: " + key1 + " removed, every file of the library is gone");
    // Nothing is left of the dead library: its own interface went with it.
    EXPECT_FALSE(store().KeyExists(
        hkcr, "Interface\\" + libs.libraries[1]->types.back()->iid.ToString()));
    // Puts the file back for the second round, because the constructor of TwoLibraries creates it
    // just once.
    std::ofstream(libs.files[1]) << "a server library";
  }
}

// What a gone library left outside its own key goes with it: the interfaces it alone declared
// (its own, and one only an older description of it declared, which the description in hand
// knows nothing of) and the class whose TypeLib names it and whose server file was deleted,
// with the class's ProgIDs. What still has a holder stays: an interface the other library
// declares, the other library's class, and a class of the gone library whose file is there
// (its server unregisters it).
TEST_F(ClassRegistryTest, AGoneLibrarysOwnInterfacesAndClassesWhoseFileIsGoneLeaveWithIt) {
  const TwoLibraries libs(root_.path());
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const auto interface_of = [](const std::shared_ptr<const TypeDescription>& t) {
    return "Interface\\" + t->iid.ToString();
  };
  const std::string own0 = interface_of(libs.libraries[0]->types.back());
  const std::string own1 = interface_of(libs.libraries[1]->types.back());
  // An earlier version of library 1's description declared one more interface of its own.
  auto older1 = std::make_shared<LibraryDescription>(*libs.libraries[1]);
  older1->types.push_back(
      SharedKeysFixture::Interface("IDropped1", "{6D1E0A40-0000-4000-8000-0000000000D1}"));
  const std::string dropped1 = interface_of(older1->types.back());
  const std::string kept_file = (root_.path() / "still-here.so").string();
  std::ofstream(kept_file) << "a server library";
  // The type_lib field is what ties a class to its library; without it, the cleanup of a gone
  // library could not find the class.
  const auto server = [&](const char* clsid, const char* prog_id, const std::string& file, int lib) {
    ServerRegistration r;
    r.clsid = *Guid::Parse(clsid);
    r.description = prog_id;
    r.prog_id = std::string(prog_id) + ".1";
    r.version_independent_prog_id = prog_id;
    r.inproc_server = file;
    r.type_lib = libs.libraries[lib]->libid;
    return r;
  };
  // Its server file is the library's own file, so deleting that file leaves both without one.
  const ServerRegistration class1 =
      server("{6D1E0A40-0000-4000-8000-0000000000E1}", "KjComTest.Gone", libs.files[1], 1);
  // Names the same gone library, but its server is another file that stays. This shows that the
  // class's own file decides, and not the library alone.
  const ServerRegistration kept1 =
      server("{6D1E0A40-0000-4000-8000-0000000000E2}", "KjComTest.Kept", kept_file, 1);
  const ServerRegistration class0 =
      server("{6D1E0A40-0000-4000-8000-0000000000E0}", "KjComTest.Live", libs.files[0], 0);

  struct Case {
    const char* name;
    // How library 1 goes: found with its file deleted by the other library's registration or
    // unregistration, or unregistered itself once its file was deleted.
    std::function<void()> goes;
  };
  const Case cases[] = {
      {"found gone by a registration of the other library",
       [&] { ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok()); }},
      {"found gone by an unregistration of the other library",
       [&] {
         // This call finds library 1 gone but also takes library 0 off. Library 0 is registered
         // again so that the checks common to all the cases find its interfaces held.
         ASSERT_TRUE(UnregisterTypeLib(libs.Registration(0)).ok());
         ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok());
       }},
      {"unregistered by the description in hand",
       [&] { ASSERT_TRUE(UnregisterTypeLib(libs.Registration(1)).ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the file anew, as the previous case deleted it; without it the registrations below
    // would name a file that is not there.
    std::ofstream(libs.files[1]) << "a server library";
    // The older description is registered first and the current one over it with the same file.
    // That leaves the key of IDropped1 in place, which the current description no longer mentions.
    ASSERT_TRUE(RegisterTypeLib({older1, libs.files[1]}).ok());
    ASSERT_TRUE(RegisterTypeLib(libs.Registration(1)).ok());
    ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok());
    for (const ServerRegistration* r : {&class1, &kept1, &class0}) {
      ASSERT_TRUE(RegisterServer(*r).ok());
    }
    // Makes sure that the key was there before the loss; otherwise its absence later would prove
    // nothing.
    ASSERT_TRUE(store().KeyExists(hkcr, dropped1));
    std::filesystem::remove(libs.files[1]);
    c.goes();
    EXPECT_FALSE(store().KeyExists(hkcr, "TypeLib\\" + libs.libraries[1]->libid.ToString() + "\\1.0"));
    EXPECT_FALSE(store().KeyExists(hkcr, own1));
    EXPECT_FALSE(store().KeyExists(hkcr, dropped1));
    EXPECT_FALSE(store().KeyExists(hkcr, "CLSID\\" + class1.clsid.ToString()));
    EXPECT_FALSE(store().KeyExists(hkcr, class1.prog_id));
    EXPECT_FALSE(store().KeyExists(hkcr, class1.version_independent_prog_id));
    // What still has a holder stays.
    EXPECT_TRUE(store().KeyExists(hkcr, own0));
    for (const auto& t : libs.shared) {
      EXPECT_EQ(ListOf(store(), interface_of(t) + "\\TypeLib", "Libraries"),
                std::vector<std::string>{libs.Declared(0)});
    }
    EXPECT_EQ(Read("CLSID\\" + kept1.clsid.ToString() + "\\InprocServer32"), kept_file);
    EXPECT_EQ(Read(kept1.prog_id + "\\CLSID"), kept1.clsid.ToString());
    EXPECT_EQ(Read("CLSID\\" + class0.clsid.ToString() + "\\InprocServer32"), libs.files[0]);
    // Put back as it was for the next case.
    for (const ServerRegistration* r : {&kept1, &class0}) ASSERT_TRUE(UnregisterServer(*r).ok());
    ASSERT_TRUE(UnregisterTypeLib(libs.Registration(0)).ok());
    EXPECT_FALSE(store().KeyExists(hkcr, own0));
    for (const auto& t : libs.shared) EXPECT_FALSE(store().KeyExists(hkcr, interface_of(t)));
  }
}

// An interface's holder written with the library id in lower case (by another registration
// tool) is the same library: unregistering it takes that entry off, and registering it again
// does not add a second one.
TEST_F(ClassRegistryTest, AHolderIsMatchedWhateverTheCaseOfItsLibraryId) {
  const TwoLibraries libs(root_.path());
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const auto lower = [](std::string text) {
    // The cast to unsigned char is required: tolower is undefined for a negative value other than
    // EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const auto write_lower = [&] {
    for (const auto& t : libs.shared) {
      // Library 0 comes first and in lower case, library 1 as registration writes it. The zero
      // characters are added one by one as chars, so they become part of the string, and the last
      // one closes the list.
      const std::string list = lower(libs.Declared(0)) + '\0' + libs.Declared(1) + '\0' + '\0';
      ASSERT_EQ(store().SetValue(hkcr, "Interface\\" + t->iid.ToString() + "\\TypeLib", "Libraries",
                                 win::RegType::kMultiString, list),
                0);
    }
  };
  ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok());
  ASSERT_TRUE(RegisterTypeLib(libs.Registration(1)).ok());
  write_lower();
  {
    SCOPED_TRACE("registered again: one entry for the library");
    ASSERT_TRUE(RegisterTypeLib(libs.Registration(0)).ok());
    for (const auto& t : libs.shared) {
      // Library 0 has moved from first to last place: its old entry was recognised and taken off,
      // and a new one in the usual case was added at the end.
      EXPECT_EQ(ListOf(store(), "Interface\\" + t->iid.ToString() + "\\TypeLib", "Libraries"),
                (std::vector<std::string>{libs.Declared(1), libs.Declared(0)}));
    }
  }
  // Written again because the block above has replaced the lower-case entries that the next one
  // needs.
  write_lower();
  {
    SCOPED_TRACE("unregistered: the entry goes, the interface names the other library");
    win::ScopedTraceCapture trace;
    ASSERT_TRUE(UnregisterTypeLib(libs.Registration(0)).ok());
    for (const auto& t : libs.shared) {
      const std::string iface = "Interface\\" + t->iid.ToString();
      EXPECT_EQ(ListOf(store(), iface + "\\TypeLib", "Libraries"), std::vector<std::string>{libs.Declared(1)});
      // The key must not go on naming the library that left, so its default value passes to the
      // remaining holder.
      EXPECT_EQ(store().GetString(hkcr, iface + "\\TypeLib", "").value, libs.libraries[1]->libid.ToString());
    }
    EXPECT_TRUE(trace.lines().empty());  // taken off as its own, not dropped as a stranger
  }
  ASSERT_TRUE(UnregisterTypeLib(libs.Registration(1)).ok());
  for (const auto& t : libs.shared) EXPECT_FALSE(store().KeyExists(hkcr, "Interface\\" + t->iid.ToString()));
}

TEST_F(ClassRegistryTest, LocalServersStartByProgIdFromAnAbsolutePathOnly) {
  ServerRegistration r = TestServer();
  // Without an in-process library the class has just a command line to start, which is the case
  // under test.
  r.inproc_server.clear();
  r.local_server = "/bin/sh -c true";
  ASSERT_TRUE(RegisterServer(r).ok());
  kj::base::StatusOr<pid_t> pid = StartLocalServerByProgID("KjComTest.Other");
  ASSERT_TRUE(pid.ok()) << pid.status().ToString();
  int status = 0;
  // The started server is a child of this process, so the caller has to wait for it. The shell
  // runs "true" and ends with 0, which shows that the arguments after the path were passed on.
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // It cannot be called through an interface pointer from here.
  ComPtr<IUnknown> object;
  // The class is registered and its server can be started, so the answer is "not supported" and
  // not one of the codes for a missing class or library.
  EXPECT_EQ(CreateInstanceByProgID("KjComTest.Other", IID_IUnknown, object.put_void()),
            CO_E_NOT_SUPPORTED);

  r.local_server = "sh -c true";  // would be looked up along the search path
  ASSERT_TRUE(RegisterServer(r).ok());
  // The same command without its leading path is refused at the start, although registering it
  // succeeded. An unknown ProgID fails earlier, at the lookup, and so has another code.
  EXPECT_EQ(StartLocalServerByProgID("KjComTest.Other").status().code(), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(StartLocalServerByProgID("KjComTest.Nothing").status().code(), CO_E_CLASSSTRING);
}

}  // namespace
}  // namespace platform::com

namespace platform::com {
namespace {

// The creator function given to the class factory. `made` is the pointer handed over with it, here
// the test's int counter, so it must point to an int that outlives the factory.
ComPtr<IUnknown> MakeSink(void* made) {
  ++*static_cast<int*>(made);
  // Detach hands over the reference that Create made, and the ComPtr built from the raw pointer
  // adds a second. The Release below brings the count from 2 back to 1, the one that the caller
  // receives.
  ComPtr<IUnknown> p(static_cast<IDispatch*>(ComObject<Sink>::Create().Detach()));
  p->Release();  // the ComPtr took its own reference
  return p;
}

TEST_F(ClassRegistryTest, ClassObjectsOfTheRunningProcessComeFirst) {
  const Guid clsid = MakeGuid("{0A6E1A53-6C55-4C3B-9D1E-3D2A5E0F7A12}");
  int made = 0;
  ComPtr<IClassFactory> factory = ComObject<FunctionClassFactory>::Create(&MakeSink, &made);
  std::uint32_t cookie = 0;
  // From here on this process serves the class itself, until the cookie is revoked.
  ASSERT_EQ(CoRegisterClassObject(clsid, factory.get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  ComPtr<IDispatch> object;
  // Nothing is in the registry: the running class object serves it.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.put_void()), S_OK);
  // Exactly one object for one request: the counter shows that the factory's function was used,
  // and used once.
  EXPECT_EQ(made, 1);
  // The class is found, but Sink has no answer for this interface id. The error therefore concerns
  // the interface and not the registration.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IConnectionPoint, object.put_void()),
            E_NOINTERFACE);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The cookie is spent after the first revocation, so a second one is refused as a bad argument.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  // With the running class object gone, the lookup reaches the registry, which never held this
  // class.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.put_void()),
            REGDB_E_CLASSNOTREG);
}

TEST(BstrBytesTest, AByteStringKeepsItsOddLength) {
  // The length is given because the text has a zero in its middle; without it the string would end
  // after "a".
  Bstr b = Bstr::FromBytes(std::string("a\0\xFF", 3));
  EXPECT_EQ(SysStringByteLen(b.get()), 3u);
  EXPECT_EQ(b.bytes(), std::string("a\0\xFF", 3));
  EXPECT_EQ(b.length(), 1u);  // one whole character and half of another
  Bstr copy = b;
  EXPECT_EQ(copy.bytes(), b.bytes());  // copies keep every byte
  // Characters are stored as UTF-16 with the low byte first, so "AB" becomes four bytes: A, 0, B,
  // 0.
  EXPECT_EQ(Bstr(u"AB").bytes(), std::string("A\0B\0", 4));
}

}  // namespace
}  // namespace platform::com
