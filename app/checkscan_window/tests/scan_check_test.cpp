// The check-scan window end to end: a "ScanCheck" menu pick opens it for the simulated company,
// a check is scanned with either scanner family (the first through the real ChequeApi library and
// the simulated first-family scanner; the second through a recording control object registered
// under the control object's ProgID, with the real TIFF object writing the display image), and
// "Process and New" or "Process and Close" charges it at the loopback gateway simulator; the
// payment lands in the simulated company file and the side database. libtiff's tiffinfo reads the
// images the gateway received.
#include <dlfcn.h>

#include <cstdlib>

#include "scan_check_fixture.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/settings.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"
#include "platform/win/registered_buffer.h"
#include "app/checkscanner/result_texts.h"
#include "platform/ui/layout.h"

namespace {

using namespace checkscan_window_testing;
using checkscan_window_testing::Texts;

// What the recording control object answers and what it saw. It keeps the OPOS rules of a
// closed object (ResultCode 101, State 1, "[Error]").
struct Scanner {
  std::int32_t state = 1;
  bool claimed = false, enabled = false;
  std::int32_t firmware = 0x40001;
  std::int32_t image_options = 7;
  std::int32_t memory = 262144;  // free image memory (ScannerMemory)
  std::int32_t stored = 0;       // images in its store (StoredImageCount)
  std::int32_t get_image = 0;    // GetImage's answer
  bool gone_at_get_image = false;  // the scanner leaves as its image is asked for (disabled)
  std::int32_t open_answer = 0;  // Open's answer; not 0: the scanner stays closed (none there)
  bool bad_image_handle = false;  // ImageData names no memory: the write fails
  std::string raw = "T021000021T 123456789O 1001", account = "123456789",
              transit = "021000021", check = "1001", irn = "000000000123";
  std::string image;  // the document's multi-page TIFF
  std::vector<std::string> calls;
};

class FakeControl : public com::IDispatch, public com::IConnectionPointContainer {
 public:
  explicit FakeControl(std::shared_ptr<Scanner> s)
      : keep_(std::move(s)), s_(*keep_), events_(this, kControlEvents) {}
  virtual ~FakeControl() {
    events_.Clear();
    if (handle_ != 0) win::ReleaseBuffer(handle_);
  }
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) return static_cast<IDispatch*>(this);
    if (iid == com::IID_IConnectionPointContainer) {
      return static_cast<com::IConnectionPointContainer*>(this);
    }
    return nullptr;
  }
  com::HRESULT EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* out) override {
    com::ConnectionPoint* points[] = {&events_};
    return com::EnumConnectionPointsIn(points, out);
  }
  com::HRESULT FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** out) override {
    com::ConnectionPoint* points[] = {&events_};
    return com::FindConnectionPointIn(points, iid, out);
  }
  // A data event, then the window's message loop (what the event left for it runs).
  void Fire(std::int32_t status) {
    events_.FireDispatch(1, {Variant::I4(status)});
    win::MessageQueue::ForCurrentThread()->RunPending();
  }
  // An error event (its response by reference, as the control object passes it).
  void FireError(std::int32_t result_code, std::int32_t extended, std::int32_t locus) {
    std::int32_t response = 12;  // clear
    events_.FireDispatch(3, {Variant::I4(result_code), Variant::I4(extended), Variant::I4(locus),
                             Variant::ByRefI4(&response)});
    win::MessageQueue::ForCurrentThread()->RunPending();
  }
  void FireStatus(std::int32_t status) {
    events_.FireDispatch(5, {Variant::I4(status)});
    win::MessageQueue::ForCurrentThread()->RunPending();
  }

  com::HRESULT GetTypeInfoCount(std::uint32_t* n) override {
    *n = 0;
    return com::S_OK;
  }
  com::HRESULT GetIDsOfNames(const com::Guid&, std::span<const std::u16string> names,
                             std::uint32_t, com::DISPID* ids) override {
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
    const std::string& name = names_.at(static_cast<std::size_t>(id - 1));
    com::DispArgs args(*params);
    auto i4 = [&](std::size_t i) {
      std::int32_t v = 0;
      (void)args.I4(i, &v);
      return v;
    };
    const bool open = s_.state != 1;
    if (flags & com::DISPATCH_PROPERTYPUT) {
      const std::int32_t value = i4(args.size() - 1);
      s_.calls.push_back("put " + name + " " + std::to_string(value));
      if (!open) return com::S_OK;
      if (name == "DeviceEnabled") s_.enabled = value != 0;
      if (name == "ImageOptions") s_.image_options = value;
      return com::S_OK;
    }
    if (flags & com::DISPATCH_PROPERTYGET) {
      auto text = [&](const std::string& t) { *result = Variant::Utf8(open ? t : "[Error]"); };
      if (name == "State") *result = Variant::I4(s_.state);
      else if (name == "ResultCode") *result = Variant::I4(open ? 0 : 101);
      else if (name == "ResultCodeExtended" || name == "OpenResult") *result = Variant::I4(0);
      else if (name == "Claimed") *result = Variant::Bool(open && s_.claimed);
      else if (name == "DeviceEnabled") *result = Variant::Bool(open && s_.enabled);
      else if (name == "OCRActive") *result = Variant::Bool(false);
      else if (name == "FirmwareVersion") *result = Variant::I4(open ? s_.firmware : 0);
      else if (name == "ImageOptions") *result = Variant::I4(s_.image_options);
      else if (name == "ScannerMemory") *result = Variant::I4(open ? s_.memory : 0);
      else if (name == "StoredImageCount") *result = Variant::I4(open ? s_.stored : 0);
      else if (name == "RawData") text(s_.raw);
      else if (name == "AccountNumber") text(s_.account);
      else if (name == "TransitNumber") text(s_.transit);
      else if (name == "CheckNumber") text(s_.check);
      else if (name == "IRN") text(s_.irn);
      else if (name == "ImageSize") *result = Variant::I4(static_cast<std::int32_t>(s_.image.size()));
      else if (name == "ImageData") {
        if (handle_ == 0 && !s_.image.empty()) {
          handle_ = win::RegisterBuffer(s_.image.data(), static_cast<std::uint32_t>(s_.image.size()));
        }
        *result = Variant::I4(s_.bad_image_handle ? 0x7ffffff0 : static_cast<std::int32_t>(handle_));
      } else {
        return com::DISP_E_MEMBERNOTFOUND;
      }
      return com::S_OK;
    }
    std::string line = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + std::to_string(i4(i));
    s_.calls.push_back(line + ")");
    std::int32_t answer = 0;
    if (name == "Open") {
      if (s_.open_answer != 0) {
        answer = s_.open_answer;
      } else if (!open) {
        s_.state = 2;
      }
    } else if (!open) {
      answer = 101;
    } else if (name == "ClaimDevice") {
      s_.claimed = true;
    } else if (name == "Close") {
      s_.state = 1;
      s_.claimed = s_.enabled = false;
    } else if (name == "GetImage") {
      answer = s_.get_image;
      if (s_.gone_at_get_image) s_.enabled = false;
    }
    *result = Variant::I4(answer);
    return com::S_OK;
  }

 private:
  std::shared_ptr<Scanner> keep_;  // the test's script outlives neither the window nor the object
  Scanner& s_;
  com::ConnectionPoint events_;
  std::vector<std::string> names_;
  std::uint32_t handle_ = 0;
};

struct ControlMaker {
  std::shared_ptr<Scanner> scanner;
  std::vector<com::ComPtr<com::ComObject<FakeControl>>>* made;
};

com::ComPtr<com::IUnknown> MakeControl(void* context) {
  auto* maker = static_cast<ControlMaker*>(context);
  auto control = com::ComObject<FakeControl>::Create(maker->scanner);
  maker->made->push_back(control);
  return com::ComPtr<com::IUnknown>(static_cast<com::IDispatch*>(control.get()));
}

using kj::checkscanner::FaultAdvice;
using kj::checkscanner::ScannerFault;

class ScanCheckTest : public ScanCheckWindowTest {
 protected:
  ~ScanCheckTest() override {
    CloseWindow();
    if (cookie_ != 0) (void)com::CoRevokeClassObject(cookie_);
    if (engine_hub_ != nullptr) ::dlclose(engine_hub_);
  }

  // --- Scanners ---
  void InstallFirstFamily(bool with_check = true) {
    ASSERT_EQ(sim::vorla::InstallDevice("QK-R4200U", "USB001"), 0);
    engine_hub_ = ::dlopen(DriverPath("libEngineHub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engine_hub_, nullptr) << ::dlerror();
    Hub<void()>("EngineHubSim_Reset")();
    if (with_check) LoadGoodCheck();
  }
  // A good check in the simulated scanner's hopper, its fields read as printed.
  void LoadGoodCheck() {
    SimDocumentSpec document{};
    document.micrLine = "T021000021T 0012345678O 1001";
    document.fields[0] = "0012345678";
    document.fields[3] = "1001";
    document.fields[5] = "021000021";
    ASSERT_EQ(Hub<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&document), 0);
  }
  // A check printed with `printed` scanned by the first family, its code line read from the
  // picture: the device's own magnetic fields are scripted wrong (9s), so the window's numbers
  // can only come from the picture. Answers the line read.
  std::string ScanFromThePicture(ScanCheck& f, const std::string& printed) {
    SimDocumentSpec document{};
    document.micrLine = printed.c_str();
    document.fields[0] = "999999";
    document.fields[3] = "9999";
    document.fields[5] = "999999999";
    EXPECT_EQ(Hub<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&document), 0);
    host_.ClearShown();
    f.RunScanCheck.Click();
    WaitForScan(f);
    EXPECT_TRUE(host_.Shown().empty()) << AllShown();
    EXPECT_EQ(f.RoutingNumber.Text().find('9'), std::string::npos) << "not the magnetic fields";
    return f.ScanTrack.Text();
  }
  template <class F>
  F* Hub(const char* name) {
    return reinterpret_cast<F*>(::dlsym(engine_hub_, name));
  }
  void InstallSecondFamily() {
    ASSERT_EQ(platform::com::testing::RunWithRoot(root(), {KJ_REGSVR, KVXTIFF_SERVER}), 0);
    ASSERT_EQ(win::DefaultRegistryStore().SetString(win::Hive::kClassesRoot, "KVXCO.DAZIDUZ\\CLSID",
                                                    "", kClsid),
              0);
    maker_ = {shared_scanner_, &controls_};
    factory_ = com::ComObject<com::FunctionClassFactory>::Create(&MakeControl, &maker_);
    ASSERT_EQ(com::CoRegisterClassObject(com::MakeGuid(kClsid), factory_.get(), &cookie_),
              com::S_OK);
    scanner_.image = PrintedCheck(scanner_.raw);
  }
  // The second-family scanner installed and the window opened for Acme Tools.
  ScanCheck& OpenedForTheSecondFamily() {
    InstallSecondFamily();
    auto& f = OpenFromMenu("KVX DS5100i");
    f.CustomerList.ChooseText("Acme Tools");
    return f;
  }
  // One check scanned to its end: the code line, the image, the document's end (nothing shown
  // before the scan).
  void ScanACheck(ScanCheck& f) {
    host_.ClearShown();
    f.RunScanCheck.Click();
    controls_[0]->Fire(0);
    controls_[0]->Fire(2);
    controls_[0]->Fire(10);  // the document's end
  }
  // Nothing shown names a procedure, a library call or a result code: those are for the log.
  void ExpectPlainWords() {
    for (const auto& d : host_.Shown()) {
      for (const char* technical : {"Encountered error", "_Click", "ERR_", "FAILURE", "TIMEOUT",
                                    "CLOSED", "Scanner is closed", "BuildXML", "m_lHandle",
                                    "Result code", "Service object", "MicrStatusCallback"}) {
        EXPECT_EQ(d.text.find(technical), std::string::npos) << d.Describe();
      }
    }
  }
  int Calls(const std::string& prefix) {
    int n = 0;
    for (const auto& c : scanner_.calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  void* engine_hub_ = nullptr;
  std::shared_ptr<Scanner> shared_scanner_ = std::make_shared<Scanner>();
  Scanner& scanner_ = *shared_scanner_;
  ControlMaker maker_{};
  std::vector<com::ComPtr<com::ComObject<FakeControl>>> controls_;
  com::ComPtr<com::ComObject<com::FunctionClassFactory>> factory_;
  std::uint32_t cookie_ = 0;
};


}  // namespace


// --- The window, its lists and its customer (no scanner) ---

TEST_F(ScanCheckTest, MenuEventOpensTheWindowWithItsListsAndTheScanAreaEmpty) {
  auto& f = OpenFromMenu();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Caption(), "Plenar KJ - Scan Check");
  // This build's kind: the three check-scan SEC codes, the first chosen, with its description.
  EXPECT_EQ(f.SecCode.Entries(), (Texts{"ARC", "BOC", "POS"}));
  EXPECT_EQ(f.SecCode.Text(), "ARC");
  EXPECT_EQ(f.SECDesc.Text(), "Accounts Receivable Check ");
  // One payment method, hidden with the ACH frame and the stored-record box.
  EXPECT_EQ(f.PaymentMethods.Entries(), (Texts{"Check"}));
  for (const ui::Control* hidden : {static_cast<const ui::Control*>(&f.ACHFrame),
                                    static_cast<const ui::Control*>(&f.PaymentMethods),
                                    static_cast<const ui::Control*>(&f.AddToVault)}) {
    EXPECT_FALSE(hidden->Visible()) << hidden->Name();
  }
  EXPECT_TRUE(f.PaymentType[1].Value());
  // A check has no verification value or expiry date: those boxes of the payment windows are
  // not shown (they would sit, uncaptioned, in the corner).
  for (const ui::Control* hidden : {static_cast<const ui::Control*>(&f.CVV),
                                    static_cast<const ui::Control*>(&f.CVVLabel),
                                    static_cast<const ui::Control*>(&f.ExpDate)}) {
    EXPECT_FALSE(hidden->Visible()) << hidden->Name();
  }
  EXPECT_EQ(f.CustomerList.ListCount(), 4);  // the empty entry and the company's customers
  // The legend of the red stars stands by them, above the customer's, on nothing else; only
  // the logos are left at the window's corner.
  EXPECT_TRUE(f.ReqMessage.Visible());
  EXPECT_EQ(f.ReqMessage.Caption(), "* = Required");
  EXPECT_LE(f.ReqMessage.Top() + f.ReqMessage.Height(), f.Req[0].Top());
  EXPECT_GT(f.ReqMessage.Top() + f.ReqMessage.Height(), f.Req[0].Top() - 360);
  EXPECT_GE(f.ReqMessage.Left() + f.ReqMessage.Width(), f.Req[0].Left());
  for (const std::string& pair : ui::OverlappingControls(f.Snapshot())) {
    EXPECT_EQ(pair.find("ReqMessage"), std::string::npos) << pair;
  }
  for (const ui::ControlSnapshot& c : f.Snapshot().controls) {
    const std::string* visible = c.Get("Visible");
    if (c.type == "Image" || c.type == "Line" || c.type == "Timer" || !c.container.empty() ||
        (visible != nullptr && *visible == "False")) {
      continue;
    }
    EXPECT_FALSE(*c.Get("Left") == "0" && *c.Get("Top") == "0") << c.Key();
  }
  EXPECT_EQ(f.ScanTrack.Text(), "");
  EXPECT_EQ(f.CheckThumbnail.Picture(), "");
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  // Kind CD offers its own codes with TEL chosen.
  f.build.gateway_kind = kj::GatewayKind::kCd;
  f.ClearForm();
  EXPECT_EQ(f.SecCode.Entries(), (Texts{"CCD", "PPD", "TEL", "WEB"}));
  EXPECT_EQ(f.SECDesc.Text(), "Telephone Authorized Entry");
  f.SecCode.ChooseText("WEB");
  EXPECT_EQ(f.SECDesc.Text(), "Internet Authorized Entry ");
}

// Choosing a customer fills the name on the account from its company (or names) and drops what
// a scan left; a customer with a preferred payment method shows "Check".
TEST_F(ScanCheckTest, CustomerChoiceFillsTheNameOnTheAccountAndDropsTheScan) {
  auto& f = OpenFromMenu();
  f.ScanTrack.SetText("T021000021T 123456789O 1001");
  f.RoutingNumber.SetText("021000021");
  f.AccountNumber.SetText("123456789");
  f.CustomerList.ChooseText("Acme Tools");
  EXPECT_EQ(f.CheckName.Text(), "Acme Tools Inc");
  EXPECT_EQ(f.ScanTrack.Text(), "");
  EXPECT_EQ(f.RoutingNumber.Text(), "");
  EXPECT_EQ(f.AccountNumber.Text(), "");
  EXPECT_EQ(f.Amount.Text(), "151");
}

// --- Validation, submission and postings (fields as a scan leaves them) ---

TEST_F(ScanCheckTest, AmountThatIsNotANumberIsRefusedAndNothingIsSent) {
  auto& f = TypedCheckFor("Acme Tools");
  f.Amount.SetText("1e2");
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].title.value_or(""), "Plenar KJ");
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(f.Amount.Text(), "1e2");
}

TEST_F(ScanCheckTest, CheckPaidToOpenInvoicesIsChargedAndRecorded) {
  auto& f = TypedCheckFor("Acme Tools");
  f.Command2.Click();
  const std::string box = ResultBox();
  ASSERT_EQ(box.rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  const std::string id = Line(box, "TRANS_ID");
  const std::string body = LastRequest();
  // No scanner configured: the MICR line is followed by the check number, without images.
  EXPECT_NE(body.find("<MICR>T021000021T 123456789O 1001</MICR><CheckNumber>1001</CheckNumber>"),
            std::string::npos)
      << body;
  EXPECT_EQ(Element(body, "Amount"), "151.00");
  EXPECT_EQ(Element(body, "PaymentType"), "check");
  EXPECT_EQ(Element(body, "GatewayUserName"), "demo::");
  EXPECT_EQ(Element(body, "Billing_Code"), "QVZ_KJSC");
  const auto t = sim_.FindTransaction(id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->check_account, "123456789");
  EXPECT_EQ(t->check_name, "Acme Tools Inc");
  const auto p = PaymentByRef("G" + id);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->GetCents("TotalAmount"), 15100);
  // The window's "Check" is the company's payment method "check" (names match without case).
  EXPECT_EQ(p->GetRef("PaymentMethodRef"), std::optional<std::string>("check"));
  EXPECT_EQ(Sql("select reftype, transid, amount from transactions"), "Manual-RP|" + id + "|151.00");
  // Process and New: shown again, emptied.
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.ScanTrack.Text(), "");
  EXPECT_EQ(f.AccountNumber.Text(), "");
  EXPECT_TRUE(Reports().empty()) << Reports().front();
}

// Corner Cafe has no preferred payment method, so the window's hidden method stays empty; the
// approved check is still recorded, under the company's "check" method.
TEST_F(ScanCheckTest, CheckOfACustomerWithoutPreferredMethodIsRecordedNotOnlyCharged) {
  auto& f = OpenFromMenu();
  f.ApplyMethod[ScanCheck::kApplyNewSalesReceipt].Click();
  f.CustomerList.ChooseText("Corner Cafe");
  ASSERT_EQ(f.PaymentMethods.Text(), "");
  f.ItemList.ChooseText("Consulting");
  f.Amount.TypeText("58.25");
  f.ScanTrack.SetText("T021000021T 4455667788O 2051");
  f.RoutingNumber.SetText("021000021");
  f.AccountNumber.SetText("4455667788");
  f.CheckNumber.SetText("2051");
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  EXPECT_TRUE(Reports().empty()) << Reports().front();
  const auto receipts = Query(sdk::RequestKind::kSalesReceiptQuery, [&](sdk::Record& q) {
    q.Add("RefNumber", "G" + Line(ResultBox(), "TRANS_ID"));
  });
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].GetRef("PaymentMethodRef"), std::optional<std::string>("check"));
  EXPECT_EQ(receipts[0].GetCents("TotalAmount"), 5825);
}

TEST_F(ScanCheckTest, DeclineLeavesTheWindowAsItWasAndPostsNothing) {
  auto& f = TypedCheckFor("Acme Tools", "999999999");
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was NOT successful.", 0), 0u) << ResultBox();
  EXPECT_FALSE(PaymentByRef("G" + Line(ResultBox(), "TRANS_ID")).has_value());
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.AccountNumber.Text(), "999999999");
  EXPECT_EQ(f.Amount.Text(), "151.00");
  // The window is still usable: the next check goes through.
  f.ScanTrack.SetText("T021000021T 123456789O 1001");
  f.AccountNumber.SetText("123456789");
  host_.ClearShown();
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << ResultBox();
}

TEST_F(ScanCheckTest, UnknownOutcomeIsSaidAndRecordedAndNothingIsPosted) {
  auto& f = TypedCheckFor("Acme Tools");
  sim::gateway::Rules rules = sim_.rules();
  rules.faults["ProcessTransaction"].drop_connection = true;
  sim_.SetRules(rules);
  f.Command2.Click();
  ASSERT_FALSE(host_.Shown().empty());
  EXPECT_EQ(host_.Shown()[0].text.rfind("The outcome of this transaction is unknown", 0), 0u)
      << host_.Shown()[0].text;
  EXPECT_EQ(Sql("select reftype from transactions"), "Unknown");
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.AccountNumber.Text(), "123456789");
}

// The company file refuses the payment after the gateway approved it: the refusal is reported
// with the transaction id (never skipped after the success box), and the charge stays on record.
TEST_F(ScanCheckTest, PostingRefusedAfterApprovalIsReportedWithTheTransactionId) {
  auto& f = TypedCheckFor("Acme Tools");
  LockRequestsHolding("ReceivePaymentAdd", 1, /*status=*/3100);
  f.Command2.Click();
  const std::string id = Line(ResultBox(), "TRANS_ID");
  ASSERT_FALSE(id.empty()) << ResultBox();
  const Texts reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("ScanCheck - Encountered error on ProcessCheckTransaction: The "
                             "payment was approved by the gateway (Transaction ID: " +
                                 id + ")",
                             0),
            0u)
      << reports[0];
  EXPECT_FALSE(PaymentByRef("G" + id).has_value());
  EXPECT_EQ(Sql("select quote(refnum), reftype, transid from transactions"), "''|Manual-RP|" + id);
}

// --- The scan ---

TEST_F(ScanCheckTest, ScanAsksForACustomerAndAConfiguredReader) {
  auto& f = OpenFromMenu();
  f.RunScanCheck.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text, "You must select a customer before you can scan a check.");
  f.CustomerList.ChooseText("Acme Tools");
  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text,
            "No Check Reader Configured.  Please cancel this transaction, and use the Setup to "
            "select a Check Reader.");
  EXPECT_FALSE(f.Scanning());
}

// The first family: the real ChequeApi library and the simulated scanner. The run delivers the
// MICR fields and the front and back files, the thumbnail is the front's, the Process buttons wait
// for the run's end; the gateway receives both images as single-page TIFFs, and no file of the
// scan is left after the payment.
TEST_F(ScanCheckTest, FirstFamilyScanIsChargedWithItsImagesAndLeavesNoFile) {
  InstallFirstFamily();
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  host_.ClearShown();
  f.RunScanCheck.Click();
  EXPECT_TRUE(f.Scanning());
  EXPECT_FALSE(f.Command2.Enabled());
  EXPECT_FALSE(f.Command1.Enabled());
  EXPECT_FALSE(f.RunScanCheck.Enabled());
  WaitForScan(f);
  EXPECT_TRUE(f.Command2.Enabled());
  ASSERT_TRUE(host_.Shown().empty()) << host_.Shown()[0].Describe();
  EXPECT_EQ(f.ScanTrack.Text(), "T021000021T 0012345678O 1001");
  EXPECT_EQ(f.RoutingNumber.Text(), "021000021");
  EXPECT_EQ(f.AccountNumber.Text(), "0012345678");
  EXPECT_EQ(f.CheckNumber.Text(), "1001");
  ASSERT_FALSE(f.CheckThumbnail.Picture().empty());
  std::string identified;
  EXPECT_EQ(OnFile("identify -format %m", f.CheckThumbnail.Picture(), &identified), 0);
  EXPECT_EQ(identified, "BMP3");
  ASSERT_NE(f.ScanFiles(), nullptr);
  EXPECT_EQ(f.ScanFiles()->path().parent_path(), logs_);
  EXPECT_TRUE(fs::exists(f.FrontFileName));
  EXPECT_TRUE(fs::exists(f.BackFileName));

  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  const std::string body = LastRequest();
  EXPECT_EQ(Element(body, "MICR"), "T021000021T 0012345678O 1001");
  EXPECT_EQ(Element(body, "MICRSymbolSet"), "TOAD ?");
  ExpectOnePageTiff(Element(body, "CheckFrontTIFF"));
  ExpectOnePageTiff(Element(body, "CheckBackTIFF"));
  EXPECT_TRUE(PaymentByRef("G" + Line(ResultBox(), "TRANS_ID")).has_value());
  ExpectNoScanFiles(f);
  EXPECT_EQ(f.CheckThumbnail.Picture(), "");
}

// The first family reading the code line from the check's picture: the device's settings ask
// for it, the simulated scanner prints the line in E-13B on the check's front, and the library
// reads it back through its line recogniser. The device's own magnetic fields are scripted wrong
// on purpose: the window's numbers can only come from the picture. A check whose routing number
// has a spoiled character (the printer left its cell blank, so the field reads a digit short) is
// refused whole as a bad scan, and nothing is sent; the cashier rescans a good check, whose line is read whole and charged
// (one sale at the gateway).
TEST_F(ScanCheckTest, FirstFamilyCodeLineReadFromThePictureIsChargedOrRefusedWhole) {
  InstallFirstFamily(/*with_check=*/false);
  ASSERT_EQ(sim::vorla::SetDeviceNumber("QK-R4200U", "CheckScanner", "CodeLineFromImage", 1), 0);
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  auto scan = [&](const std::string& printed) { return ScanFromThePicture(f, printed); };

  const std::string spoiled = scan("T0210?0021T 0012345678O 1001");
  RecordProperty("spoiled_read_from_picture", spoiled);
  ASSERT_EQ(spoiled.size(), 28u) << spoiled;
  EXPECT_NE(spoiled.substr(1, 9), "021000021") << spoiled;
  EXPECT_NE(f.RoutingNumber.Text(), "021000021");
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(WasShown("the scan was bad")) << AllShown();
  EXPECT_EQ(CheckSales(), 0);

  const std::string printed = "T021000021T 0012345678O 1001";
  const std::string read = scan(printed);
  RecordProperty("read_from_picture", read);
  ASSERT_EQ(read, printed);
  EXPECT_EQ(f.RoutingNumber.Text(), "021000021");
  EXPECT_EQ(f.AccountNumber.Text(), "0012345678");
  EXPECT_EQ(f.CheckNumber.Text(), "1001");
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(Element(LastRequest(), "MICR"), printed);
  EXPECT_EQ(CheckSales(), 1);
}

// A person puts the check into the scanner from outside the program (the hopper folder, written
// by another process). Scan with the hopper empty waits for paper, as the scanner does: the
// device is asked and answers "no paper", and the scan goes on waiting; the check put in then is
// read with its own numbers and taken out of the folder.
TEST_F(ScanCheckTest, CheckPutIntoTheHopperByAnotherProcessWhileScanWaitsIsRead) {
  InstallFirstFamily(/*with_check=*/false);
  const fs::path hopper = root() / "hopper";
  ASSERT_EQ(::setenv("KJ_VORLA_HOPPER", hopper.c_str(), 1), 0);
  struct Unset {
    ~Unset() { ::unsetenv("KJ_VORLA_HOPPER"); }
  } unset;
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.ApplyMethod[ScanCheck::kApplyNewSalesReceipt].Click();
  f.CustomerList.ChooseText("Corner Cafe");
  f.ItemList.ChooseText("Consulting");
  f.Amount.TypeText("58.25");
  host_.ClearShown();
  f.RunScanCheck.Click();
  auto asked = [&] { return Hub<std::int32_t(std::int32_t)>("EngineHubSim_Calls")(15); };
  auto queue = win::MessageQueue::ForCurrentThread();
  ASSERT_TRUE(win::testing::WaitFor([&] { return asked() >= 2; }, [&] {
    queue->RunPending();
    std::this_thread::sleep_for(win::testing::kLookAgain);
  })) << "the scanner was not asked for paper";
  EXPECT_TRUE(f.Scanning());
  EXPECT_EQ(f.RunScanCheck.Caption(), "Feed the check") << "the window shows the scan waits";
  EXPECT_EQ(f.ScanTrack.Text(), "");
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown()[0].Describe();

  const std::string put = std::string("'") + KJ_VORLA_HOPPER_PROGRAM + "' put '" +
                          hopper.string() + "' 021000021 4455667788 2051 >/dev/null";
  ASSERT_EQ(std::system(put.c_str()), 0);
  WaitForScan(f);
  EXPECT_TRUE(Reports().empty()) << Reports().front();
  EXPECT_EQ(f.ScanTrack.Text(), "T021000021T 4455667788O 2051");
  EXPECT_EQ(f.RoutingNumber.Text(), "021000021");
  EXPECT_EQ(f.AccountNumber.Text(), "4455667788");
  EXPECT_EQ(f.CheckNumber.Text(), "2051");
  EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
  EXPECT_TRUE(fs::is_empty(hopper));
  EXPECT_EQ(f.RunScanCheck.Caption(), "Scan");
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u);
  EXPECT_TRUE(Reports().empty()) << Reports().front();
  EXPECT_NE(LastRequest().find("<MICR>T021000021T 4455667788O 2051</MICR>"), std::string::npos);
}

// A first-family run that ends with a fault (a jam, the device gone mid-scan, a jam the device
// reports with the document's results) is told in plain words, one message box, and leaves the
// window ready: the next scan reads and charges a good check.
TEST_F(ScanCheckTest, FirstFamilyFaultIsShownAndTheWindowScansAgain) {
  InstallFirstFamily(/*with_check=*/false);
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  const struct {
    const char* what;
    std::int32_t fault;
    std::uint32_t document_status;
    ScannerFault told;
  } faults[] = {
      {"jam", SIM_DOC_JAM, 0, ScannerFault::kJam},
      {"device gone", SIM_DOC_LINK_LOST, 0, ScannerFault::kNotConnected},
      {"jam in the results", SIM_DOC_OK, 0x80000001u, ScannerFault::kJam},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    SimDocumentSpec document{};
    document.micrLine = "T021000021T 0012345678O 1001";
    document.fault = fault.fault;
    document.documentStatus = fault.document_status;
    ASSERT_EQ(Hub<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&document), 0);
    host_.ClearShown();
    f.RunScanCheck.Click();
    WaitForScan(f);
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_EQ(host_.Shown()[0].text, FaultAdvice(fault.told)) << AllShown();
    ExpectPlainWords();
    EXPECT_TRUE(f.RunScanCheck.Enabled());
    EXPECT_TRUE(f.Command2.Enabled());
    EXPECT_EQ(f.Billing_Phone.Text(), "217-555-0100");
    Hub<void()>("EngineHubSim_Reset")();
  }
  LoadGoodCheck();
  host_.ClearShown();
  f.RunScanCheck.Click();
  WaitForScan(f);
  EXPECT_TRUE(host_.Shown().empty()) << AllShown();
  EXPECT_EQ(f.AccountNumber.Text(), "0012345678");
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(CheckSales(), 1);
}

// Every document fault the first family reports decides the document, whether it ends the run
// (a jam, the device gone, a fault in the document's results) or comes as a detail of the
// document the run goes on after (two sheets taken at once, a check put in wrongly, a code line
// or an image that could not be had): nothing of the check is charged, the boxes are empty, one
// box names what to do, and the next check of the same window is read whole (and paid).
TEST_F(ScanCheckTest, EveryFirstFamilyDocumentFaultVoidsTheCheckAndTheNextPays) {
  InstallFirstFamily(/*with_check=*/false);
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  f.OrderDescription.SetText("March rent");
  constexpr char kGood[] = "T021000021T 0012345678O 1001";
  const struct {
    const char* what;
    std::int32_t fault;
    std::uint32_t document_status, scan_status;
    const char* micr;
    std::optional<ScannerFault> told;  // none: the line is refused by the window's review
  } faults[] = {
      // The run ends.
      {"jam", SIM_DOC_JAM, 0, 0, kGood, ScannerFault::kJam},
      {"two sheets at the pick", SIM_DOC_DOUBLE_FEED, 0, 0, kGood, ScannerFault::kDoubleFeed},
      {"pulled out", SIM_DOC_REMOVED, 0, 0, kGood, ScannerFault::kBadInsert},
      {"device gone", SIM_DOC_LINK_LOST, 0, 0, kGood, ScannerFault::kNotConnected},
      {"results: jam 1", SIM_DOC_OK, 0x80000001u, 0, kGood, ScannerFault::kJam},
      {"results: jam 2", SIM_DOC_OK, 0x80000002u, 0, kGood, ScannerFault::kJam},
      {"results: jam 3", SIM_DOC_OK, 0x80000003u, 0, kGood, ScannerFault::kJam},
      {"results: jam 4", SIM_DOC_OK, 0x80000004u, 0, kGood, ScannerFault::kJam},
      {"results: jam 8", SIM_DOC_OK, 0x80000008u, 0, kGood, ScannerFault::kJam},
      {"results: jam 9", SIM_DOC_OK, 0x80000009u, 0, kGood, ScannerFault::kJam},
      {"results: piled", SIM_DOC_OK, 0x80000005u, 0, kGood, ScannerFault::kDoubleFeed},
      {"results: put in wrongly", SIM_DOC_OK, 0x80000006u, 0, kGood, ScannerFault::kBadInsert},
      {"results: noise", SIM_DOC_OK, 0x80000007u, 0, kGood, ScannerFault::kNotRead},
      {"results: link", SIM_DOC_OK, 0x80080001u, 0, kGood, ScannerFault::kNotConnected},
      {"results: feed stopped", SIM_DOC_OK, 0x80080002u, 0, kGood, ScannerFault::kOther},
      {"noise", SIM_DOC_OK, 7, 0, kGood, ScannerFault::kNotRead},
      // The run goes on: the fault is a detail of the document.
      {"piled", SIM_DOC_OK, 5, 0, kGood, ScannerFault::kDoubleFeed},
      {"put in wrongly", SIM_DOC_OK, 6, 0, kGood, ScannerFault::kBadInsert},
      {"no image", SIM_DOC_OK, 0, 0x20001u, kGood, ScannerFault::kNotRead},
      {"piled without its image", SIM_DOC_OK, 5, 0x20001u, kGood, ScannerFault::kDoubleFeed},
      // A code line read with a gap, or none: the window refuses the line (the person may type
      // it), so nothing of the scan is sent.
      {"no code line", SIM_DOC_OK, 0, 0, "", std::nullopt},
      {"bad code line", SIM_DOC_OK, 0, 0, "T0210?0021T 0012345678O 1001", std::nullopt},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.what);
    SimDocumentSpec document{};
    document.micrLine = c.micr;
    if (*c.micr != '\0') {  // a device that read no code line has none of its fields
      document.fields[0] = "0012345678";
      document.fields[3] = "1001";
      document.fields[5] = "021000021";
    }
    document.fault = c.fault;
    document.documentStatus = c.document_status;
    document.scanStatus = c.scan_status;
    ASSERT_EQ(Hub<std::int32_t(const SimDocumentSpec*)>("EngineHubSim_LoadDocument")(&document), 0);
    host_.ClearShown();
    f.RunScanCheck.Click();
    WaitForScan(f);
    if (c.told) {
      ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
      EXPECT_EQ(host_.Shown()[0].text, FaultAdvice(*c.told)) << AllShown();
      EXPECT_EQ(f.ScanTrack.Text(), "");
      EXPECT_EQ(f.RoutingNumber.Text(), "");
      EXPECT_EQ(f.AccountNumber.Text(), "");
      EXPECT_EQ(f.CheckNumber.Text(), "");
      EXPECT_EQ(f.CheckThumbnail.Picture(), "");
      ExpectNoScanFiles(f);
    } else {
      EXPECT_EQ(f.ScanTrack.Text(), c.micr);
    }
    EXPECT_EQ(f.OrderDescription.Text(), "March rent");
    EXPECT_TRUE(f.RunScanCheck.Enabled());
    f.Command2.Click();  // Process
    EXPECT_TRUE(sim_.Requests().empty()) << "a faulted check was sent";

    // The next check is read whole, with nothing to tell.
    Hub<void()>("EngineHubSim_Reset")();
    LoadGoodCheck();
    host_.ClearShown();
    f.RunScanCheck.Click();
    WaitForScan(f);
    ASSERT_TRUE(host_.Shown().empty()) << AllShown();
    EXPECT_EQ(f.ScanTrack.Text(), kGood);
    EXPECT_EQ(f.AccountNumber.Text(), "0012345678");
    EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
    Hub<void()>("EngineHubSim_Reset")();
  }
  // The check read after the last fault is paid.
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(Element(LastRequest(), "MICR"), kGood);
  EXPECT_EQ(CheckSales(), 1);
}

// The ChequeApi library named by a path relative to the working folder (as the demo's script
// names the build's driver folder) loads its modules and scans as well.
TEST_F(ScanCheckTest, FirstFamilyLibraryByARelativePathScans) {
  InstallFirstFamily();
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.cheque_api_library = fs::relative(DriverPath("libChequeApi.so"));
  ASSERT_FALSE(f.cheque_api_library.is_absolute());
  f.CustomerList.ChooseText("Acme Tools");
  host_.ClearShown();
  f.RunScanCheck.Click();
  WaitForScan(f);
  EXPECT_TRUE(Reports().empty()) << Reports().front();
  EXPECT_EQ(f.ScanTrack.Text(), "T021000021T 0012345678O 1001");
  EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
}

// The second family: the control object's DataEvents fill the MICR fields, then the image is
// saved in the scanner once, fetched, written through the TIFF object and shown; the scanner is
// closed, and a second image event for the same document is ignored.
TEST_F(ScanCheckTest, SecondFamilyScanThroughTheControlObjectIsCharged) {
  InstallSecondFamily();
  a_GlobalFunctions::SaveCompanySetting(kCompany, "ConnectionType", "SERIAL");
  auto& f = OpenFromMenu("KVX DS5100i");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(host_.Shown().empty()) << host_.Shown()[0].Describe();
  ASSERT_EQ(controls_.size(), 1u);
  EXPECT_TRUE(f.Scanning());
  EXPECT_FALSE(f.Command2.Enabled());
  EXPECT_NE(std::find(scanner_.calls.begin(), scanner_.calls.end(), "put ConnectionType 0"),
            scanner_.calls.end());
  // Firmware above 0x40000: the document stays in the scanner and franking is off.
  EXPECT_NE(std::find(scanner_.calls.begin(), scanner_.calls.end(), "put DocumentDestination 0"),
            scanner_.calls.end());
  EXPECT_EQ(scanner_.image_options, 3);
  EXPECT_EQ(Calls("BeginInsertion"), 1);

  controls_[0]->Fire(0);
  EXPECT_EQ(f.ScanTrack.Text(), "T021000021T 123456789O 1001");
  EXPECT_EQ(f.RoutingNumber.Text(), "021000021");
  EXPECT_EQ(f.AccountNumber.Text(), "123456789");
  controls_[0]->Fire(2);
  EXPECT_EQ(Calls("SaveImage(50000)"), 1);
  EXPECT_EQ(Calls("GetImage(50000, 0)"), 1);
  // The document is decided at its end: until then the scan runs and nothing can be charged.
  EXPECT_TRUE(f.Scanning());
  EXPECT_FALSE(f.Command2.Enabled());
  EXPECT_NE(scanner_.state, 1);
  controls_[0]->Fire(10);
  EXPECT_EQ(scanner_.state, 1) << "the scanner is closed after the document's end";
  EXPECT_FALSE(f.Scanning());
  EXPECT_TRUE(f.Command2.Enabled());
  ASSERT_FALSE(f.DisplayImageFile.empty());
  EXPECT_EQ(f.DisplayImageFile.filename(), "Display_000000000123cPOS");
  EXPECT_EQ(kj::testing::ReadFileBytes(f.DisplayImageFile), scanner_.image);
  EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
  // The same document's other image event after the close: nothing is fetched again.
  controls_[0]->Fire(1);
  EXPECT_EQ(Calls("GetImage"), 1);
  EXPECT_TRUE(Reports().empty()) << Reports().front();

  f.Command1.Click();  // Process and Close
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  const std::string body = LastRequest();
  ExpectOnePageTiff(Element(body, "CheckFrontTIFF"));
  ExpectOnePageTiff(Element(body, "CheckBackTIFF"));
  EXPECT_NE(Element(body, "CheckFrontTIFF"), Element(body, "CheckBackTIFF"));
  EXPECT_FALSE(f.Visible());
  ExpectNoScanFiles(f);
}

// Only a scanner with an image store is asked to keep the image. One that reports neither free
// image memory nor a stored image (the newer family keeps none) would answer only after the
// whole block, with a time-out; its image is fetched and shown all the same, with no message.
// A store that is full is asked all the same, so that the scanner's own answer is shown.
TEST_F(ScanCheckTest, OnlyAScannerWithAnImageStoreIsAskedToKeepTheImage) {
  const struct {
    std::int32_t memory, stored;
    int saves;
  } cases[] = {{262144, 0, 1}, {0, 3, 1}, {0, 0, 0}};
  ScanCheck& f = OpenedForTheSecondFamily();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "memory " << c.memory << ", stored " << c.stored);
    scanner_.memory = c.memory;
    scanner_.stored = c.stored;
    const int saves_before = Calls("SaveImage");
    const int fetches_before = Calls("GetImage(50000, 0)");
    ScanACheck(f);
    EXPECT_EQ(Calls("SaveImage") - saves_before, c.saves);
    EXPECT_EQ(Calls("GetImage(50000, 0)") - fetches_before, 1);
    EXPECT_FALSE(f.Scanning());
    EXPECT_FALSE(f.DisplayImageFile.empty());
    EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
    EXPECT_TRUE(host_.Shown().empty()) << host_.Shown()[0].Describe();
  }
}

// A failure inside a data event is told there in plain words; the scanner ends closed and the
// window stays usable (the next scan works).
TEST_F(ScanCheckTest, FailedImageFetchIsReportedClosesTheScannerAndTheWindowStaysUsable) {
  scanner_.get_image = 114;
  auto& f = OpenedForTheSecondFamily();
  ScanACheck(f);
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_TRUE(WasShown("The check scanner stopped the scan.")) << AllShown();
  ExpectPlainWords();
  EXPECT_EQ(scanner_.state, 1);
  EXPECT_FALSE(f.Scanning());
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  EXPECT_TRUE(f.Command2.Enabled());
  EXPECT_EQ(f.CheckThumbnail.Picture(), "");

  scanner_.get_image = 0;
  ScanACheck(f);
  EXPECT_TRUE(Reports().empty()) << Reports().front();
  EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
}

// A check whose image cannot be had is not a check to charge: the code line's boxes are emptied
// with the image's failure, and a scanner that left as the image was asked for (the device no
// longer enabled, whatever GetImage answered) is told as not connected.
TEST_F(ScanCheckTest, AnImageThatCannotBeHadVoidsTheCheckAndAScannerGoneIsToldAsGone) {
  const struct {
    const char* what;
    std::int32_t answer;
    bool gone;
    ScannerFault told;
  } cases[] = {
      {"refused", 114, false, ScannerFault::kOther},
      {"scanner gone, illegal", 106, true, ScannerFault::kNotConnected},
      {"scanner gone, failure", 111, true, ScannerFault::kNotConnected},
  };
  auto& f = OpenedForTheSecondFamily();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scanner_.get_image = c.answer;
    scanner_.gone_at_get_image = c.gone;
    ScanACheck(f);
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_TRUE(WasShown(c.told == ScannerFault::kOther ? "Check the scanner"
                                                        : FaultAdvice(c.told)))
        << AllShown();
    EXPECT_EQ(f.ScanTrack.Text(), "");
    EXPECT_EQ(f.RoutingNumber.Text(), "");
    EXPECT_EQ(f.AccountNumber.Text(), "");
    EXPECT_EQ(f.CheckNumber.Text(), "");
    EXPECT_TRUE(f.DisplayImageFile.empty());
    EXPECT_FALSE(f.Scanning());
    f.Command2.Click();
    EXPECT_TRUE(sim_.Requests().empty());
  }
}

// An image the TIFF object cannot write gives no display file and no thumbnail, and the request
// is not sent with an image it does not have: the person is told to scan again, in plain words.
TEST_F(ScanCheckTest, ImageThatCannotBeWrittenGivesNoFileAndNoThumbnail) {
  InstallSecondFamily();
  scanner_.bad_image_handle = true;
  auto& f = OpenFromMenu("KVX DS5100i");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  host_.ClearShown();
  f.RunScanCheck.Click();
  controls_[0]->Fire(0);
  controls_[0]->Fire(2);
  controls_[0]->Fire(10);  // the document's end
  EXPECT_TRUE(f.DisplayImageFile.empty());
  EXPECT_EQ(f.CheckThumbnail.Picture(), "");
  EXPECT_FALSE(f.Scanning());
  EXPECT_EQ(scanner_.state, 1);
  host_.ClearShown();
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_EQ(host_.Shown()[0].text,
            "The check's picture is missing, so the check was not sent.  Please scan the check "
            "again.");
  ExpectPlainWords();
}

// A character the scanner could not read is never charged: a "?" in the check number, or in the
// MICR line while the scanner's own fields are clean, is refused with a message naming the field,
// nothing is sent, and the entries stay. The cashier scans again, or types the missing character
// into the MICR box, and the check is charged with the line as typed.
TEST_F(ScanCheckTest, UnreadCharacterInAnyCodeLineFieldIsNeverSent) {
  InstallSecondFamily();
  auto& f = OpenFromMenu("KVX DS5100i");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  const auto scan = [&](const std::string& raw, const std::string& check) {
    scanner_.raw = raw;
    scanner_.check = check;
    host_.ClearShown();
    f.RunScanCheck.Click();
    controls_[0]->Fire(0);
    controls_[0]->Fire(2);
    controls_[0]->Fire(10);  // the document's end
    ASSERT_FALSE(f.Scanning());
    host_.ClearShown();
  };
  const auto shown = [&](const std::string& text) { return WasShown(text); };
  scan("T021000021T 123456789O 10?1", "10?1");
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(shown("The check number on the check could not be read.")) << host_.Shown()[0].Describe();
  EXPECT_EQ(f.CheckNumber.Text(), "10?1");
  EXPECT_EQ(f.Billing_Phone.Text(), "217-555-0100");

  scan("T021000021T 123456789O 1?01", "1001");
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(shown("The MICR line has characters that could not be read"))
      << host_.Shown()[0].Describe();
  EXPECT_FALSE(shown("The check number"));
  // The MICR box is the cashier's to correct.
  f.ScanTrack.SetText("");
  f.ScanTrack.TypeText("T021000021T 123456789O 1001");
  host_.ClearShown();
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u)
      << (host_.Shown().empty() ? "" : host_.Shown()[0].Describe());
  ASSERT_EQ(sim_.Requests().size(), 1u);
  EXPECT_EQ(Element(LastRequest(), "MICR"), "T021000021T 123456789O 1001");
  for (const char* field : {"MICR", "CheckABA", "CheckAccount", "CheckNumber"}) {
    EXPECT_EQ(Element(LastRequest(), field).find('?'), std::string::npos) << field;
  }
}

// Every second-family scan ends, with the user's entries kept: Clear ends a scan that waits for
// its check; a scan that brings no check, or its code line and no image, ends with a message once
// its bound has passed; an error event ends it with the scanner's text; a status event that
// leaves the scanner in error ends it too. Each time the scanner ends closed and the window scans
// again.
TEST_F(ScanCheckTest, EverySecondFamilyScanEndsAndTheEntriesStay) {
  InstallSecondFamily();
  auto& f = OpenFromMenu("KVX DS5100i");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  f.OrderDescription.SetText("March rent");
  const auto ended = [&](const char* how) {
    SCOPED_TRACE(how);
    EXPECT_FALSE(f.Scanning());
    EXPECT_TRUE(f.RunScanCheck.Enabled());
    EXPECT_TRUE(f.Command2.Enabled());
    EXPECT_EQ(scanner_.state, 1) << "the scanner is closed";
    EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");
    EXPECT_EQ(f.Billing_Phone.Text(), "217-555-0100");
    EXPECT_EQ(f.OrderDescription.Text(), "March rent");
  };
  const auto scan = [&] {
    host_.ClearShown();
    f.RunScanCheck.Click();
    ASSERT_TRUE(f.Scanning());
    ASSERT_EQ(scanner_.state, 2);
  };

  scan();
  f.ClearCheckScan.Click();
  ended("Clear while the scan waits for a check");
  EXPECT_TRUE(host_.Shown().empty()) << AllShown();

  scan();
  controls_[0]->Fire(0);
  clock_.Advance(f.image_time_limit - 1s);
  runtime_.DoEvents();
  EXPECT_TRUE(f.Scanning()) << "the image still has time";
  clock_.Advance(2s);
  runtime_.DoEvents();
  ended("a code line and no image");
  EXPECT_TRUE(WasShown("read the check's MICR line but sent no image")) << AllShown();
  EXPECT_EQ(f.ScanTrack.Text(), "T021000021T 123456789O 1001");

  scan();
  clock_.Advance(f.scan_time_limit + 1s);
  runtime_.DoEvents();
  ended("no check at all");
  EXPECT_TRUE(WasShown("No check was scanned in time")) << AllShown();

  scan();
  controls_[0]->Fire(0);
  controls_[0]->FireError(114, 20012, 2);
  ended("an error event");
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_EQ(host_.Shown()[0].text, "The check scanner stopped the scan.  " +
                                       FaultAdvice(ScannerFault::kNotConnected) +
                                       "  Your entries are kept.");

  scan();
  controls_[0]->FireStatus(0);
  EXPECT_TRUE(f.Scanning()) << "a status change of a scanner that is still ready";
  scanner_.state = 4;
  controls_[0]->FireStatus(0);
  ended("a status event with the scanner in error");
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_TRUE(WasShown("The check scanner stopped the scan.")) << AllShown();
  ExpectPlainWords();

  // The window scans and charges the next check.
  scanner_.state = 1;
  scan();
  controls_[0]->Fire(0);
  controls_[0]->Fire(2);
  controls_[0]->Fire(10);  // the document's end
  EXPECT_FALSE(f.Scanning());
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(CheckSales(), 1);
}

// The document is decided at its end. A fault the scanner reports after the code line and the
// image are in the boxes (two checks fed together, a jam at the exit, an image it lost), or a
// document that never ends, voids the check: the boxes, the thumbnail and the files go, one box
// says what to do, Process sends nothing; the next check pays.
TEST_F(ScanCheckTest, AFaultReportedBeforeTheDocumentsEndVoidsTheCheck) {
  ScanCheck& f = OpenedForTheSecondFamily();
  f.Billing_Phone.SetText("217-555-0100");
  const struct {
    const char* what;
    std::int32_t extended;  // 0: no event, the document never ends
    std::string told;
  } cases[] = {
      {"double feed (a warning, with the document's end after it)", 10001,
       "Two checks may have gone through the scanner together.  Take them out, then scan each "
       "one again."},
      {"feed failed", 20054, FaultAdvice(ScannerFault::kJam)},
      {"image capture failed", 20026, FaultAdvice(ScannerFault::kNotRead)},
      {"no end in time", 0,
       "The check scanner did not finish with the check in time, so the scan was stopped.  Take "
       "the check out of the scanner, then scan it again.  Your entries are kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.ClearShown();
    f.RunScanCheck.Click();
    controls_[0]->Fire(0);
    controls_[0]->Fire(2);
    ASSERT_FALSE(f.DisplayImageFile.empty());
    ASSERT_FALSE(f.CheckThumbnail.Picture().empty());
    const std::filesystem::path image = f.DisplayImageFile;
    if (c.extended != 0) {
      controls_[0]->FireError(114, c.extended, c.extended == 10001 ? 2 : 1);
      controls_[0]->Fire(10);  // the warning's document still ends
    } else {
      clock_.Advance(f.image_time_limit + 1s);
      runtime_.DoEvents();
    }
    EXPECT_FALSE(f.Scanning());
    EXPECT_EQ(scanner_.state, 1) << "the scanner is closed";
    EXPECT_EQ(f.ScanTrack.Text(), "");
    EXPECT_EQ(f.RoutingNumber.Text(), "");
    EXPECT_EQ(f.AccountNumber.Text(), "");
    EXPECT_EQ(f.CheckNumber.Text(), "");
    EXPECT_TRUE(f.CheckThumbnail.Picture().empty());
    EXPECT_TRUE(f.DisplayImageFile.empty());
    EXPECT_FALSE(std::filesystem::exists(image));
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_TRUE(WasShown(c.told)) << AllShown();
    ExpectPlainWords();
    f.Command2.Click();
    EXPECT_TRUE(sim_.Requests().empty()) << "a voided check was sent";
  }
  ScanACheck(f);
  EXPECT_TRUE(host_.Shown().empty()) << AllShown();
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(CheckSales(), 1);
}

// Clear empties the MICR line and the thumbnail and deletes the scan's files.
TEST_F(ScanCheckTest, ClearDeletesTheScansFiles) {
  InstallSecondFamily();
  auto& f = OpenFromMenu("KVX DS5100i");
  f.CustomerList.ChooseText("Acme Tools");
  f.RunScanCheck.Click();
  controls_[0]->Fire(0);
  controls_[0]->Fire(2);
  controls_[0]->Fire(10);  // the document's end
  ASSERT_TRUE(fs::exists(f.DisplayImageFile));
  const fs::path folder = f.ScanFiles()->path();
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  f.ClearCheckScan.Click();
  EXPECT_EQ(f.ScanTrack.Text(), "");
  EXPECT_EQ(f.CheckThumbnail.Picture(), "");
  EXPECT_FALSE(fs::exists(folder));
  ExpectNoScanFiles(f);
}

// A declined scanned check: the scan's files are gone all the same, the entries stay, and the
// window scans and charges the next check.
TEST_F(ScanCheckTest, DeclinedScannedCheckLeavesNoFileAndTheWindowScansAgain) {
  InstallSecondFamily();
  scanner_.raw = "T021000021T 999999999O 1001";
  scanner_.account = "999999999";
  auto& f = OpenFromMenu("KVX DS5100i");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  f.RunScanCheck.Click();
  controls_[0]->Fire(0);
  controls_[0]->Fire(2);
  controls_[0]->Fire(10);  // the document's end
  ASSERT_TRUE(fs::exists(f.DisplayImageFile));
  host_.ClearShown();
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was NOT successful.", 0), 0u) << ResultBox();
  ExpectNoScanFiles(f);
  EXPECT_EQ(f.AccountNumber.Text(), "999999999");
  EXPECT_FALSE(f.CheckThumbnail.Picture().empty());

  scanner_.raw = "T021000021T 123456789O 1001";
  scanner_.account = "123456789";
  host_.ClearShown();
  f.RunScanCheck.Click();
  controls_[0]->Fire(0);
  controls_[0]->Fire(2);
  controls_[0]->Fire(10);  // the document's end
  f.Command2.Click();
  EXPECT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << ResultBox();
  ExpectOnePageTiff(Element(LastRequest(), "CheckFrontTIFF"));
  ExpectNoScanFiles(f);
}

// --- A missing character, the boxes and the words ---

// A character the first family's reader finds no ink for (a void, a spot of missing ink; printed
// here as an empty cell) is read as a blank. In the routing or account field, or in the serial
// (which the library's split then empties and fills from the account's head), the check is
// refused with the field named, nothing reaches the gateway, and a good check is charged after.
TEST_F(ScanCheckTest, AMissingCharacterReadByTheFirstFamilyIsNeverCharged) {
  InstallFirstFamily(/*with_check=*/false);
  ASSERT_EQ(sim::vorla::SetDeviceNumber("QK-R4200U", "CheckScanner", "CodeLineFromImage", 1), 0);
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  f.Billing_Phone.SetText("217-555-0100");
  auto scan = [&](const std::string& printed) { ScanFromThePicture(f, printed); };
  const struct {
    const char* printed;
    const char* named;
  } cases[] = {
      {"T021000021T 4455?67788O 2044", "The account number on the check was not read whole"},
      {"T021000021T 445566778?O 2044", "The account number on the check was not read whole"},
      {"T021000021T 4455667788O 20?4", "The check number on the check was not read whole"},
      {"T0210?0021T 4455667788O 2044", "The routing number on the check was not read whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    scan(c.printed);
    // The reader's blank stands where the character is missing.
    const std::string read = f.ScanTrack.Text();
    const std::size_t at = std::string(c.printed).find('?');
    ASSERT_EQ(read.size(), std::string(c.printed).size()) << read;
    EXPECT_EQ(read[at], ' ') << read;
    f.Command2.Click();
    EXPECT_TRUE(sim_.Requests().empty()) << "charged: " << f.AccountNumber.Text();
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_TRUE(WasShown(c.named)) << AllShown();
    ExpectPlainWords();
  }
  scan("T021000021T 4455667788O 2044");
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  // The gateway keeps the account's last four digits; the length is the whole number's.
  EXPECT_EQ(Element(LastRequest(), "CheckAccount"), "xxxxxx7788");
  EXPECT_EQ(Element(LastRequest(), "CheckNumber"), "2044");
  EXPECT_EQ(CheckSales(), 1);
}

// Clear and each new Scan empty the routing, account and check numbers with the MICR line: a
// scan whose control object sends only an image never charges the earlier check's numbers.
TEST_F(ScanCheckTest, ClearAndANewScanEmptyTheCheckNumbers) {
  auto& f = OpenedForTheSecondFamily();
  f.Billing_Phone.SetText("217-555-0100");
  const auto expect_empty = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(f.ScanTrack.Text(), "");
    EXPECT_EQ(f.RoutingNumber.Text(), "");
    EXPECT_EQ(f.AccountNumber.Text(), "");
    EXPECT_EQ(f.CheckNumber.Text(), "");
  };
  ScanACheck(f);
  ASSERT_EQ(f.AccountNumber.Text(), "123456789");
  f.ClearCheckScan.Click();
  expect_empty("Clear");

  ScanACheck(f);
  ASSERT_EQ(f.AccountNumber.Text(), "123456789");
  host_.ClearShown();
  f.RunScanCheck.Click();
  controls_[0]->Fire(2);  // the next check's image, without its code line
  controls_[0]->Fire(10);
  ASSERT_FALSE(f.Scanning());
  expect_empty("a scan without a code line");
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(WasShown("did not scan your check")) << AllShown();
}

// The MICR line in its box and the routing, account and check numbers are one check: a line
// changed by the person whose fields are not the boxes' is refused, naming the field, and
// nothing is sent; the request never carries two different numbers.
TEST_F(ScanCheckTest, ATypedLineThatIsNotTheBoxesIsRefused) {
  auto& f = TypedCheckFor("Acme Tools");
  const struct {
    const char* line;
    const char* named;
  } cases[] = {
      {"T011000015T 123456789O 1001", "The routing number in the MICR line is not"},
      {"T021000021T 123456780O 1001", "The account number in the MICR line is not"},
      {"T021000021T 123456789O 1002", "The check number in the MICR line is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    f.ScanTrack.SetText("");
    f.ScanTrack.TypeText(c.line);
    host_.ClearShown();
    f.Command2.Click();
    EXPECT_TRUE(sim_.Requests().empty());
    ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
    EXPECT_TRUE(WasShown(c.named)) << AllShown();
  }
  f.ScanTrack.SetText("T021000021T 123456789O 1001");
  host_.ClearShown();
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(Element(LastRequest(), "MICR"), "T021000021T 123456789O 1001");
  EXPECT_EQ(Element(LastRequest(), "CheckABA"), "021000021");
}

// A scan refused for a missing character: the person types the line as printed into the MICR
// box, and the check is charged with the typed line's numbers (the scanner's split of the spoiled
// line is dropped).
TEST_F(ScanCheckTest, ARefusedScanIsChargedWithTheLineThePersonTypes) {
  scanner_.raw = "T021000021T 1234 6789O 1001";
  scanner_.account = "12346789";
  auto& f = OpenedForTheSecondFamily();
  f.Billing_Phone.SetText("217-555-0100");
  ScanACheck(f);
  host_.ClearShown();
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_TRUE(WasShown("The account number on the check was not read whole")) << AllShown();
  // Process again without a change: still refused.
  host_.ClearShown();
  f.Command2.Click();
  EXPECT_TRUE(sim_.Requests().empty());

  f.ScanTrack.SetText("");
  f.ScanTrack.TypeText("T021000021T 123456789O 1001");
  host_.ClearShown();
  f.Command2.Click();
  ASSERT_EQ(ResultBox().rfind("The transaction was successful.", 0), 0u) << AllShown();
  EXPECT_EQ(Element(LastRequest(), "MICR"), "T021000021T 123456789O 1001");
  EXPECT_EQ(Element(LastRequest(), "CheckAccount"), "xxxxx6789");  // nine digits kept
  EXPECT_EQ(Element(LastRequest(), "CheckNumber"), "1001");
  EXPECT_EQ(CheckSales(), 1);
}

// A second-family scanner that is not there (unplugged, or the newer scanner absent): one
// message box that says so in plain words; the scan ends, and once the scanner answers the
// next Scan works.
TEST_F(ScanCheckTest, ASecondFamilyScannerThatIsNotThereIsToldOnceInPlainWords) {
  scanner_.open_answer = 111;  // FAILURE
  auto& f = OpenedForTheSecondFamily();
  host_.ClearShown();
  f.RunScanCheck.Click();
  EXPECT_FALSE(f.Scanning());
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_EQ(host_.Shown()[0].text, FaultAdvice(ScannerFault::kNotConnected));
  EXPECT_EQ(host_.Shown()[0].title.value_or(""), "Plenar KJ");
  ExpectPlainWords();
  EXPECT_TRUE(f.RunScanCheck.Enabled());
  EXPECT_TRUE(f.Command2.Enabled());

  scanner_.open_answer = 0;
  ScanACheck(f);
  EXPECT_TRUE(host_.Shown().empty()) << AllShown();
  EXPECT_FALSE(f.CheckThumbnail.Picture().empty());
}

// A first-family device that cannot be opened: one message box in plain words, no scan left
// running.
TEST_F(ScanCheckTest, AFirstFamilyDeviceThatCannotBeOpenedIsToldOnceInPlainWords) {
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  host_.ClearShown();
  f.RunScanCheck.Click();
  WaitForScan(f);
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_EQ(host_.Shown()[0].text, FaultAdvice(ScannerFault::kNotConnected)) << AllShown();
  ExpectPlainWords();
  EXPECT_TRUE(f.RunScanCheck.Enabled());
}

// A first-family scan with the hopper empty waits for a check within the scan's bound, then ends
// with one message saying to put the check in; Clear ends such a wait sooner, without a message.
TEST_F(ScanCheckTest, AnEmptyHopperWaitsWithinABoundThePersonCanEnd) {
  InstallFirstFamily(/*with_check=*/false);
  auto& f = OpenFromMenu("VORLA QK-R4200");
  f.CustomerList.ChooseText("Acme Tools");
  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(f.Scanning()) << AllShown();
  clock_.Advance(f.scan_time_limit - 1s);
  runtime_.DoEvents();
  EXPECT_TRUE(f.Scanning()) << "the check still has time";
  clock_.Advance(2s);
  runtime_.DoEvents();
  EXPECT_FALSE(f.Scanning());
  ASSERT_EQ(host_.Shown().size(), 1u) << AllShown();
  EXPECT_TRUE(WasShown("Put the check into the scanner and press Scan again")) << AllShown();
  EXPECT_TRUE(f.RunScanCheck.Enabled());

  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(f.Scanning()) << AllShown();
  f.ClearCheckScan.Click();
  EXPECT_FALSE(f.Scanning());
  EXPECT_TRUE(host_.Shown().empty()) << AllShown();
  EXPECT_TRUE(f.RunScanCheck.Enabled());
}

