// The second-family wrapper against a recording control object registered under the control
// object's ProgID in the test's own registry. The fake keeps the control object's OPOS rules: a
// closed object answers ResultCode 101, State 1 and "[Error]" for texts.
#include "app/checkscanner/kvx_scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/checkscanner/result_texts.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry_store.h"

namespace kj::checkscanner {
namespace {

namespace com = platform::com;
namespace win = platform::win;
using com::Variant;

// What a test makes the fake control object answer, and what it saw.
struct Script {
  // State 1 means closed: the fake counts every other value as open. Open moves it to 2 and Close
  // back to 1; a test sets 3 by hand to make the scanner busy.
  std::int32_t state = 1;
  bool open_fails = false;  // no device key: 109 with open result 302
  std::int32_t open_result = 0;
  // These feed the ResultCode and ResultCodeExtended properties. They are not linked to the return
  // values below, so a test of a failure that the wrapper reads from both places has to set both.
  std::int32_t result_code = 0, extended = 0;
  std::int32_t claim_return = 0, close_return = 0, insertion_return = 0;
  // Unlike the fields above, these are mostly written by the fake itself, as it handles
  // ClaimDevice, Close and the property writes.
  bool claimed = false, enabled = false, data_events = false;
  std::int32_t firmware = 0x40000;
  std::int32_t stored_images = 0;
  std::string health;
  std::string account = "0012345678", transit = "123456789", check = "1001";
  // While this is false, a write of True to OCRActive does not stick and the property still reads
  // back False.
  bool confirms_ocr = false;
  bool ocr_active = false;
  // The last value put under the capture mode item of vConfig; -1 means that none was written yet.
  std::int32_t capture_mode = -1;
  // Property writes and method calls in order, as text. Property reads are not recorded, so an
  // empty list means that nothing was changed or called, not that nothing was asked.
  std::vector<std::string> calls;
  std::vector<std::string> printed;
};

// Answers IDispatch calls by name from the Script and writes back what it saw. It keeps only a
// reference to the Script, which must outlive each control made from it.
class FakeControl : public com::IDispatch {
 public:
  explicit FakeControl(Script* script) : s_(*script) {}
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) return static_cast<IDispatch*>(this);
    return nullptr;
  }
  com::HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return com::S_OK;
  }
  // Any name gets an id the first time it is asked for: its place in names_ plus one, so the first
  // name is 1 and 0, the id COM reserves for a default member, is not handed out. An unknown name
  // is therefore not refused here; only a read of an unknown property fails, in Invoke.
  com::HRESULT GetIDsOfNames(const com::Guid&, std::span<const std::u16string> names, std::uint32_t,
                             com::DISPID* ids) override {
    const std::string name = com::Utf16ToUtf8(names[0]);
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        ids[0] = static_cast<com::DISPID>(i + 1);
        return com::S_OK;
      }
    }
    names_.push_back(name);
    ids[0] = static_cast<com::DISPID>(names_.size());
    return com::S_OK;
  }
  com::HRESULT Invoke(com::DISPID id, const com::Guid&, std::uint32_t, std::uint16_t flags,
                      com::DispParams* params, Variant* result, com::ExcepInfo*,
                      std::uint32_t*) override {
    // Undoes the plus one of GetIDsOfNames. An id that was not handed out makes at() throw.
    const std::string& name = names_.at(static_cast<std::size_t>(id - 1));
    com::DispArgs args(*params);
    auto i4 = [&](std::size_t i) {
      std::int32_t v = 0;
      (void)args.I4(i, &v);
      return v;
    };
    auto text = [&](std::size_t i) {
      com::Bstr b;
      (void)args.Text(i, &b);
      return b.ToUtf8();
    };
    // Taken before the call is handled, so Open and Close below judge by the state they were
    // called in.
    const bool open = s_.state != 1;
    if (flags & com::DISPATCH_PROPERTYPUT) {
      std::string line = "put " + name;
      for (std::size_t i = 0; i < args.size(); ++i) line += " " + text(i);
      s_.calls.push_back(line);
      // The new value is the last argument, after any index. For "put vConfig 28425 0 0 0" the
      // index i4(0) is 28425 and the value is the final 0.
      const std::int32_t value = i4(args.size() - 1);
      // The write was recorded above all the same, so a test still sees a put to a closed object.
      if (!open) return com::S_OK;  // writes change nothing while closed
      if (name == "DeviceEnabled") s_.enabled = value != 0;
      if (name == "DataEventEnabled") s_.data_events = value != 0;
      if (name == "OCRActive") s_.ocr_active = value != 0 && s_.confirms_ocr;
      if (name == "vConfig" && i4(0) == kConfigItemCaptureMode) s_.capture_mode = value;
      return com::S_OK;
    }
    // State, OpenResult and ResultCodeExtended answer alike whether open or closed, because the
    // wrapper needs them to explain a failed Open. The other properties fall back to their closed
    // answer.
    if (flags & com::DISPATCH_PROPERTYGET) {
      if (name == "State")
        *result = Variant::I4(s_.state);
      else if (name == "ResultCode")
        *result = Variant::I4(open ? s_.result_code : 101);
      else if (name == "ResultCodeExtended")
        *result = Variant::I4(s_.extended);
      else if (name == "OpenResult")
        *result = Variant::I4(s_.open_result);
      else if (name == "Claimed")
        *result = Variant::Bool(open && s_.claimed);
      else if (name == "DeviceEnabled")
        *result = Variant::Bool(open && s_.enabled);
      else if (name == "FirmwareVersion")
        *result = Variant::I4(open ? s_.firmware : 0);
      else if (name == "StoredImageCount")
        *result = Variant::I4(open ? s_.stored_images : 0);
      else if (name == "OutputID")
        *result = Variant::I4(open ? 77 : 0);
      else if (name == "OCRActive")
        *result = Variant::Bool(open && s_.ocr_active);
      else if (name == "CheckHealthText")
        *result = Variant::Utf8(open ? s_.health : "[Error]");
      else if (name == "AccountNumber")
        *result = Variant::Utf8(open ? s_.account : "[Error]");
      else if (name == "TransitNumber")
        *result = Variant::Utf8(open ? s_.transit : "[Error]");
      else if (name == "CheckNumber")
        *result = Variant::Utf8(open ? s_.check : "[Error]");
      else
        return com::DISP_E_MEMBERNOTFOUND;
      return com::S_OK;
    }
    std::string line = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ", ";
      // A by-reference variant carries a byte buffer, which has no useful text form; its contents
      // go to Script::printed instead.
      line += args[i].vt() == (com::VT_BYREF | com::VT_VARIANT) ? "bytes" : text(i);
    }
    s_.calls.push_back(line + ")");
    // Zero is success, and it stays the answer for any method not named below, such as CheckHealth
    // or OCRZoneAdd, as long as the object is open.
    std::int32_t answer = 0;
    if (name == "Open") {
      // A second Open is refused and leaves the state alone, so a wrapper that did not look at the
      // state first would be noticed.
      if (open) {
        answer = 106;
        s_.open_result = 301;
      } else if (s_.open_fails) {
        answer = 109;
        s_.open_result = 302;
      } else {
        s_.state = 2;
        s_.open_result = 0;
      }
    } else if (!open) {
      // This branch comes before the other methods, so while closed everything but Open gets 101,
      // CanDo and CanDoEx included.
      answer = 101;
    } else if (name == "ClaimDevice") {
      answer = s_.claim_return;
      // A refused claim also clears an earlier one.
      s_.claimed = answer == 0;
    } else if (name == "Close") {
      answer = s_.close_return;
      // The object closes even when close_return is a failure, so a test can see an error from
      // Close and a closed object after it.
      s_.state = 1;
      s_.claimed = s_.enabled = false;
    } else if (name == "BeginInsertion") {
      answer = s_.insertion_return;
    } else if (name == "CanDo") {
      *result = Variant::Bool(i4(0) == 4);
      // Returning here keeps the Bool; falling through would overwrite it with the numeric answer
      // at the end.
      return com::S_OK;
    } else if (name == "CanDoEx") {
      *result = Variant::I4(0x5);
      return com::S_OK;
    } else if (name == "ScannerPrint") {
      // The buffer arrives as a reference to a variant that holds a byte array. The bytes are
      // copied during the call, one entry in printed for each ScannerPrint.
      const Variant* buffer = static_cast<const Variant*>(args[0].byref());
      const auto& bytes = buffer->array()->bytes();
      // The second argument is the length, which must match the array exactly.
      EXPECT_EQ(bytes.size(), static_cast<std::size_t>(i4(1)));
      s_.printed.emplace_back(bytes.begin(), bytes.end());
    }
    *result = Variant::I4(answer);
    return com::S_OK;
  }

 private:
  Script& s_;
  std::vector<std::string> names_;
};

// The class factory passes back the pointer given to it at creation, here the fixture's Script.
com::ComPtr<com::IUnknown> MakeControl(void* script) {
  com::ComPtr<com::IUnknown> p(static_cast<com::IDispatch*>(
      com::ComObject<FakeControl>::Create(static_cast<Script*>(script)).Detach()));
  // Detach gave up the reference from Create without releasing it, and the ComPtr took one of its
  // own. Dropping one leaves the ComPtr as the only owner; without this the control would never be
  // freed.
  p->Release();
  return p;
}

// Used for both the registry entry and the class object. The two must agree, or the ProgID would
// lead to a class nobody registered.
constexpr const char* kClsid = "{7C1F3B52-2E8A-4D6B-9A31-5F0C8E2D4B17}";

class KVXScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control object's ProgID names this process's class object.
    ASSERT_EQ(win::DefaultRegistryStore().SetString(win::Hive::kClassesRoot, "KVXCO.DAZIDUZ\\CLSID",
                                                    "", kClsid),
              0);
    // The factory holds a raw pointer to script_, which is declared before it and so is destroyed
    // after it.
    factory_ = com::ComObject<com::FunctionClassFactory>::Create(&MakeControl, &script_);
    ASSERT_EQ(com::CoRegisterClassObject(com::MakeGuid(kClsid), factory_.get(), &cookie_),
              com::S_OK);
  }
  void TearDown() override {
    // The wrapper and its control go first, while the class object is still registered and script_
    // is still alive.
    objects_.reset();
    (void)com::CoRevokeClassObject(cookie_);
  }
  KVXScanner& Scanner() {
    // Made on first use, so a test can set up script_ beforehand, and kept, so later calls in the
    // same test work with the same control object.
    if (!objects_) objects_ = std::make_unique<ScannerObjects>();
    auto scanner = objects_->Scanner();
    EXPECT_TRUE(scanner.ok()) << scanner.status().ToString();
    return **scanner;
  }
  // The scanner opened, claimed and enabled.
  KVXScanner& Connected() {
    KVXScanner& s = Scanner();
    EXPECT_TRUE(s.OpenScanner().ok());
    EXPECT_TRUE(s.ClaimScanner().ok());
    EXPECT_TRUE(s.EnableScanner(1).ok());
    // Forgets the calls of the connection itself, so a test compares only those it causes.
    script_.calls.clear();
    return s;
  }

  win::ScopedTempDataRoot root_;
  Script script_;
  com::ComPtr<com::IClassFactory> factory_;
  std::uint32_t cookie_ = 0;
  std::unique_ptr<ScannerObjects> objects_;
};

TEST_F(KVXScannerTest, OpenClaimEnableAndCloseEachRunOnlyFromTheirState) {
  KVXScanner& s = Scanner();
  ASSERT_TRUE(s.OpenScanner().ok());
  ASSERT_TRUE(s.ClaimScanner().ok());
  ASSERT_TRUE(s.EnableScanner(0).ok());
  // The claim passes a wait of 0, so it does not block. The connection type is set before the
  // device is enabled, and data events are turned on last.
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{"Open(DERODE)", "ClaimDevice(0)", "put ConnectionType 0",
                                      "put DeviceEnabled True", "put DataEventEnabled True"}));
  script_.calls.clear();
  // Already there: nothing is called, not even the connection type.
  EXPECT_TRUE(s.OpenScanner().ok());
  EXPECT_TRUE(s.ClaimScanner().ok());
  // The type differs from the 0 used above; since the device is enabled already, it must not be
  // written.
  EXPECT_TRUE(s.EnableScanner(1).ok());
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(s.IsAlive().value(), true);
  EXPECT_EQ(s.IsBusy().value(), false);
  ASSERT_TRUE(s.CloseScanner().ok());
  EXPECT_EQ(script_.calls, std::vector<std::string>{"Close()"});
  script_.calls.clear();
  EXPECT_TRUE(s.CloseScanner().ok());  // closed: nothing
  EXPECT_TRUE(script_.calls.empty());
  const kj::base::Status closed = s.IsAlive().status();
  EXPECT_EQ(closed.code(), 999);
  EXPECT_EQ(closed.source(), "Scanner.IsAlive");
  EXPECT_EQ(closed.description(), "Scanner is closed.");
  // A busy scanner is reported as a failed status with this text, not as a value of true.
  script_.state = 3;
  EXPECT_EQ(s.IsBusy().status().description(), "Scanner is busy.");
}

TEST_F(KVXScannerTest, ErrorsCarryTheirNumberSourceAndText) {
  script_.open_fails = true;
  KVXScanner& s = Scanner();
  const kj::base::Status open = s.OpenScanner();
  // Two numbers are at work: the code is the ResultCode property, 101 because the object is still
  // closed, while the 109 in the source is what Open returned. The last sentence of the text comes
  // from open result 302.
  EXPECT_EQ(open.code(), 101);
  EXPECT_EQ(open.source(), "OpenScanner(109)");
  EXPECT_EQ(open.description(),
            "CLOSED: The scanner is closed.\r\nOpen Result: "
            "The registry does not contain a key for the specified device name.");
  script_.open_fails = false;
  ASSERT_TRUE(s.OpenScanner().ok());
  // Both are set because the method's return value appears in the source and ResultCode in the
  // error code.
  script_.claim_return = 102;
  script_.result_code = 102;
  const kj::base::Status claim = s.ClaimScanner();
  EXPECT_EQ(claim.code(), 102);
  EXPECT_EQ(claim.source(), "ClaimScanner(102)");
  EXPECT_EQ(claim.description(), "CLAIMED: The scanner is claimed by another process.");
  // Enabling is a property write and returns no result of its own, so the failure can only be seen
  // in ResultCode. With 114 the text is chosen by the extended code.
  script_.result_code = 114;
  script_.extended = 20014;
  const kj::base::Status enable = s.EnableScanner(1);
  EXPECT_EQ(enable.code(), 114);
  EXPECT_EQ(enable.source(), "EnableScanner");
  EXPECT_EQ(enable.description(),
            "Error: Service object - Not enough resource.\r\nPlease check PC memory.");
  EXPECT_FALSE(script_.data_events);  // not after a failed check
  // Cleared so that the 111 below can come only from the return value of BeginInsertion.
  script_.result_code = 0;
  script_.insertion_return = 111;
  const kj::base::Status insertion = s.BeginItemProcessing();
  EXPECT_EQ(insertion.code(), 111);
  EXPECT_EQ(insertion.source(), "BeginItemProcessing");
  script_.close_return = 101;
  const kj::base::Status close = s.CloseScanner();
  EXPECT_EQ(close.code(), 101);
  // The trailing space is part of the source text and is compared exactly.
  EXPECT_EQ(close.source(), "CloseScanner ");
  EXPECT_EQ(close.description(), "Already Closed.");
  EXPECT_EQ(s.ResultCodeStr(112).value(),
            "TIMEOUT: The scanner is not responding to the requested operation.");
  // Without an argument the code is read from the object. script_.result_code is 0 here, but the
  // failed Close still closed the fake, which therefore answers 101.
  EXPECT_EQ(s.ResultCodeStr().value(), "CLOSED: The scanner is closed.");  // the current one
  EXPECT_EQ(s.ResultCodeExtendedStr(20004).value(), "");
  EXPECT_EQ(s.DoesScannerHaveImages().status().description(), "Scanner is empty.");
}

TEST_F(KVXScannerTest, CapabilitiesByFirmwareAndHealth) {
  KVXScanner& s = Connected();
  // Most rows sit on the two sides of a firmware limit: 0x10309 and 0x1030A, 0x20197 and 0x20198,
  // 0x30100 and 0x30101, 0x60000 and 0x60001. The last two rows show that 0 and 13 are refused
  // even on a higher version.
  const struct {
    std::int32_t firmware, what;
    bool yes;
  } kCases[] = {
      {0x40000, 10, true}, {0x40000, 9, false},  {0x40000, 11, false}, {0x40001, 11, true},
      {0x10309, 1, false}, {0x1030A, 2, true},   {0x20197, 8, false},  {0x20198, 3, true},
      {0x30100, 5, false}, {0x30101, 7, true},   {0x60000, 12, false}, {0x60001, 12, true},
      {0x70000, 0, false}, {0x70000, 13, false},
  };
  for (const auto& c : kCases) {
    script_.firmware = c.firmware;
    EXPECT_EQ(s.Supports(c.what).value(), c.yes) << std::hex << c.firmware << " " << c.what;
  }
  script_.health =
      "<IMAGESCANNER SELFTEST><COMPONENTS><COMPONENT Name=\"CPU\" Status=\"1\" Details=\"Slow\">"
      "</COMPONENT><COMPONENT Name=\"MICR\" Status=\"0\" Details=\"OK\"></COMPONENT></COMPONENTS>"
      "</IMAGESCANNER>";
  // The number selects a component name, and the result is the tag's text from after "Name=" up to
  // the closing bracket. Details and Status are then single attributes of it.
  EXPECT_EQ(s.GetComponent(4), "\"MICR\" Status=\"0\" Details=\"OK\"");
  EXPECT_EQ(s.GetComponentDetails(4), "OK");
  EXPECT_EQ(s.GetComponentStatus(4), "0");
  EXPECT_EQ(s.GetComponentDetails(0), "Slow");
  EXPECT_EQ(s.GetComponent(21), "");
  EXPECT_EQ(s.GetComponent(7), "");  // not in the text
  EXPECT_TRUE(s.ComponentCheck().ok());
  EXPECT_EQ(script_.calls.back(), "CheckHealth(1)");
  EXPECT_TRUE(s.IsComponentAvailable(4).value());
  EXPECT_FALSE(s.IsComponentAvailable(3).value());
  // The fake's CanDoEx answers 0x5. The mask 0x4 is wholly contained in it, but 0x6 also asks for
  // bit 0x2, which is not set; sharing one bit is not enough.
  EXPECT_TRUE(s.IsDevice(4, 0x4).value());
  EXPECT_FALSE(s.IsDevice(4, 0x6).value());
  script_.stored_images = 3;
  EXPECT_TRUE(s.DoesScannerHaveImages().value());
  // The same request is made on two firmware versions: the flag is passed on as True for 0x20000
  // and turned into False for 0x10000. The 3 shows up in neither call.
  script_.firmware = 0x20000;
  script_.calls.clear();
  EXPECT_TRUE(s.ImageUpload(true, 3).ok());
  script_.firmware = 0x10000;
  EXPECT_TRUE(s.ImageUpload(true, 3).ok());
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"FtpImageUpload(0, True, 0)",
                                                     "FtpImageUpload(0, False, 0)"}));
}

TEST_F(KVXScannerTest, ReceiptShowsTheLastFourDigitsOfTheAccountOnly) {
  KVXScanner& s = Connected();
  // The spaces around the amount are there to be trimmed: the receipt line reads $12.50.
  ASSERT_TRUE(s.PrintReceipt(" 12.50 ", 2).ok());
  // The target device has to be chosen before the first line is printed.
  EXPECT_EQ(script_.calls.front(), "put PortCTargetDevice 2");
  ASSERT_EQ(script_.printed.size(), 28u);
  EXPECT_EQ(script_.printed[0], "\x1BI1\x1BW1\x1Bw1 KVX \x1Bw0\x1BW0\x1BI0 Corporation \n");
  EXPECT_EQ(script_.printed[1].rfind("Date:", 0), 0u);
  EXPECT_EQ(script_.printed[3], "BANK NO:     123456789\n");
  // Ten digits become six stars and the last four.
  EXPECT_EQ(script_.printed[4], "ACCOUNT NO:  ******5678\n");
  EXPECT_EQ(script_.printed[5], "CHECK NO:    1001\n");
  EXPECT_EQ(script_.printed[6], "SALE AMOUNT: $12.50\n");
  // Looks through the whole receipt, so the full number cannot slip in on some other line.
  for (const std::string& line : script_.printed) {
    EXPECT_EQ(line.find("0012345678"), std::string::npos) << line;
  }
  script_.printed.clear();
  ASSERT_TRUE(s.PrintReceipt("", 2).ok());
  // Without an amount the receipt is four lines shorter.
  EXPECT_EQ(script_.printed.size(), 24u);
}

TEST_F(KVXScannerTest, CaptureModes) {
  KVXScanner& s = Connected();
  // With the other flags off, the first flag alone decides between 113 and 114.
  ASSERT_TRUE(s.SendCaptureMode(true, false, false, false, false).ok());
  EXPECT_EQ(script_.capture_mode, 113);
  EXPECT_FALSE(s.IsOCRActive());
  ASSERT_TRUE(s.SendCaptureMode(false, false, false, false, false).ok());
  EXPECT_EQ(script_.capture_mode, 114);
  script_.confirms_ocr = true;
  // The empty second string is skipped but keeps its place, so the writes below use indexes 0 and
  // 2 with the character codes 49 for "1" and 51 for "3". Of the zones, only Z1 is sent; Z2 ends
  // in 0 where Z1 has 1.
  s.SetOcrData({"1", "", "3"}, {{0, "Z1", 10, 20, 30, 40, 0, 1}, {2, "Z2", 1, 2, 3, 4, 0, 0}});
  script_.calls.clear();
  ASSERT_TRUE(s.SendCaptureMode(true, true, false, false, false).ok());
  EXPECT_EQ(script_.capture_mode, 0);
  EXPECT_TRUE(s.IsOCRActive());
  // Old zones are cleared before new ones are added, and recognition is switched on only after its
  // characters and zones are in place. The capture mode is written last.
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{
                "put OCRConfidenceLevel 95", "put OCRANumeric 0 49", "put OCRANumeric 2 51",
                "OCRZoneClear()", "OCRZoneAdd(0, Z1, 10, 20, 30, 40, 0, True)",
                "put OCRActive True", "put OCRMicrDetect True", "put vConfig 28425 0 0 0"}));
  ASSERT_TRUE(s.SendCustomCaptureMode(7).ok());
  EXPECT_EQ(script_.capture_mode, 7);
  // The fake still stores the mode; the refusal is seen only because the wrapper reads ResultCode
  // after the write.
  script_.result_code = 106;
  const kj::base::Status refused = s.SendCustomCaptureMode(8);
  EXPECT_EQ(refused.code(), 106);
  EXPECT_EQ(refused.source(), "SendCustomCaptureMode ");
}

// Without the control object the layer is still there: the failure is reported, and a later
// ask finds the object once it is registered.
TEST_F(KVXScannerTest, AMachineWithoutTheControlObjectGetsAReportNotAFailure) {
  (void)com::CoRevokeClassObject(cookie_);
  // The registration is gone; the cookie is filled again below, so TearDown revokes the new one.
  cookie_ = 0;
  // A separate instance from the fixture's, so the first ask happens while no class object is
  // registered.
  ScannerObjects objects;
  const auto missing = objects.Scanner();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().description().find("KVXCO.DAZIDUZ"), std::string::npos);
  EXPECT_EQ(objects.control(), nullptr);
  ASSERT_EQ(com::CoRegisterClassObject(com::MakeGuid(kClsid), factory_.get(), &cookie_), com::S_OK);
  // The same instance is asked again: the earlier failure must not have been remembered.
  ASSERT_TRUE(objects.Scanner().ok());
  EXPECT_NE(objects.control(), nullptr);
  EXPECT_TRUE(script_.calls.empty());  // nothing is called at creation
}

}  // namespace
}  // namespace kj::checkscanner
