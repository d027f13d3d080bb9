// Paper left in the scanner's track and the scanner leaving the bus, through every floor
// (scan_check_newer_fault_fixture.h): nothing of such a check is charged, the window's boxes are
// emptied, one box says what to do, and the next check of the same window, in the same process,
// pays.
#include <atomic>
#include <optional>

#include "app/checkscanner/kvx_scanner.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;

// The person's hand on the scanner's cable at the moment the application asks for the
// document's image: the window's control object, passed through whole (its members, its events),
// except that its first GetImage pulls the scanner off the bus before the call goes on to the
// real control object and the stack under it. What that GetImage answered is kept.
class PulledAtTheImageRequest : public com::IDispatch, public com::IConnectionPointContainer {
 public:
  struct Hand {
    std::function<void()> pull;
    std::atomic<bool> pulled{false};
    std::optional<std::int32_t> answer;  // what the GetImage that pulled it answered
  };
  PulledAtTheImageRequest(com::ComPtr<com::IDispatch> inner, Hand* hand)
      : inner_(std::move(inner)), hand_(hand) {
    (void)inner_->QueryInterface(com::IID_IConnectionPointContainer, points_.put_void());
  }
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) return static_cast<IDispatch*>(this);
    if (iid == com::IID_IConnectionPointContainer && points_) {
      return static_cast<com::IConnectionPointContainer*>(this);
    }
    return nullptr;
  }
  com::HRESULT EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* out) override {
    return points_->EnumConnectionPoints(out);
  }
  com::HRESULT FindConnectionPoint(const com::Guid& iid, com::IConnectionPoint** out) override {
    return points_->FindConnectionPoint(iid, out);
  }
  com::HRESULT GetTypeInfoCount(std::uint32_t* n) override { return inner_->GetTypeInfoCount(n); }
  com::HRESULT GetIDsOfNames(const com::Guid& riid, std::span<const std::u16string> names,
                             std::uint32_t lcid, com::DISPID* ids) override {
    const com::HRESULT hr = inner_->GetIDsOfNames(riid, names, lcid, ids);
    if (com::SUCCEEDED(hr) && !names.empty() && names[0] == u"GetImage") get_image_ = ids[0];
    return hr;
  }
  com::HRESULT Invoke(com::DISPID id, const com::Guid& riid, std::uint32_t lcid,
                      std::uint16_t flags, com::DispParams* params, com::Variant* result,
                      com::ExcepInfo* excep, std::uint32_t* arg_err) override {
    const bool pull = get_image_ && id == *get_image_ && !hand_->pulled.exchange(true);
    if (pull) hand_->pull();
    const com::HRESULT hr = inner_->Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
    if (pull) hand_->answer = com::SUCCEEDED(hr) && result != nullptr ? result->integer() : -1;
    return hr;
  }

 private:
  com::ComPtr<com::IDispatch> inner_;
  com::ComPtr<com::IConnectionPointContainer> points_;
  Hand* hand_;
  std::optional<com::DISPID> get_image_;
};

struct PassThrough {
  com::Guid real;
  PulledAtTheImageRequest::Hand* hand;
};

com::ComPtr<com::IUnknown> MakePassThrough(void* context) {
  auto* p = static_cast<PassThrough*>(context);
  com::ComPtr<com::IDispatch> inner;
  if (com::CoCreateInstance(p->real, nullptr, com::CLSCTX_ALL, com::IID_IDispatch,
                            inner.put_void()) != com::S_OK) {
    return {};
  }
  auto object = com::ComObject<PulledAtTheImageRequest>::Create(std::move(inner), p->hand);
  return com::ComPtr<com::IUnknown>(static_cast<com::IDispatch*>(object.get()));
}

// A jammed check left in the scanner: the next Scan says the check is stuck (the eject cannot
// move it) and charges nothing; once the person takes it out, the next check pays.
TEST_F(ScanCheckFaultTest, AJammedCheckLeftInTheScannerIsToldAsStuck) {
  ScanCheck& f = OpenForTheNewerScanner();
  usb::SimDocument jamming = Timeline();
  jamming.jam = usb::Jam{};
  jamming.jam->at_phase = PhaseOf(jamming, usb::DocumentStage::kCodeLine);
  ASSERT_NO_FATAL_FAILURE(ScanDocument(f, std::move(jamming)));
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kJam), 0);

  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kJam), 0);
  EXPECT_TRUE(scanner_.sim().jammed());

  scanner_.sim().ClearJam();
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
}

// The scanner leaves the bus at a stage of the document (and comes back at once, after 0.2 s,
// or leaves a second time right after its return): the check is voided, the paper left in the
// track is ejected by the next scan, and the next check pays in the same process. When the
// scanner is pulled again as the next scan ejects that paper, that scan ends at once as well,
// having asked nothing more of the scanner than the eject, and the paper is ejected on its
// return. Pulled as the window asks for the image of a check on its way out, the image request
// is the call that fails: its check is forgotten and the removal told as a removal.
struct RemovalCase {
  const char* name;
  usb::DocumentStage stage;
  std::chrono::milliseconds away;
  bool twice;
  bool again_at_the_eject = false;
  // Pulled as the window asks for the image of the check it holds (rather than at the stage's
  // start): the image request is the call that finds the scanner gone.
  bool at_the_image_request = false;
};

const RemovalCase kRemovals[] = {
    {"TakingIn", usb::DocumentStage::kFeed, 0ms, false},
    {"CodeLine", usb::DocumentStage::kCodeLine, 0ms, false},
    {"Image", usb::DocumentStage::kImage, 0ms, false},
    {"Leaving", usb::DocumentStage::kEject, 0ms, false},
    {"TwiceInARow", usb::DocumentStage::kCodeLine, 0ms, true},
    {"ForAFifthOfASecond", usb::DocumentStage::kFeed, 200ms, false},
    {"AgainAsThePaperLeftIsEjected", usb::DocumentStage::kCodeLine, 0ms, false, true},
    {"AsItsImageIsAskedFor", usb::DocumentStage::kEject, 0ms, false, false, true},
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckRemovalTest : public ScanCheckFaultTest,
                             public ::testing::WithParamInterface<RemovalCase> {
 protected:
  void TearDown() override {
    ScanCheckFaultTest::TearDown();  // the window lets the pass-through go first
    if (cookie_ != 0) (void)com::CoRevokeClassObject(cookie_);
  }
  // The window's control object made through the pass-through of PulledAtTheImageRequest.
  void PullAtTheImageRequest() {
    ASSERT_EQ(com::CLSIDFromProgID(kj::checkscanner::kKvxControlProgId, &pass_.real), com::S_OK);
    pass_.hand = &hand_;
    hand_.pull = [this] { scanner_.bus().Unplug(scanner_.sim().identity().path); };
    constexpr char kPassThrough[] = "{6F1D3A52-0C8B-4E27-9A41-53B7E2D90C18}";
    ASSERT_EQ(win::DefaultRegistryStore().SetString(
                  win::Hive::kClassesRoot,
                  std::string(kj::checkscanner::kKvxControlProgId) + "\\CLSID", "", kPassThrough),
              0);
    factory_ = com::ComObject<com::FunctionClassFactory>::Create(&MakePassThrough, &pass_);
    ASSERT_EQ(com::CoRegisterClassObject(com::MakeGuid(kPassThrough), factory_.get(), &cookie_),
              com::S_OK);
  }

  PulledAtTheImageRequest::Hand hand_;
  PassThrough pass_{};
  com::ComPtr<com::ComObject<com::FunctionClassFactory>> factory_;
  std::uint32_t cookie_ = 0;
};

TEST_P(ScanCheckRemovalTest, ARemovalAtAnyStageVoidsTheCheckAndTheNextCheckPays) {
  const RemovalCase& c = GetParam();
  if (c.at_the_image_request) {
    ASSERT_NO_FATAL_FAILURE(PullAtTheImageRequest());
  }
  ScanCheck& f = OpenForTheNewerScanner();
  usb::SimDocument leaving = Timeline();
  if (!c.at_the_image_request) leaving.removed_at_phase = PhaseOf(leaving, c.stage);
  host_.ClearShown();
  f.RunScanCheck.Click();
  ASSERT_TRUE(f.Scanning()) << AllShown();
  scanner_.sim().QueueDocument(std::move(leaving));
  ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); })) << "the scanner stayed";
  if (c.away > 0ms) std::this_thread::sleep_for(c.away);  // how long the scanner is away
  scanner_.bus().Plug(scanner_.shared());
  if (c.twice) {
    scanner_.bus().Unplug(scanner_.sim().identity().path);
    scanner_.bus().Plug(scanner_.shared());
  }
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected), 0);
  EXPECT_EQ(scanner_.sim().document_in_track(), c.stage != usb::DocumentStage::kEject);
  if (c.at_the_image_request) {
    // The image request itself found the scanner gone (not a later report of the removal).
    ASSERT_TRUE(hand_.answer.has_value()) << "the window never asked for the image";
    EXPECT_NE(*hand_.answer, 0) << "the image was had with the scanner gone";
  }
  if (c.again_at_the_eject) {
    usb::Faults pulled;
    pulled.remove_on_command = kMoveDocument;
    scanner_.sim().set_faults(pulled);
    const std::size_t away_before = scanner_.sim().away_commands().size();
    host_.ClearShown();
    f.RunScanCheck.Click();
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
    ASSERT_TRUE(scanner_.sim().removed());
    ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected), 0);
    // While the scanner was away the scan waited for the eject's own answer only (the driver
    // tries a command again before it gives up), not for a further command's. (The agent's
    // own polls go on until the driver lets it go.)
    const std::vector<std::uint8_t> away = scanner_.sim().away_commands();
    for (std::size_t i = away_before; i < away.size(); ++i) {
      if (away[i] == usb::kLocalCommand) continue;
      EXPECT_EQ(away[i], kMoveDocument) << "command " << i - away_before << " while away";
    }
    EXPECT_TRUE(scanner_.sim().document_in_track());
    scanner_.bus().Plug(scanner_.shared());
  }
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
  EXPECT_FALSE(scanner_.sim().document_in_track());
}

INSTANTIATE_TEST_SUITE_P(Removals, ScanCheckRemovalTest, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
