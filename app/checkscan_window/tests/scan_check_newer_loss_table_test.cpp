// The scanner lost at each step of a scan, through every floor (scan_check_newer_fault_fixture.h):
// pulled off the bus, or staying on it and falling silent (for every command, or for one
// command), answering late, or busy on every command. At the window's Scan click and for an
// application that keeps the control object open, at the connection (before the agent finds the
// scanner, or at the driver's first ping once it has), ClearInput, ClearOutput,
// BeginInsertion's preparation, a fault flag's detail read, the image request, the eject of paper
// left in the track and the close of a good check. The click (or the call) ends within the
// scanner's own time-outs of the loss: the command that found it lost, and one more, each given
// its tries within the read time-out of the device's key, with five seconds for a loaded machine.
// The person is told what happened (a scanner on the bus that does not answer as not
// answering, also at the connection; one off the bus as not connected), nothing more is sent to
// a lost scanner, nothing faulted is charged, and once the scanner is back the next check pays,
// once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "OposCommon/OposConstants.h"
#include "Recorder.h"
#include "app/checkscanner/kvx_scanner.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/win/registry.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;
using Clock = std::chrono::steady_clock;

// Scanner commands the losses meet.
constexpr std::uint8_t kClearCondition = 0x15, kErrorDetails = 0x48, kPing = 0x7F;

// How the scanner is lost.
enum class Loss {
  kPulled,            // off the bus
  kSilent,            // on the bus, answering nothing
  kNoConditionClear,  // on the bus, never answering a condition clear
  kLate,              // every reply 1.8 s late: beyond the agent's wait for a reply on USB
  kBusy,              // busy 1.8 s on every command: its reply late, the next frame held off
};
const char* LossName(Loss l) {
  switch (l) {
    case Loss::kPulled: return "Pulled";
    case Loss::kSilent: return "Silent";
    case Loss::kNoConditionClear: return "NoConditionClear";
    case Loss::kLate: return "Late";
    case Loss::kBusy: return "Busy";
  }
  return "";
}

// The person's hand (or the scanner's own failing): strikes once, when the test's trigger says
// so, from whatever thread meets the trigger, and keeps when it struck and what the scanner had
// been sent by then. Restore brings the scanner back as it was.
class Hand {
  static bool AgentsOwn(std::uint8_t command) {
    return command == usb::kLocalCommand || command == usb::kMemoryReadCommand;
  }

 public:
  Hand(KVXCO::testing::SimulatedUsbCheckScanner& scanner, Loss loss,
       std::function<std::size_t()> trace_mark)
      : scanner_(scanner), loss_(loss), trace_mark_(std::move(trace_mark)) {}
  ~Hand() { scanner_.sim().set_frame_watcher({}); }

  void Strike() {
    std::lock_guard<std::mutex> lock(mu_);
    if (struck_) return;
    struck_ = Clock::now();
    trace_at_ = trace_mark_();
    heard_ = scanner_.sim().received().size();
    away_ = scanner_.sim().away_commands().size();
    usb::Faults f;
    switch (loss_) {
      case Loss::kPulled:
        scanner_.bus().Unplug(scanner_.sim().identity().path);
        return;
      case Loss::kBusy: {
        usb::Timing busy = timing_;
        busy.command_busy = std::chrono::milliseconds(1800);
        scanner_.sim().set_timing(busy);
        return;
      }
      case Loss::kSilent: f.silent = true; break;
      case Loss::kNoConditionClear: f.unanswered_command = kClearCondition; break;
      case Loss::kLate: f.every_reply_late = std::chrono::milliseconds(1800); break;
    }
    scanner_.sim().set_faults(f);
  }
  // Strikes as the nth frame of `command` reaches the scanner (the scanner calls a copy of the
  // watcher: the count is shared).
  void StrikeAtCommand(std::uint8_t command, int nth = 1) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    scanner_.sim().set_frame_watcher([this, command, nth, seen](std::uint8_t c) {
      if (c == command && ++*seen == nth) Strike();
    });
  }
  void Restore() {
    scanner_.sim().set_frame_watcher({});
    scanner_.sim().set_faults({});
    scanner_.sim().set_timing(timing_);
    // A scanner that kept answering late (or busy) is turned off and on: its late replies,
    // still in its FIFO, would otherwise answer the agent's next detection.
    if (loss_ == Loss::kLate || loss_ == Loss::kBusy) {
      scanner_.bus().Unplug(scanner_.sim().identity().path);
    }
    if (scanner_.sim().removed()) scanner_.bus().Plug(scanner_.shared());
  }
  std::optional<Clock::time_point> struck() {
    std::lock_guard<std::mutex> lock(mu_);
    return struck_;
  }
  // The trace line the strike came at.
  std::size_t trace_at() {
    std::lock_guard<std::mutex> lock(mu_);
    return trace_at_;
  }
  // The scanner commands sent to the lost scanner after the strike: frames written to it while
  // it was away, or that it took while silent. The agent's own commands are left out (its
  // local commands and its device-memory reads: its status thread polls until the driver lets
  // it go).
  std::vector<std::uint8_t> SentSince() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::uint8_t> out;
    if (!struck_) return out;
    if (loss_ == Loss::kPulled) {
      const std::vector<std::uint8_t> away = scanner_.sim().away_commands();
      for (std::size_t i = away_; i < away.size(); ++i) {
        if (!AgentsOwn(away[i])) out.push_back(away[i]);
      }
    } else {
      const auto frames = scanner_.sim().received();
      for (std::size_t i = heard_; i < frames.size(); ++i) {
        if (frames[i].size() > 1 && !AgentsOwn(frames[i][1])) out.push_back(frames[i][1]);
      }
    }
    // A scanner that leaves one command unanswered is lost at that command: what it answered
    // before is no loss.
    if (loss_ == Loss::kNoConditionClear) {
      const auto first = std::find(out.begin(), out.end(), kClearCondition);
      out.erase(out.begin(), first);
    }
    return out;
  }

 private:
  KVXCO::testing::SimulatedUsbCheckScanner& scanner_;
  const Loss loss_;
  const usb::Timing timing_ = scanner_.sim().timing();  // the scanner's own pace, restored
  const std::function<std::size_t()> trace_mark_;
  std::mutex mu_;
  std::optional<Clock::time_point> struck_;
  std::size_t heard_ = 0, away_ = 0, trace_at_ = 0;
};

// The window's control object passed through whole, except that the n-th call of one member
// (counted over every object made) strikes the hand before the call goes on to the real control
// object and the stack under it.
class StrikeAtMember : public com::IDispatch, public com::IConnectionPointContainer {
 public:
  // Shared by every object made: an object the stack still holds after its test has ended
  // finds the trigger disarmed.
  struct Trigger {
    std::mutex mu;
    std::u16string member;
    int nth = 1;
    Hand* hand = nullptr;
    int seen = 0;
  };
  StrikeAtMember(com::ComPtr<com::IDispatch> inner, std::shared_ptr<Trigger> trigger)
      : inner_(std::move(inner)), trigger_(std::move(trigger)) {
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
    std::lock_guard<std::mutex> lock(trigger_->mu);
    if (com::SUCCEEDED(hr) && !names.empty() && names[0] == trigger_->member) member_ = ids[0];
    return hr;
  }
  com::HRESULT Invoke(com::DISPID id, const com::Guid& riid, std::uint32_t lcid,
                      std::uint16_t flags, com::DispParams* params, com::Variant* result,
                      com::ExcepInfo* excep, std::uint32_t* arg_err) override {
    // A property's reads do not count (DeviceEnabled is read before it is set).
    if (member_ && id == *member_ && flags != com::DISPATCH_PROPERTYGET) {
      std::lock_guard<std::mutex> lock(trigger_->mu);
      if (trigger_->hand != nullptr && ++trigger_->seen == trigger_->nth) trigger_->hand->Strike();
    }
    return inner_->Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
  }

 private:
  com::ComPtr<com::IDispatch> inner_;
  com::ComPtr<com::IConnectionPointContainer> points_;
  std::shared_ptr<Trigger> trigger_;
  std::optional<com::DISPID> member_;
};

struct PassThrough {
  com::Guid real;
  std::shared_ptr<StrikeAtMember::Trigger> trigger;
};

com::ComPtr<com::IUnknown> MakePassThrough(void* context) {
  auto* p = static_cast<PassThrough*>(context);
  com::ComPtr<com::IDispatch> inner;
  if (com::CoCreateInstance(p->real, nullptr, com::CLSCTX_ALL, com::IID_IDispatch,
                            inner.put_void()) != com::S_OK) {
    return {};
  }
  auto object = com::ComObject<StrikeAtMember>::Create(std::move(inner), p->trigger);
  return com::ComPtr<com::IUnknown>(static_cast<com::IDispatch*>(object.get()));
}

// The steps of a scan a loss meets.
enum class Step {
  kConnection,      // the connection, as the window enables the device
  kAgentOpen,       // the agent's opening of the scanner it found (its second local command)
  kConnectionPing,  // the connection's first ping, once the agent has found the scanner
  kClearInput,      // the connection's ClearInput
  kClearOutput,     // the connection's ClearOutput
  kInsertion,       // BeginInsertion's preparation
  kDetail,          // the detail read of a fault flag raised as the image is made
  kImage,           // the window's image request
  kEject,           // the eject of paper a removal left in the track
  kCloseClearInput, // the close of a good check: its ClearInput
  kCloseClearOutput,
};
const char* StepName(Step s) {
  switch (s) {
    case Step::kConnection: return "Connection";
    case Step::kAgentOpen: return "AgentOpen";
    case Step::kConnectionPing: return "ConnectionPing";
    case Step::kClearInput: return "ClearInput";
    case Step::kClearOutput: return "ClearOutput";
    case Step::kInsertion: return "BeginInsertion";
    case Step::kDetail: return "DetailRead";
    case Step::kImage: return "ImageRequest";
    case Step::kEject: return "Eject";
    case Step::kCloseClearInput: return "CloseClearInput";
    case Step::kCloseClearOutput: return "CloseClearOutput";
  }
  return "";
}

class LossTableTest : public ScanCheckFaultTest {
 protected:
  void TearDown() override {
    Disarm();
    ScanCheckFaultTest::TearDown();  // the window lets the pass-through go first
    if (cookie_ != 0) (void)com::CoRevokeClassObject(cookie_);
  }

  // The window's control object made through StrikeAtMember.
  void StrikeAt(const char16_t* member, int nth, Hand* hand) {
    {
      std::lock_guard<std::mutex> lock(trigger_->mu);
      trigger_->member = member;
      trigger_->nth = nth;
      trigger_->hand = hand;
    }
    ASSERT_EQ(com::CLSIDFromProgID(kj::checkscanner::kKvxControlProgId, &pass_.real), com::S_OK);
    pass_.trigger = trigger_;
    constexpr char kPassThrough[] = "{2B7C91E4-5D08-4A63-8F1E-7A0C3D5B9E21}";
    ASSERT_EQ(win::DefaultRegistryStore().SetString(
                  win::Hive::kClassesRoot,
                  std::string(kj::checkscanner::kKvxControlProgId) + "\\CLSID", "", kPassThrough),
              0);
    factory_ = com::ComObject<com::FunctionClassFactory>::Create(&MakePassThrough, &pass_);
    ASSERT_EQ(com::CoRegisterClassObject(com::MakeGuid(kPassThrough), factory_.get(), &cookie_),
              com::S_OK);
  }

 public:
  // The test's hand goes before the fixture: no later call strikes it.
  void Disarm() {
    std::lock_guard<std::mutex> lock(trigger_->mu);
    trigger_->hand = nullptr;
  }

 protected:
  // Only the tries of the one command that found the scanner lost went to it.
  void ExpectOneCommandsTries(Hand& hand) {
    const std::vector<std::uint8_t> sent = hand.SentSince();
    EXPECT_LE(sent.size(), Retries())
        << "sent after the loss: " << ::testing::PrintToString(sent);
    for (std::uint8_t c : sent) EXPECT_EQ(c, sent.front()) << ::testing::PrintToString(sent);
  }

  std::shared_ptr<StrikeAtMember::Trigger> trigger_ = std::make_shared<StrikeAtMember::Trigger>();
  PassThrough pass_{};
  com::ComPtr<com::ComObject<com::FunctionClassFactory>> factory_;
  std::uint32_t cookie_ = 0;
};

// --- The window's Scan click ---

struct ClickCase {
  Step step;
  Loss loss;
  ScannerFault told;
};
std::string ClickName(const ClickCase& c) {
  return std::string(LossName(c.loss)) + "At" + StepName(c.step);
}
void PrintTo(const ClickCase& c, std::ostream* os) { *os << ClickName(c); }

class ScanCheckLossTableTest : public LossTableTest,
                               public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ScanCheckLossTableTest, TheClickEndsWithinTheScannersTimeOutsAndTheNextCheckPays) {
  const ClickCase& c = GetParam();
  Hand hand(scanner_, c.loss, [this] { return TraceMark(); });
  struct DisarmAtEnd {
    LossTableTest* t;
    ~DisarmAtEnd() { t->Disarm(); }
  } disarm{this};
  switch (c.step) {
    case Step::kConnection: StrikeAt(u"DeviceEnabled", 1, &hand); break;
    case Step::kClearInput: StrikeAt(u"ClearInput", 1, &hand); break;
    case Step::kClearOutput: StrikeAt(u"ClearOutput", 1, &hand); break;
    case Step::kInsertion: StrikeAt(u"BeginInsertion", 1, &hand); break;
    case Step::kImage: StrikeAt(u"GetImage", 1, &hand); break;
    // The window's second ClearInput and ClearOutput of a click close it.
    case Step::kCloseClearInput: StrikeAt(u"ClearInput", 2, &hand); break;
    case Step::kCloseClearOutput: StrikeAt(u"ClearOutput", 2, &hand); break;
    default: break;
  }
  ASSERT_FALSE(HasFatalFailure());
  ScanCheck& f = OpenForTheNewerScanner();
  if (c.step == Step::kConnectionPing) hand.StrikeAtCommand(kPing);
  // The agent's identification is its first local command, the opening's its second.
  if (c.step == Step::kAgentOpen) hand.StrikeAtCommand(usb::kLocalCommand, 2);
  int paid = 0;
  if (c.step == Step::kEject) {
    // Paper left in the track by a removal at its code line: the next click ejects it first.
    usb::SimDocument leaving = Timeline();
    leaving.removed_at_phase = PhaseOf(leaving, usb::DocumentStage::kCodeLine);
    host_.ClearShown();
    f.RunScanCheck.Click();
    scanner_.sim().QueueDocument(std::move(leaving));
    ASSERT_TRUE(PumpUntil([&] { return scanner_.sim().removed(); })) << "the scanner stayed";
    scanner_.bus().Plug(scanner_.shared());
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
    ASSERT_TRUE(scanner_.sim().document_in_track());
    host_.ClearShown();
    hand.StrikeAtCommand(kMoveDocument);
  }

  // A check goes in when the loss is met on its way (the detail read, the image, the close);
  // before it, nothing is fed: a lost scanner takes no check.
  const bool fed = c.step == Step::kDetail || c.step == Step::kImage ||
                   c.step == Step::kCloseClearInput || c.step == Step::kCloseClearOutput;
  usb::SimDocument check = Timeline();
  if (c.step == Step::kDetail) {
    const std::size_t image = PhaseOf(check, usb::DocumentStage::kImage);
    check.faults.push_back({image, 0x400, 58, 15});
    hand.StrikeAtCommand(kErrorDetails);
  }
  host_.ClearShown();
  f.RunScanCheck.Click();
  if (fed && f.Scanning()) scanner_.sim().QueueDocument(std::move(check));
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  const Clock::time_point ended = Clock::now();
  const std::size_t trace_at_end = TraceMark();
  ASSERT_TRUE(hand.struck()) << "the loss was never met";
  // The click ends within the scanner's own time-outs of the loss: the driver's reply waits that
  // ran out from the loss to the click's end (its time-outs spent), and the commands that
  // reached the lost scanner. The time it took is shown, never bounded: a loaded machine takes
  // many times as long over the same work.
  const TimeOuts spent = TimeOutsSpent(hand.trace_at(), trace_at_end);
  std::printf("the click ended %.1f s after the loss: %zu reply waits and %zu arrival waits run "
              "out\n",
              std::chrono::duration<double>(ended - *hand.struck()).count(), spent.reply_waits,
              spent.arrival_waits);
  ExpectWithinTheScannersTimeOuts(spent, "the click");
  ExpectOneCommandsTries(hand);
  const bool check_had = c.step == Step::kCloseClearInput || c.step == Step::kCloseClearOutput;
  if (check_had) {
    // The check left the track whole and the window has it: it is the payment's.
    ASSERT_NO_FATAL_FAILURE(ExpectTheCheckPays(f, &paid));
  } else {
    ExpectTheCheckVoided(f, FaultAdvice(c.told), 0);
  }

  hand.Restore();
  ExpectTheNextCheckPays(f, &paid);
  EXPECT_EQ(CheckSales(), paid);
  EXPECT_FALSE(scanner_.sim().document_in_track());
}

const ClickCase kClicks[] = {
    {Step::kConnection, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kClearInput, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kClearOutput, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kInsertion, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kDetail, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kImage, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kEject, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kCloseClearInput, Loss::kPulled, ScannerFault::kNotConnected},
    {Step::kCloseClearOutput, Loss::kPulled, ScannerFault::kNotConnected},
    // Silent, late or busy from the enable's connection on, the scanner never answers the
    // agent's identification: the agent tells the driver it is on the bus and silent, and it is
    // told as not answering, not as absent.
    {Step::kConnection, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kClearInput, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kInsertion, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kDetail, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kImage, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kEject, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kCloseClearOutput, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kClearInput, Loss::kNoConditionClear, ScannerFault::kNotAnswering},
    {Step::kClearInput, Loss::kLate, ScannerFault::kNotAnswering},
    {Step::kConnection, Loss::kLate, ScannerFault::kNotAnswering},
    {Step::kConnection, Loss::kBusy, ScannerFault::kNotAnswering},
    // Found by the agent, then silent or busy as the agent opens it, or as the driver's
    // connection first asks it.
    {Step::kAgentOpen, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kAgentOpen, Loss::kBusy, ScannerFault::kNotAnswering},
    {Step::kConnectionPing, Loss::kSilent, ScannerFault::kNotAnswering},
    {Step::kConnectionPing, Loss::kBusy, ScannerFault::kNotAnswering},
    {Step::kConnectionPing, Loss::kPulled, ScannerFault::kNotConnected},
};

INSTANTIATE_TEST_SUITE_P(Steps, ScanCheckLossTableTest, ::testing::ValuesIn(kClicks),
                         [](const auto& info) { return ClickName(info.param); });

// A scanner that answers every command late, but within the agent's wait for its reply on USB,
// is no loss: the click reads the check, nothing is told, and it pays.
TEST_F(LossTableTest, AScannerAnsweringLateWithinTheAgentsWaitIsServed) {
  ScanCheck& f = OpenForTheNewerScanner();
  usb::Faults late;
  late.every_reply_late = std::chrono::milliseconds(150);
  scanner_.sim().set_faults(late);
  int paid = 0;
  ASSERT_NO_FATAL_FAILURE(ScanDocument(f, Timeline()));
  ASSERT_NO_FATAL_FAILURE(ExpectTheCheckPays(f, &paid));
  EXPECT_EQ(CheckSales(), 1);
  scanner_.sim().set_faults({});
}

// --- An application that keeps the control object open ---

// The application asks ClearInput, ClearOutput or BeginInsertion (with a time-out of its own) as
// the scanner is lost: the call ends within the scanner's time-outs of the loss (the insertion
// fails), nothing more is sent to the lost scanner, and once it is back and the service object
// looks back at it, the next insertion reads the next check, once.
struct CallCase {
  Step step;
  Loss loss;
};
std::string CallName(const CallCase& c) {
  return std::string(LossName(c.loss)) + "At" + StepName(c.step);
}
void PrintTo(const CallCase& c, std::ostream* os) { *os << CallName(c); }

class OpenControlLossTest : public LossTableTest,
                            public ::testing::WithParamInterface<CallCase> {};

TEST_P(OpenControlLossTest, TheCallEndsWithinTheScannersTimeOutsAndTheNextCheckIsRead) {
  const CallCase& c = GetParam();
  constexpr std::int32_t kInsertionMs = 5000;
  {
    OpenApplication a;
    ASSERT_NO_FATAL_FAILURE(OpenTheApplication(a));
    auto& app = *a.app;
    auto& events = *a.events;
    const auto status = [&] { return a.Status(); };
    const auto looks_back = [&] { return a.LooksBack(); };
    ASSERT_TRUE(PumpUntil(looks_back));

    Hand hand(scanner_, c.loss, [this] { return TraceMark(); });
    hand.Strike();
    const Clock::time_point asked = Clock::now();
    std::int32_t answer = 0;
    switch (c.step) {
      case Step::kClearInput: answer = app.Rc("ClearInput"); break;
      case Step::kClearOutput: answer = app.Rc("ClearOutput"); break;
      default: answer = app.Rc("BeginInsertion", {Variant::I4(kInsertionMs)}); break;
    }
    const Clock::duration took = Clock::now() - asked;
    const TimeOuts spent = TimeOutsSpent(hand.trace_at(), TraceMark());
    std::printf("the call ended %.1f s after the loss, answering %d: %zu reply waits and %zu "
                "arrival waits run out\n",
                std::chrono::duration<double>(took).count(), answer, spent.reply_waits,
                spent.arrival_waits);
    ExpectWithinTheScannersTimeOuts(spent, "the call");
    if (c.step == Step::kInsertion) {
      EXPECT_NE(answer, opos::OPOS_SUCCESS);
    }
    // The service object takes the loss in (the status word forgotten).
    ASSERT_TRUE(PumpUntil([&] { return status() == 0; }));
    ExpectOneCommandsTries(hand);

    hand.Restore();
    ASSERT_TRUE(PumpUntil(looks_back)) << "the service object never looked back";
    const std::size_t before = events.DataEvents().size();
    ASSERT_EQ(app.Rc("BeginInsertion", {Variant::I4(30000)}), opos::OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    scanner_.sim().QueueDocument(Timeline());
    const auto read = [&](int data) {
      const std::string wanted = "1(I4:" + std::to_string(data) + ")";
      const std::vector<std::string> seen = events.DataEvents();
      return static_cast<std::size_t>(std::count(seen.begin() + static_cast<std::ptrdiff_t>(before),
                                                 seen.end(), wanted));
    };
    ASSERT_TRUE(PumpUntil([&] { return read(10) > 0; }))
        << ::testing::PrintToString(events.DataEvents());
    EXPECT_EQ(read(0), 1u) << "the check was read " << read(0) << " times";
    EXPECT_EQ(app.Get("RawData").bstr().ToUtf8(), kPrinted);
    EXPECT_EQ(app.Rc("EndInsertion"), opos::OPOS_SUCCESS);
    EXPECT_TRUE(a.kvx->CloseScanner().ok());
  }
}

const CallCase kCalls[] = {
    {Step::kClearInput, Loss::kPulled},  {Step::kClearOutput, Loss::kPulled},
    {Step::kInsertion, Loss::kPulled},   {Step::kClearInput, Loss::kSilent},
    {Step::kClearOutput, Loss::kSilent}, {Step::kInsertion, Loss::kSilent},
};

INSTANTIATE_TEST_SUITE_P(Calls, OpenControlLossTest, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return CallName(info.param); });

}  // namespace
