// Open and Close: the service object named in the OPOS registry (with one level of alias), the
// refusals with their open results, the binding of the service object's members by name (per
// control object), and the version gates.
#include <gtest/gtest.h>

#include "Recorder.h"

namespace KVXCO::testing {
namespace {

class OpenTest : public RecorderFixture {
 protected:
  void SetUp() override {
    RegisterRecorder(kProgId, {});
    DeviceKey("DERODE", kProgId);
  }
};

TEST_F(OpenTest, OpenBindsTheServiceObjectOfTheDeviceKeyAndCloseLetsItGo) {
  auto co = NewControl();
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8("DERODE")}), opos::OPOS_SUCCESS);
  EXPECT_EQ(app.Number("OpenResult"), 0);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->TakeCalls(), (std::vector<std::string>{
                                      "OpenService(BSTR:MICR,BSTR:DERODE,DISPATCH)",
                                      "GetPropertyNumber(I4:8)"}));
  // Every entry bound, to the service object's own ids.
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    EXPECT_EQ(co->bound(static_cast<Entry>(i)), 100 + static_cast<pc::DISPID>(i)) << kEntryNames[i];
  }
  EXPECT_TRUE(made[0]->control);
  EXPECT_EQ(app.Number("State"), opos::PIDX_State);  // the recorder answers an index with itself
  made[0]->TakeCalls();

  EXPECT_EQ(app.Rc("Close"), opos::OPOS_SUCCESS);
  EXPECT_EQ(made[0]->TakeCalls(), std::vector<std::string>{"CloseService()"});
  EXPECT_FALSE(made[0]->control);
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
  EXPECT_EQ(app.Number("ResultCode"), opos::OPOS_E_CLOSED);
  EXPECT_EQ(app.Rc("Close"), opos::OPOS_E_CLOSED);
  EXPECT_TRUE(made[0]->TakeCalls().empty());
}

TEST_F(OpenTest, OpenTwiceIsIllegalAndLeavesTheOpenServiceObjectAlone) {
  auto co = NewControl();
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8("DERODE")}), opos::OPOS_SUCCESS);
  made[0]->TakeCalls();
  EXPECT_EQ(app.Rc("Open", {pc::Variant::Utf8("DERODE")}), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(app.Number("OpenResult"), opos::OPOS_OR_ALREADYOPEN);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->TakeCalls().empty());
  EXPECT_EQ(app.Rc("Close"), 0);
}

TEST_F(OpenTest, RefusalsGiveTheirResultAndOpenResult) {
  auto key = [](const std::string& name) {
    auto k = win::RegKey::Create(win::Hive::kLocalMachine,
                                 std::string(opos::kOposRegistryRoot) + "\\MICR\\" + name);
    EXPECT_TRUE(k.ok());
  };
  key("NoDefault");
  DeviceKey("LongDefault", std::string(100, 'p'));
  DeviceKey("UnknownProgId", "KJTest.Nothing");
  const struct {
    const char* device;
    std::int32_t rc, open_result;
  } kCases[] = {
      {"NoSuchDevice", opos::OPOS_E_NOEXIST, opos::OPOS_OR_REGBADNAME},
      {"NoDefault", opos::OPOS_E_NOEXIST, opos::OPOS_OR_REGPROGID},
      {"LongDefault", opos::OPOS_E_NOEXIST, opos::OPOS_OR_REGPROGID},
      {"UnknownProgId", opos::OPOS_E_NOSERVICE, opos::OPOS_OR_CREATE},
  };
  for (const auto& c : kCases) {
    auto co = NewControl();
    Application app(co.get());
    EXPECT_EQ(app.Rc("Open", {pc::Variant::Utf8(c.device)}), c.rc) << c.device;
    EXPECT_EQ(app.Number("OpenResult"), c.open_result) << c.device;
    EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED) << c.device;
  }
  EXPECT_TRUE(made.empty());
}

// OpenService's own answer, or its failed invocation: 306, and the service object is let go.
TEST_F(OpenTest, AFailedOpenServiceReleasesTheServiceObject) {
  RegisterRecorder("KJTest.Answers403", Options([&](RecorderOptions& o) { o.open_code = opos::OPOS_ORS_CONFIG; }), 2);
  DeviceKey("Answers403", "KJTest.Answers403");
  RegisterRecorder("KJTest.Fails", Options([&](RecorderOptions& o) { o.open_fails = true; }), 3);
  DeviceKey("Fails", "KJTest.Fails");

  auto co = NewControl();
  Application app(co.get());
  pc::HRESULT hr = pc::S_OK;
  EXPECT_EQ(app.Call("Open", {pc::Variant::Utf8("Answers403")}, &hr).integer(),
            opos::OPOS_ORS_CONFIG);
  EXPECT_EQ(hr, pc::S_OK);
  EXPECT_EQ(app.Number("OpenResult"), opos::OPOS_OR_FAILEDOPEN);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(RefCount(made[0].get()), 1u);  // only the test's own reference is left

  EXPECT_EQ(app.Call("Open", {pc::Variant::Utf8("Fails")}, &hr).integer(), opos::OPOS_E_NOSERVICE);
  EXPECT_EQ(hr, pc::E_NOTIMPL);
  EXPECT_EQ(app.Number("OpenResult"), opos::OPOS_OR_FAILEDOPEN);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(RefCount(made[1].get()), 1u);
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
}

// A device key whose value names another device key: that key's name is what the service object
// is opened with, and its value the ProgID. A third level is not followed.
TEST_F(OpenTest, AnAliasKeyIsFollowedOneLevel) {
  DeviceKey("Scanner", "DERODE");
  auto co = NewControl();
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8("Scanner")}), 0);
  EXPECT_EQ(made[0]->TakeCalls()[0], "OpenService(BSTR:MICR,BSTR:DERODE,DISPATCH)");
  EXPECT_EQ(app.Rc("Close"), 0);

  DeviceKey("Outer", "Scanner");
  EXPECT_EQ(app.Rc("Open", {pc::Variant::Utf8("Outer")}), opos::OPOS_E_NOSERVICE);
  EXPECT_EQ(app.Number("OpenResult"), opos::OPOS_OR_CREATE);  // "DERODE" is no ProgID
}

// Names longer than the buffers of the look-up are refused as no such device, even when a key of
// that name exists.
TEST_F(OpenTest, ADeviceNameOver99CharactersIsRefused) {
  const std::string name99(99, 'n'), name100(100, 'n');
  DeviceKey(name99, kProgId);
  DeviceKey(name100, kProgId);
  auto co = NewControl();
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8(name99)}), 0);
  EXPECT_EQ(app.Rc("Close"), 0);
  EXPECT_EQ(app.Rc("Open", {pc::Variant::Utf8(name100)}), opos::OPOS_E_NOEXIST);
  EXPECT_EQ(app.Number("OpenResult"), opos::OPOS_OR_REGBADNAME);
  EXPECT_EQ(made.size(), 1u);
}

TEST_F(OpenTest, ClaimAndReleaseBindToTheirOlderNames) {
  RegisterRecorder("KJTest.Old", Options([&](RecorderOptions& o) { o.claim_instead = true; }), 2);
  DeviceKey("Old", "KJTest.Old");
  auto co = NewControl();
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8("Old")}), 0);
  made[0]->TakeCalls();
  EXPECT_EQ(app.Rc("ClaimDevice", {pc::Variant::I4(1000)}), 0);
  EXPECT_EQ(app.Rc("ReleaseDevice"), 0);
  EXPECT_EQ(made[0]->TakeCalls(), (std::vector<std::string>{"Claim(I4:1000)", "Release()"}));
  EXPECT_EQ(app.Rc("Close"), 0);
}

// Binding stops at the first name the service object lacks; Open still succeeds, and members of
// the entries left unbound fail at the service object with 104.
TEST_F(OpenTest, BindingStopsAtTheFirstMissingName) {
  RegisterRecorder("KJTest.NoHealth", Options([&](RecorderOptions& o) { o.missing = {"CheckHealth"}; }), 2);
  DeviceKey("NoHealth", "KJTest.NoHealth");
  auto co = NewControl();
  Application app(co.get());
  ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8("NoHealth")}), 0);
  EXPECT_NE(co->bound(Entry::OpenService), pc::DISPID_UNKNOWN);
  EXPECT_EQ(co->bound(Entry::CheckHealth), pc::DISPID_UNKNOWN);
  EXPECT_EQ(co->bound(Entry::ClaimDevice), pc::DISPID_UNKNOWN);
  EXPECT_EQ(co->bound(Entry::CanDoEx), pc::DISPID_UNKNOWN);
  pc::HRESULT hr = pc::S_OK;
  EXPECT_EQ(app.Call("ClaimDevice", {pc::Variant::I4(1000)}, &hr).integer(),
            opos::OPOS_E_NOSERVICE);
  EXPECT_EQ(hr, pc::DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(app.Rc("Close"), opos::OPOS_E_NOSERVICE);  // CloseService is unbound too
  EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
}

// Each control object keeps its own bound entries: a second control object bound to a service
// object with other ids does not redirect the first one's calls.
TEST_F(OpenTest, TwoControlObjectsBoundToDifferentServiceObjectsDoNotClash) {
  RegisterRecorder("KJTest.Other", Options([&](RecorderOptions& o) { o.base = 300; o.claim_instead = true; }), 2);
  DeviceKey("Other", "KJTest.Other");
  auto first = NewControl();
  auto second = NewControl();
  Application a(first.get()), b(second.get());
  ASSERT_EQ(a.Rc("Open", {pc::Variant::Utf8("DERODE")}), 0);
  ASSERT_EQ(b.Rc("Open", {pc::Variant::Utf8("Other")}), 0);
  made[0]->TakeCalls();
  made[1]->TakeCalls();
  EXPECT_EQ(a.Rc("ClaimDevice", {pc::Variant::I4(5)}), 0);
  EXPECT_EQ(b.Rc("ClaimDevice", {pc::Variant::I4(6)}), 0);
  EXPECT_EQ(a.Get("AccountNumber").bstr().ToUtf8(), "T1006001");
  EXPECT_EQ(made[0]->TakeCalls(), (std::vector<std::string>{"ClaimDevice(I4:5)",
                                                            "GetPropertyString(I4:1006001)"}));
  EXPECT_EQ(made[1]->TakeCalls(), std::vector<std::string>{"Claim(I4:6)"});
  EXPECT_EQ(a.Rc("Close"), 0);
  EXPECT_EQ(b.Rc("Close"), 0);
}

// Major version 1 only; the minor version gates the newer common properties.
TEST_F(OpenTest, VersionGates) {
  for (std::int32_t version : {2000000, 999999}) {
    RegisterRecorder("KJTest.V" + std::to_string(version), Options([&](RecorderOptions& o) { o.version = version; }),
                     static_cast<std::uint8_t>(version % 200 + 10));
    DeviceKey("V" + std::to_string(version), "KJTest.V" + std::to_string(version));
    auto co = NewControl();
    Application app(co.get());
    EXPECT_EQ(app.Rc("Open", {pc::Variant::Utf8("V" + std::to_string(version))}),
              opos::OPOS_E_NOSERVICE);
    EXPECT_EQ(app.Number("OpenResult"), 0);
    EXPECT_EQ(app.Number("State"), opos::OPOS_S_CLOSED);
    EXPECT_EQ(made.back()->TakeCalls().back(), "CloseService()");
  }

  const struct {
    std::int32_t version;
    bool min2, min3;
  } kCases[] = {{1001999, false, false}, {1002000, true, false}, {1003000, true, true}};
  std::uint8_t tag = 50;
  for (const auto& c : kCases) {
    const std::string prog = "KJTest.M" + std::to_string(c.version);
    RegisterRecorder(prog, Options([&](RecorderOptions& o) { o.version = c.version; }), tag++);
    DeviceKey(prog, prog);
    auto co = NewControl();
    Application app(co.get());
    ASSERT_EQ(app.Rc("Open", {pc::Variant::Utf8(prog)}), 0);
    RecordingServiceObject& so = *made.back().get();
    so.TakeCalls();
    const struct {
      const char* name;
      std::int32_t index;
      bool gate3;
    } kGated[] = {{"AutoDisable", 10, false}, {"BinaryConversion", 11, false},
                  {"DataCount", 12, false},   {"ScanningMode", 19050, false},
                  {"CapPowerReporting", 501, true}, {"PowerNotify", 13, true},
                  {"PowerState", 14, true}};
    for (const auto& g : kGated) {
      const bool served = g.gate3 ? c.min3 : c.min2;
      const pc::Variant v = app.Get(g.name);
      EXPECT_EQ(v.integer() != 0, served) << g.name << " " << c.version;
      const auto calls = so.TakeCalls();
      EXPECT_EQ(calls.size(), served ? 1u : 0u) << g.name << " " << c.version;
    }
    EXPECT_EQ(app.Put("BinaryConversion", {pc::Variant::I4(1)}), pc::S_OK);
    EXPECT_EQ(app.Put("PowerNotify", {pc::Variant::I4(1)}), pc::S_OK);
    EXPECT_EQ(so.TakeCalls().size(), (c.min2 ? 1u : 0u) + (c.min3 ? 1u : 0u)) << c.version;
    EXPECT_EQ(app.Rc("Close"), 0);
  }
}

}  // namespace
}  // namespace KVXCO::testing
