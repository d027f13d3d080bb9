// The scanner module, its model classes and the status thread against the simulated scanner:
// one check per model class through its state table, with the streams' results compared with
// the check itself; the self-check's step codes, gain tables, counters, calibration captures,
// shading references, model set-up and the component exercises.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KVXSorl_AgentDll/ScannerModels.h"
#include "KVXSorl_AgentDll/StatusThread.h"
#include "platform/win/clock.h"
#include "platform/win/testing/wait_for.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

using namespace kvxsorl;
namespace su = sim::usbscanner;

using platform::win::testing::WaitFor;

bool Has(const std::vector<std::vector<std::uint8_t>>& commands,
         const std::vector<std::uint8_t>& wanted) {
  for (const auto& c : commands) {
    if (c == wanted) return true;
  }
  return false;
}

std::uint32_t Counter(const su::SimScanner& s, std::uint32_t base) {
  const auto b = s.Memory(base, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// An open module on a simulated scanner of one model, and its status thread once started. Made
// on the heap: ThreadSanitizer cannot tell apart mutexes that reuse a stack address.
class ModuleFixture {
 public:
  explicit ModuleFixture(int model, const std::function<void(su::SimScanner&)>& before = {}) {
    su::Identity id;
    id.model = static_cast<std::uint8_t>(model);
    scanner = std::make_shared<su::SimScanner>(id);
    su::InstallOptics(*scanner, model);
    if (before) before(*scanner);
    bus.Plug(scanner);
    EXPECT_EQ(link.Open("usb:sim-1", kOpenWithData), 0);
    module = MakeScannerModule(model);
    open_result = module->OpenStreams(&link, model);
  }
  ~ModuleFixture() {
    if (thread) thread->Stop();
    module.reset();
  }
  void StartStatusThread() {
    status.SetNibble(4, module->module_state());
    thread = std::make_unique<StatusThread>(module.get(), &status, &flags);
    thread->Start();
    thread->PollStart();
  }
  // Copies a ready stream out through the export's path.
  std::vector<std::uint8_t> Take(int stream) {
    std::uint8_t st = 0;
    const int n = module->StreamStatus(stream, &st);
    if (st != kStreamReady) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    EXPECT_EQ(module->StreamData(stream, out.data(), out.size()), n);
    return out;
  }
  std::uint8_t StatusOf(int stream) {
    std::uint8_t st = 0;
    module->StreamStatus(stream, &st);
    return st;
  }

  su::SimUsbBus bus;
  std::shared_ptr<su::SimScanner> scanner;
  UsbLink link{&bus};
  std::unique_ptr<ScannerModule> module;
  int open_result = -1;
  StatusWord status;
  std::atomic<std::uint32_t> flags{0xFFFFFE7Fu};
  std::unique_ptr<StatusThread> thread;
};

// Each byte of `got` within one grey level of `want` (the shading's rounding).
::testing::AssertionResult SameSide(const std::vector<std::uint8_t>& got,
                                    const std::vector<std::uint8_t>& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes, expected " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::abs(got[i] - want[i]) > 1) {
      return ::testing::AssertionFailure()
             << "byte " << i << ": " << int(got[i]) << ", expected " << int(want[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Status reads (at the status thread's 100 ms) a returning check of model 4 stays at the imager
// in the tests of the state table.
constexpr int kLoadedReturnStay = 50;

TEST(ModelDocument, EachModelClassWalksItsStateTable) {
  // Model, lines of the check, option byte, and what the document must deliver.
  struct Case {
    int model;
    int lines;
    std::uint8_t option;
    bool back;
    bool transport;
    bool third;
    std::vector<std::uint8_t> stage_commands;  // sub-command 18 values, in order
  } cases[] = {
      {1, 30, 0x09, true, true, false, {15, 14}},  // grey, mirrored lines, both sides
      {3, 20, 0x09, true, true, false, {15, 14}},  // colour at 300 dpi
      {7, 20, 0x0E, false, true, false, {15}},     // never scans the back
      {2, 20, 0x08, false, true, false, {15}},     // one side: ends after state 3
      {5, 30, 0x09, true, false, false, {15}},     // both sides at once, back reversed
      {6, 20, 0x09, true, false, false, {15}},
      {4, 12, 0x19, true, false, true, {13, 15}},  // code-line pass with the third stream
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model));
    auto f_owner = std::make_unique<ModuleFixture>(c.model);
    auto& f = *f_owner;
    ASSERT_EQ(f.open_result, 0);
    const auto g = su::GeometryOf(c.model);
    auto doc = su::MakeCheck(g, c.lines, 40u + static_cast<unsigned>(c.model));
    doc.option = c.option;
    // The walk, not the agent's pace: the returning check of model 4 stays at the imager long
    // enough for the third stream's post-processing on a loaded machine. In this build at load
    // 70 that work ended 2.4 s after its stop, the scanner's own stay (two status reads after
    // the stop and four more) had ended long before, and the document waited in state 4.
    doc.return_stay_reads = kLoadedReturnStay;
    f.scanner->QueueDocument(su::TimelineFor(g, doc));
    f.StartStatusThread();
    ASSERT_TRUE(WaitFor([&] { return (f.status.Get() & 0xF) == 2; })) << f.status.Get();
    const std::vector<int> wanted = c.third  ? std::vector<int>{kFront, kBack, kMicr, kThird}
                                    : c.back ? std::vector<int>{kFront, kBack, kMicr}
                                             : std::vector<int>{kFront, kMicr};
    ASSERT_TRUE(WaitFor([&] {
      for (int n : wanted) {
        if (f.StatusOf(n) != kStreamReady) return false;
      }
      return !c.transport || f.StatusOf(kTransport) == kStreamReady;
    })) << "front "
        << int(f.StatusOf(kFront)) << " back " << int(f.StatusOf(kBack)) << " state "
        << f.module->document_state() << " armed micr " << f.module->stream(kMicr)->Armed()
        << " third " << (f.module->stream(kThird) && f.module->stream(kThird)->Armed()) << " phase "
        << f.scanner->phase() << " reads " << f.module->status_reads();
    ASSERT_TRUE(WaitFor([&] { return f.module->module_state() == kModuleIdle; }));

    EXPECT_TRUE(SameSide(f.Take(kFront), doc.front));
    if (c.back) {
      EXPECT_TRUE(SameSide(f.Take(kBack), doc.back));
    } else {
      EXPECT_EQ(f.StatusOf(kBack), kStreamNoData);
    }
    EXPECT_EQ(f.Take(kMicr), doc.micr);
    if (c.transport) {
      const auto pairs = f.Take(kTransport);
      ASSERT_EQ(pairs.size(), doc.transport.size() * 4);
      for (std::size_t k = 0; k < doc.transport.size(); ++k) {
        const auto a = static_cast<std::int16_t>(pairs[4 * k] | pairs[4 * k + 1] << 8);
        const int b = pairs[4 * k + 2] | pairs[4 * k + 3] << 8;
        EXPECT_EQ(a, doc.transport[k].first) << k;
        EXPECT_EQ(b, doc.transport[k].second) << k;
      }
    }
    if (c.third) {
      // The third stream keeps every fifth byte of the shaded front.
      const auto third = f.Take(kThird);
      ASSERT_EQ(third.size(), doc.front.size() / 5);
      std::vector<std::uint8_t> every_fifth;
      for (std::size_t i = 0; i < doc.front.size() && every_fifth.size() < third.size(); i += 5) {
        every_fifth.push_back(doc.front[i]);
      }
      EXPECT_TRUE(SameSide(third, every_fifth));
    }
    std::vector<int> stages;
    for (const auto& cmd : f.scanner->local_commands()) {
      if (cmd.size() == 2 && cmd[0] == 18) stages.push_back(cmd[1]);
    }
    EXPECT_EQ(stages, std::vector<int>(c.stage_commands.begin(), c.stage_commands.end()));
    EXPECT_EQ(f.module->document_state(), 1);
    EXPECT_NE(f.flags.load() & 0x2000000u, 0u);
    // One document counted, in the module and in the device's three copies.
    EXPECT_EQ(f.module->document_counter(), 1001);
    EXPECT_EQ(Counter(*f.scanner, kDocumentCounter), 1001u);
    EXPECT_EQ(Counter(*f.scanner, kDocumentCounter + 4), ~1001u);
    if (c.model == 5 || c.model == 6) {
      EXPECT_EQ(f.module->lost_lines(kFront), 0);
    }
  }
}

TEST(ModelDocument, ChecksFollowOneAnother) {
  for (int model : {5, 2}) {
    auto f_owner = std::make_unique<ModuleFixture>(model);
    auto& f = *f_owner;
    ASSERT_EQ(f.open_result, 0);
    const auto g = su::GeometryOf(model);
    auto doc = su::MakeCheck(g, 20, 8);
    doc.option = model == 2 ? 0x08 : 0x09;
    const std::vector<int> streams = model == 2 ? std::vector<int>{kFront, kMicr, kTransport}
                                                : std::vector<int>{kFront, kBack, kMicr};
    f.StartStatusThread();
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("model " + std::to_string(model) + " check " + std::to_string(k));
      f.scanner->QueueDocument(su::TimelineFor(g, doc));
      ASSERT_TRUE(WaitFor([&] {
        for (int n : streams) {
          if (f.StatusOf(n) != kStreamReady) return false;
        }
        // As the driver does: the next check is fed once this one has ended.
        return f.module->module_state() == kModuleIdle;
      })) << "state "
          << f.module->document_state() << " module " << f.module->module_state();
      EXPECT_TRUE(SameSide(f.Take(kFront), doc.front));
      for (int n : streams) f.Take(n);
    }
    EXPECT_EQ(f.module->document_counter(), 1003);
  }
}

TEST(ModelDocument, OverflowEndsTheDocumentAndHandsOutNothing) {
  auto f_owner = std::make_unique<ModuleFixture>(2);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  const auto g = su::GeometryOf(2);
  auto doc = su::MakeCheck(g, 20, 3);
  doc.option = 0x08;
  doc.extra_front_lines = 17 * 200;  // beyond the 17 inches the stream holds
  f.scanner->QueueDocument(su::TimelineFor(g, doc));
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return f.module->module_state() == kModuleDocument; }));
  ASSERT_TRUE(WaitFor(
      [&] { return f.module->module_state() == kModuleIdle && f.module->document_state() == 1; }));
  EXPECT_EQ(f.StatusOf(kFront), kStreamNoData);  // emptied by the cleanup
  std::uint8_t buffer[16];
  EXPECT_EQ(f.module->StreamData(kFront, buffer, sizeof buffer), 0);
  EXPECT_EQ(f.flags.load() & 0x2000040u, 0x2000040u);
  for (int n : {kFront, kMicr, kTransport}) EXPECT_FALSE(f.module->stream(n)->Armed()) << n;
}

TEST(ModelDocument, ModelOneWithoutItsReferenceWordScalesByTheGainAlone) {
  auto f_owner = std::make_unique<ModuleFixture>(1, [](su::SimScanner& s) {
    s.SetMemory(0x4230, {2, 0});
  });
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  const auto g = su::GeometryOf(1);
  auto doc = su::MakeCheck(g, 20, 5);
  f.scanner->QueueDocument(su::TimelineFor(g, doc));
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return f.module->document_state() == 6; }));
  EXPECT_NE(f.module->image_options(kFront) & kOptGainScale128, 0u);
  EXPECT_NE(f.module->image_options(kBack) & kOptGainScale128, 0u);
  // No calibration pulse was sent: no write of register 20 with bit 0.
  for (const auto& cmd : f.scanner->local_commands()) {
    EXPECT_FALSE(cmd.size() == 3 && cmd[0] == 4 && cmd[1] == 20 && (cmd[2] & 1));
  }
}

TEST(ModelDocument, PellDocumentRunningBackwardsReversesTheFront) {
  auto f_owner = std::make_unique<ModuleFixture>(5);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  su::SimDocument d;
  d.option = 0x21;
  su::Phase start;
  start.s = 1u << 31 | 1u << 30;
  start.until_sub18 = 15;
  su::Phase feed;
  feed.s = 1u << 28;
  d.phases = {start, feed};
  f.scanner->QueueDocument(d);
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return f.module->document_state() == 5; }));
  EXPECT_NE(f.module->image(kFront)->options() & kOptReverseLines, 0u);
  EXPECT_EQ(f.module->image(kBack)->options() & kOptReverseLines, 0u);
  EXPECT_TRUE(f.module->stream(kFront)->Armed());
  EXPECT_FALSE(f.module->stream(kMicr)->Armed());
  EXPECT_EQ(f.module->second_counter(), 501u);
  EXPECT_EQ(Counter(*f.scanner, kSecondCounter), 501u);
}

TEST(ModelDocument, AbortBitsSendTheirAcknowledgementAndCleanUp) {
  auto f_owner = std::make_unique<ModuleFixture>(6);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  const auto g = su::GeometryOf(6);
  su::SimDocument d = su::TimelineFor(g, su::MakeCheck(g, 10, 9));
  d.phases.resize(1);  // the scanner jams after the start
  su::Phase jam;
  jam.s = 1u << 27;
  d.phases.push_back(jam);
  f.scanner->QueueDocument(d);
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return Has(f.scanner->local_commands(), {19, 2}); }));
  ASSERT_TRUE(WaitFor(
      [&] { return f.module->module_state() == kModuleIdle && f.module->document_state() == 1; }));
  EXPECT_EQ(f.flags.load() & 0x2000040u, 0x2000040u);
}

TEST(SelfCheck, StepCodesAndResults) {
  // Where each expectation comes from: the check's steps 6 (MICR zero level: |sum| / 64 above 8
  // fails with 255, fewer than 64 bytes 237), 10 (memory), 11 (model word), 12 (counters) and
  // 23 (register 9 bit 6); the first failure names the step sent to the device.
  auto micr64 = [](int nines) {
    std::vector<std::uint8_t> v(64, 8);
    for (int i = 0; i < nines; ++i) v[static_cast<std::size_t>(i)] = 9;
    return v;
  };
  struct Case {
    const char* what;
    std::function<void(su::SimScanner&)> set_up;
    int step, result;
  } cases[] = {
      {"all pass", [](su::SimScanner&) {}, 0, 0},
      {"sum 520 passes",
       [&](su::SimScanner& s) {
         s.set_calibration(18, {2, micr64(8)});
       },
       0, 0},
      {"sum 576 fails",
       [&](su::SimScanner& s) {
         s.set_calibration(18, {2, micr64(64)});
       },
       6, 255},
      {"short capture",
       [](su::SimScanner& s) {
         s.set_calibration(18, {2, std::vector<std::uint8_t>(40, 0)});
       },
       6, 237},
      {"model word",
       [](su::SimScanner& s) {
         s.SetMemory(0x4000, {1, 0});
       },
       11, -1},
      {"counter copies disagree",
       [](su::SimScanner& s) {
         s.SetMemory(0x4008, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
       },
       12, -1},
      {"register 9", [](su::SimScanner& s) { s.SetRegister(9, 0x40); }, 23, -1},
  };
  for (const auto& c : cases) {
    auto f_owner = std::make_unique<ModuleFixture>(1, c.set_up);
    auto& f = *f_owner;
    ASSERT_EQ(f.open_result, 0) << c.what;
    const auto r = f.module->SelfCheck();
    EXPECT_EQ(r.step, c.step) << c.what;
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_TRUE(Has(f.scanner->local_commands(), {21, 0x10, static_cast<std::uint8_t>(c.step), 0}))
        << c.what;
    if (c.step == 12) {
      EXPECT_EQ(f.module->document_counter(), -1);
    }
    EXPECT_EQ(f.module->feed_counter(), 2000u) << c.what;
  }
}

TEST(Gains, TablesComeFromWhereEachModelKeepsThem) {
  // Model 5 at 200 dpi grey: 800 bytes at 0x4BC0 (front) and 0x67E0 (back); colour models keep
  // three planes that interleave into the line's pixel order.
  struct Case {
    int model;
    bool own_back;
  } cases[] = {{1, false}, {3, false}, {4, true}, {5, true}, {6, true}};
  for (const auto& c : cases) {
    auto f_owner = std::make_unique<ModuleFixture>(c.model);
    auto& f = *f_owner;
    ASSERT_EQ(f.open_result, 0);
    const std::size_t w = su::GeometryOf(c.model).line_bytes();
    const auto front = f.module->image(kFront)->gain();
    const auto back = f.module->image(kBack)->gain();
    ASSERT_EQ(front.size(), w);
    for (std::size_t i = 0; i < w; ++i) {
      ASSERT_EQ(front[i], su::FrontGain(i)) << c.model << " " << i;
      ASSERT_EQ(back[i], c.own_back ? su::BackGain(i) : su::FrontGain(i)) << c.model << " " << i;
    }
    if (c.model == 4) {
      EXPECT_EQ(f.module->image(kThird)->gain(), front);
    }
    EXPECT_EQ(f.module->document_counter(), 1000);
  }
  // A read that fails keeps the gains of the set-up.
  auto failing_owner = std::make_unique<ModuleFixture>(5);
  auto& failing = *failing_owner;
  failing.module.reset();
  su::Faults faults;
  faults.error_replies = 1000;
  failing.scanner->set_faults(faults);
  failing.module = MakeScannerModule(5);
  ASSERT_EQ(failing.module->OpenStreams(&failing.link, 5), 0);
  EXPECT_EQ(failing.module->image(kFront)->gain(), std::vector<std::uint8_t>(800, 128));
  EXPECT_EQ(failing.module->document_counter(), -1);
}

TEST(Calibration, CapturesAndShadingReference) {
  auto f_owner = std::make_unique<ModuleFixture>(1);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  std::vector<std::uint8_t> out(8192);
  EXPECT_EQ(f.module->CalibrationCapture(2, nullptr, 10, 10), kBadArgument);
  EXPECT_EQ(f.module->CalibrationCapture(2, out.data(), 10, 11), -14);
  // 12000 waveform bytes: 8192 from the middle.
  std::vector<std::uint8_t> wave(12000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::uint8_t>(i / 7);
  f.scanner->set_calibration(18, {2, wave});
  ASSERT_EQ(f.module->CalibrationCapture(2, out.data(), out.size(), 8192), 8192);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), wave.begin() + (12000 - 8192) / 2));
  // Only 6000 captured.
  f.scanner->set_calibration(18, {2, std::vector<std::uint8_t>(6000, 1)});
  EXPECT_EQ(f.module->CalibrationCapture(2, out.data(), out.size(), 8192), -19);

  // Reference: column means, a column far above the mean replaced by the mean.
  const std::size_t w = 800;
  std::vector<std::uint8_t> capture(3 * w, 10);
  for (int line = 0; line < 3; ++line) {
    capture[line * w + 5] = 200;  // m = 10, sd = 7: above 14 is replaced
    capture[line * w + 7] = 13;
  }
  std::vector<std::uint8_t> ref;
  ASSERT_EQ(f.module->ShadingReference(kFront, capture, &ref), 0);
  std::vector<std::uint8_t> expected(w, 10);
  expected[7] = 13;
  EXPECT_EQ(ref, expected);
  EXPECT_EQ(f.module->ShadingReference(kFront, std::span(capture).first(w - 1), &ref),
            kBadArgument);
  EXPECT_EQ(f.module->ShadingReference(kThird, capture, &ref), -5);
}

TEST(PellSetUp, TransportTimingsAndRegisters) {
  // 0x0384 (900) scaled by 100 / 90 is 1000; an unset word (0xFFFF) takes its default.
  auto f_owner = std::make_unique<ModuleFixture>(5, [](su::SimScanner& s) {
    s.SetMemory(0x4206, {0x84, 0x03});
    s.SetMemory(0x420C, {0xFF, 0xFF});
    s.SetMemory(0x4210, {0x00, 0x20});
    for (std::uint32_t a : {0x4228u, 0x422Cu, 0x4248u, 0x424Au, 0x424Cu})
      s.SetMemory(a, {0xFF, 0xFF});
    s.SetMemory(0x422A, {0xE8, 0x03});  // 1000 x 90 / 100 = 900
  });
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  EXPECT_TRUE(Has(f.scanner->local_commands(), {25, 0xE8, 0x03, 0x60, 0x08, 0x00, 0x20}));
  EXPECT_EQ(f.scanner->Register(0x17), 540 & 0xFF);
  EXPECT_EQ(f.scanner->Register(0x18), 540 >> 8);
  EXPECT_EQ(f.scanner->Register(0x19), 900 & 0xFF);
  EXPECT_EQ(f.scanner->Register(0x1A), 900 >> 8);

  auto done_owner = std::make_unique<ModuleFixture>(5, [](su::SimScanner& s) {
    s.SetMemory(0x420A, {0x5A, 0x00});
  });
  auto& done = *done_owner;
  for (const auto& cmd : done.scanner->local_commands()) EXPECT_NE(cmd[0], 25);
}

TEST(Exercise, RestoresTheRegistersItTouches) {
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  const std::uint8_t kTouched[] = {4, 10, 11, 18, 20, 22, 29, 31, 48, 50, 81, 85, 86, 87, 88};
  for (int model : {2, 5, 4}) {
    auto f_owner = std::make_unique<ModuleFixture>(model, [&](su::SimScanner& s) {
      for (std::uint8_t r : kTouched) s.SetRegister(r, static_cast<std::uint8_t>(r + 100));
      s.SetRegister(9, 0x21);
    });
    auto& f = *f_owner;
    ASSERT_EQ(f.open_result, 0);
    EXPECT_EQ(f.module->Exercise(0xFFFFF), 0) << model;
    for (std::uint8_t r : kTouched) {
      EXPECT_EQ(f.scanner->Register(r), r + 100) << "model " << model << " register " << int(r);
    }
    // The lamp register takes the value of register 9.
    EXPECT_EQ(f.scanner->Register(8), 0x21) << model;
    for (int n = 0; n < 5; ++n) {
      if (f.module->stream(n)) {
        EXPECT_FALSE(f.module->stream(n)->Armed()) << model << " " << n;
      }
    }
  }
}

TEST(Exercise, IndicatorKeepsCyclingAfterTheOneFrameExercise) {
  auto f_owner = std::make_unique<ModuleFixture>(4);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  auto* wlz = static_cast<WLZScanner*>(f.module.get());
  EXPECT_EQ(wlz->Exercise(0x100000), 0);
  EXPECT_TRUE(Has(f.scanner->local_commands(), {26}));
  EXPECT_TRUE(WaitFor([&] { return wlz->indicator_cycling(); }));
  ASSERT_TRUE(WaitFor([&] { return f.scanner->indicator_keys().size() >= 2; }))
      << f.scanner->indicator_keys().size() << " " << f.scanner->received().size();
  const auto keys = f.scanner->indicator_keys();
  EXPECT_EQ(keys[0], 0x1472);
  EXPECT_EQ(keys[1], 0x1471);
}

// A status record is taken only from a whole reply to the status request with a right checksum:
// a stale or corrupted one would count document and feed events that never happened.
TEST(StatusRead, RepliesAreCheckedAsEveryOtherReply) {
  auto f_owner = std::make_unique<ModuleFixture>(1);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  const auto request = StatusRequestFrame();
  f.scanner->RaiseStatusEvents(0x30);
  struct Case {
    const char* name;
    su::Faults faults;
  };
  for (const Case& c :
       {Case{"wrong id", {.wrong_id_echo = 1}}, Case{"another command", {.wrong_command_echo = 1}},
        Case{"checksum", {.bad_checksum = 1}},
        Case{"length beyond the frame", {.long_length = 1}}}) {
    f.scanner->set_faults(c.faults);
    const std::uint64_t before = f.module->status_reads();
    EXPECT_FALSE(f.module->ReadStatus(request)) << c.name;
    EXPECT_EQ(f.module->status_reads(), before) << c.name;
  }
  ASSERT_TRUE(f.module->ReadStatus(request));
  EXPECT_EQ(f.module->last_status().bytes[7] & 0x30, 0x30);

  // The same holds for every local reply: one whose length runs past what came is not taken.
  f.scanner->set_faults({.long_length = 1});
  const std::uint8_t sub = 20;
  std::uint8_t info[64] = {};
  std::size_t max = sizeof info;
  EXPECT_NE(f.link.LocalCommand(kLocal, &sub, 1, info, &max), tarnx::kReplySuccess);
  max = sizeof info;
  EXPECT_EQ(f.link.LocalCommand(kLocal, &sub, 1, info, &max), tarnx::kReplySuccess);
}

TEST(StatusThreadTest, ScannerStartingUpIsNotReadyUntilItsWindowEnds) {
  const auto made = std::chrono::steady_clock::now();
  auto f_owner = std::make_unique<ModuleFixture>(1, [](su::SimScanner& s) {
    su::Timing t;
    t.startup_window = std::chrono::milliseconds(600);
    s.set_timing(t);
  });
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  f.StartStatusThread();
  // The start-up is seen (status 9) once the thread has read the scanner; while the window
  // lasts it is not ready. The window runs from the fixture's start: a machine too slow to
  // look inside it cannot show the second half, which is then left unchecked.
  ASSERT_TRUE(WaitFor([&] { return (f.status.Get() & 0xF) != 0; }));
  const bool ready_at_once = f.thread->ready();
  const unsigned status_at_once = f.status.Get() & 0xF;
  if (std::chrono::steady_clock::now() - made < std::chrono::milliseconds(600)) {
    EXPECT_FALSE(ready_at_once);
    EXPECT_EQ(status_at_once, 9u);
  }
  ASSERT_TRUE(WaitFor([&] { return f.thread->ready(); }));
  EXPECT_EQ(f.status.Get() & 0xF, 2u);
}

TEST(StatusThreadTest, ReadyCountersAndStop) {
  auto f_owner = std::make_unique<ModuleFixture>(1);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  f.scanner->set_reports_ready(false);
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return (f.status.Get() & 0xF) == 9u; })) << f.status.Get();
  EXPECT_FALSE(f.thread->ready());
  f.scanner->set_reports_ready(true);
  ASSERT_TRUE(WaitFor([&] { return f.thread->ready(); }));
  EXPECT_EQ(f.status.Get() & 0xF, 2u);
  EXPECT_EQ(f.flags.load(), 0xFFFFFFFFu);
  EXPECT_TRUE(Has(f.scanner->local_commands(), {21, 0x10, 0, 0}));

  // A feed event: the feed counter counts in the device and is acknowledged.
  f.scanner->RaiseStatusEvents(0x20);
  ASSERT_TRUE(WaitFor([&] { return Has(f.scanner->local_commands(), {21, 0x20}); }));
  EXPECT_EQ(Counter(*f.scanner, kFeedCounter), 2001u);
  EXPECT_TRUE(f.thread->WakeAndWait(
      static_cast<int>(std::chrono::milliseconds(platform::win::testing::kHangGuard).count())));

  f.thread->Stop();
  EXPECT_FALSE(f.thread->running());
  f.thread->Stop();  // twice is harmless
}

TEST(StatusThreadTest, WakeOfAThreadNotYetReadyTimesOutOnTheProcessClock) {
  auto f_owner = std::make_unique<ModuleFixture>(1);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  f.scanner->set_reports_ready(false);
  f.StartStatusThread();
  const auto start = std::chrono::steady_clock::now();
  {
    platform::win::SimulatedClock clock;
    platform::win::ScopedClockOverride use(clock);
    EXPECT_FALSE(f.thread->WakeAndWait(600000));  // ten minutes on the simulated clock
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::win::testing::kHangGuard);
  f.thread->Stop();
}

TEST(StatusThreadTest, FailedStatusReadsDoNotCountAnEventAgain) {
  auto f_owner = std::make_unique<ModuleFixture>(1);
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return f.thread->ready(); }));
  f.scanner->RaiseStatusEvents(0x20);
  ASSERT_TRUE(WaitFor([&] { return Has(f.scanner->local_commands(), {21, 0x20}); }));
  // The scanner stops answering: the last record read still shows the feed event.
  su::Faults faults;
  faults.error_replies = 8;
  f.scanner->set_faults(faults);
  // Every error reply has gone to the thread's reads.
  ASSERT_TRUE(WaitFor([&] { return f.scanner->faults().error_replies == 0; }));
  EXPECT_EQ(f.module->feed_counter(), 2001u);
  EXPECT_EQ(Counter(*f.scanner, kFeedCounter), 2001u);
}

TEST(StatusThreadTest, DocumentEventWithAnUnreadableCounterIsOnlyAcknowledged) {
  auto f_owner = std::make_unique<ModuleFixture>(2, [](su::SimScanner& s) {
    s.SetMemory(0x4008, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  });
  auto& f = *f_owner;
  ASSERT_EQ(f.open_result, 0);
  ASSERT_EQ(f.module->document_counter(), -1);
  f.StartStatusThread();
  ASSERT_TRUE(WaitFor([&] { return f.thread->ready(); }));
  const auto before = f.scanner->Memory(0x4008, 12);
  f.scanner->RaiseStatusEvents(0x10);
  ASSERT_TRUE(WaitFor([&] { return Has(f.scanner->local_commands(), {21, 0x40}); }));
  EXPECT_EQ(f.scanner->Memory(0x4008, 12), before);
  EXPECT_EQ(f.module->document_counter(), -1);
}

TEST(ModelClasses, RefuseOtherModels) {
  auto bus = std::make_unique<su::SimUsbBus>();
  auto owned = std::make_unique<UsbLink>(bus.get());
  UsbLink& link = *owned;
  EXPECT_EQ(std::make_unique<SorlaviScanner>()->OpenStreams(&link, 5), -15);
  EXPECT_EQ(std::make_unique<PELLScanner>()->OpenStreams(&link, 1), -15);
  EXPECT_EQ(std::make_unique<WLZScanner>()->OpenStreams(&link, 6), -15);
  EXPECT_EQ(MakeScannerModule(8), nullptr);
  EXPECT_EQ(MakeScannerModule(0), nullptr);
}

}  // namespace
