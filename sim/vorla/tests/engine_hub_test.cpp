// The simulated device core and settings store as their caller meets them: loaded through
// PartHub, instances driven through their operation tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chequeapi/device_core.h"
#include "platform/win/clock.h"
#include "platform/win/global_memory.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/wait_for.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/settings.h"

namespace {

using namespace std::chrono_literals;

struct Event {
  std::uint32_t cls, code, value, key, behaviour;
  std::thread::id thread;
};

struct CollectingSink {
  DeviceEventSink sink;
  std::mutex mu;
  std::vector<Event> events;
};

class EngineHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.emplace();
    ASSERT_EQ(sim::vorla::InstallDevice("QK-R4200U", "USB001"), 0);
    ASSERT_EQ(sim::vorla::SetDeviceNumber("QK-R4200U", "CheckScanner", "CheckThickness", 21), 0);
    hub_ = ::dlopen(KJ_PARTHUB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hub_, nullptr);
    load_ = reinterpret_cast<MV_LoadModuleFn>(::dlsym(hub_, "MV_LoadModule"));
    create_ = reinterpret_cast<MV_CreateInstanceFn>(::dlsym(hub_, "MV_CreateInstance"));
    delete_ = reinterpret_cast<MV_DeleteInstanceFn>(::dlsym(hub_, "MV_DeleteInstance"));
    free_ = reinterpret_cast<MV_FreeModuleFn>(::dlsym(hub_, "MV_FreeModule"));
    const ModuleLocation store_at{"HiveAccess.dll", ""};
    const ModuleLocation core_at{"EngineHub.dll", ""};
    store_module_ = load_(&store_at);
    core_module_ = load_(&core_at);
    ASSERT_NE(store_module_, 0u);
    ASSERT_NE(core_module_, 0u);
    store_ = reinterpret_cast<HiveAccessStore*>(create_(store_module_, 0));
    core_ = reinterpret_cast<EngineHubDevice*>(create_(core_module_, 0));
    ASSERT_TRUE(store_ && core_);
    control_ = ::dlopen(KJ_ENGINE_HUB_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(control_, nullptr);
    reinterpret_cast<EngineHubSim_ResetFn>(::dlsym(control_, "EngineHubSim_Reset"))();
  }
  void TearDown() override {
    if (core_) delete_(core_module_, reinterpret_cast<ModuleInstance*>(core_), 0);
    if (store_) {
      store_->operations->Close(store_);
      delete_(store_module_, reinterpret_cast<ModuleInstance*>(store_), 0);
    }
    if (control_) ::dlclose(control_);
    if (core_module_) free_(core_module_);
    if (store_module_) free_(store_module_);
    if (hub_) ::dlclose(hub_);
    root_.reset();
  }
  int32_t LoadDocument(const char* micr, int32_t fault, const char* account = nullptr) {
    static const std::uint8_t front[] = {'I', 'I', '*', 0};
    SimDocumentSpec spec{};
    spec.micrLine = micr;
    spec.fields[0] = account;
    spec.front = front;
    spec.frontLength = sizeof front;
    spec.fault = fault;
    return reinterpret_cast<EngineHubSim_LoadDocumentFn>(
        ::dlsym(control_, "EngineHubSim_LoadDocument"))(&spec);
  }

  std::optional<platform::win::ScopedTempDataRoot> root_;
  void* hub_ = nullptr;
  void* control_ = nullptr;
  MV_LoadModuleFn load_ = nullptr;
  MV_CreateInstanceFn create_ = nullptr;
  MV_DeleteInstanceFn delete_ = nullptr;
  MV_FreeModuleFn free_ = nullptr;
  ModuleHandle store_module_ = 0, core_module_ = 0;
  HiveAccessStore* store_ = nullptr;
  EngineHubDevice* core_ = nullptr;
};

TEST_F(EngineHubTest, AResetLastsItsScriptedTimeOnTheProcessClock) {
  struct StatusSink {
    AutoStatusSink sink;
    std::mutex mu;
    std::vector<std::uint32_t> words;
  };
  static const AutoStatusSinkOperations kOps = {
      [](AutoStatusSink* s, std::uint32_t word) {
        auto* me = reinterpret_cast<StatusSink*>(s);
        std::lock_guard guard(me->mu);
        me->words.push_back(word);
      },
      [](AutoStatusSink*, std::int32_t, const std::uint8_t*, std::int32_t) { return 0; },
      [](AutoStatusSink*, std::int32_t, std::int32_t) {},
  };
  StatusSink sink{{&kOps}, {}, {}};
  ASSERT_EQ(store_->operations->OpenByDeviceName(store_, "QK-R4200U"), 0);
  const EngineHubDeviceOperations* ops = core_->operations;
  ASSERT_EQ(ops->Open(core_, store_), 0);
  ASSERT_GE(ops->RegisterStatusSink(core_, &sink.sink), 0);
  ASSERT_EQ(ops->Start(core_), 0);
  reinterpret_cast<EngineHubSim_SetResetMillisecondsFn>(
      ::dlsym(control_, "EngineHubSim_SetResetMilliseconds"))(60000);
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  const auto start = clock.Now();
  ASSERT_EQ(ops->Reset(core_), 0);
  // A minute offline on the simulated clock: the device is back as soon as its thread has run.
  EXPECT_EQ(reinterpret_cast<EngineHubSim_DrainFn>(::dlsym(control_, "EngineHubSim_Drain"))(5000),
            1);
  EXPECT_GE(clock.Now() - start, 60s);
  std::lock_guard guard(sink.mu);
  ASSERT_GE(sink.words.size(), 2u);
  EXPECT_NE(sink.words[sink.words.size() - 2] & 0x08u, 0u);  // offline while resetting
  EXPECT_EQ(sink.words.back() & 0x08u, 0u);                   // and back
}

TEST_F(EngineHubTest, SettingsStoreIsStrictAboutItsSequenceAndBuffers) {
  const HiveAccessStoreOperations* ops = store_->operations;
  char port[16] = {};
  EXPECT_NE(ops->PortName(store_, port, sizeof port), 0);  // nothing opened yet
  EXPECT_EQ(ops->OpenByDeviceName(store_, "QK-R4200X"), 2);
  ASSERT_EQ(ops->OpenByDeviceName(store_, "QK-R4200U"), 0);
  EXPECT_EQ(ops->PortName(store_, port, 6), 234);  // "USB001" needs 7 bytes
  ASSERT_EQ(ops->PortName(store_, port, 7), 0);
  EXPECT_STREQ(port, "USB001");
  ASSERT_EQ(ops->OpenSubKey(store_, "CheckScanner", 1), 0);
  HiveValue value{123, 1};
  EXPECT_EQ(ops->ReadValue(store_, "CheckThickness", &value), 87);  // not reset
  ASSERT_EQ(ops->ResetValue(store_, &value), 0);
  ASSERT_EQ(ops->ReadValue(store_, "CheckThickness", &value), 0);
  EXPECT_EQ(value.kind, static_cast<std::uint32_t>(HIVE_VALUE_NUMBER));
  EXPECT_EQ(value.value, 21u);
  ops->ResetValue(store_, &value);
  EXPECT_EQ(ops->ReadValue(store_, "OtherThickness", &value), 2);
  ops->CloseSubKey(store_);
  ops->ResetValue(store_, &value);
  ASSERT_EQ(ops->ReadValue(store_, "PortName", &value), 0);
  ASSERT_EQ(value.kind, static_cast<std::uint32_t>(HIVE_VALUE_TEXT));
  const platform::win::HGLOBAL text = value.value;
  EXPECT_EQ(platform::win::GlobalReadText(text).value_or(""), "USB001");
  ops->FreeValue(store_, &value);
  EXPECT_EQ(platform::win::GlobalSize(text), 0u);  // freed with the value
  EXPECT_EQ(ops->OpenSubKey(store_, "CheckScanner", 0), 87);
  ASSERT_EQ(ops->Close(store_), 0);
  ASSERT_EQ(ops->OpenByPort(store_, "USB001"), 0);
}

TEST_F(EngineHubTest, FeederReportsEachDocumentFromItsOwnThreadAndAJamEndsTheRun) {
  ASSERT_EQ(store_->operations->OpenByDeviceName(store_, "QK-R4200U"), 0);
  ASSERT_EQ(LoadDocument("T123456789T 0012345678O 1001", SIM_DOC_OK, "0012345678"), 0);
  ASSERT_EQ(LoadDocument("T123456789T 0012345678O 1002", SIM_DOC_JAM), 0);
  EXPECT_EQ(LoadDocument(std::string(81, '1').c_str(), SIM_DOC_OK), -1);  // over-long line

  static const DeviceEventSinkOperations kOps = {
      [](DeviceEventSink* s, const std::uint8_t* r) {
        auto* sink = reinterpret_cast<CollectingSink*>(s);
        std::uint32_t f[9];
        std::memcpy(f, r, sizeof f);
        if (f[1] == 2) {
          // The application's decision: the core waits in here until it is given.
          std::span<std::uint8_t> b = platform::win::GlobalLock(f[8]);
          EXPECT_GE(b.size(), 6u);
          if (b.size() >= 6) b[0] = 1;
        }
        std::lock_guard guard(sink->mu);
        sink->events.push_back({f[1], f[2], f[3], f[4], f[8], std::this_thread::get_id()});
      },
      [](DeviceEventSink*, std::int32_t) {},
  };
  CollectingSink sink{{&kOps}, {}, {}};
  const EngineHubDeviceOperations* ops = core_->operations;
  ASSERT_EQ(ops->Open(core_, store_), 0);
  EXPECT_EQ(ops->Open(core_, store_), -5);  // already open
  ASSERT_GE(ops->RegisterEventSink(core_, &sink.sink), 0);
  ASSERT_EQ(ops->Start(core_), 0);
  ASSERT_EQ(ops->Feed(core_), 0);
  std::vector<Event> events;
  EXPECT_TRUE(platform::win::testing::WaitFor([&] {
    std::lock_guard guard(sink.mu);
    events = sink.events;
    return !events.empty() && events.back().cls == 1;
  }));
  ASSERT_EQ(events.size(), 6u);
  const std::uint32_t first = events[0].key;
  EXPECT_EQ(events[0].cls * 10 + events[0].code, 31u);  // taken up
  EXPECT_EQ(events[1].cls * 10 + events[1].code, 32u);  // second step
  EXPECT_EQ(events[2].cls * 10 + events[2].code, 23u);  // results, with a behaviour record
  EXPECT_NE(events[2].behaviour, 0u);
  EXPECT_EQ(events[3].cls * 10 + events[3].code, 34u);  // done
  EXPECT_EQ(events[4].cls * 10 + events[4].code, 31u);  // the second document
  EXPECT_NE(events[4].key, first);
  EXPECT_EQ(events[5].cls * 10 + events[5].code, 15u);  // the jam ends the run
  EXPECT_EQ(static_cast<std::int32_t>(events[5].value), SIM_FAULT_JAM);
  for (const Event& e : events) EXPECT_NE(e.thread, std::this_thread::get_id());

  // The answers are about the oldest document not yet ended, in the library's own layout.
  CoreMicrRecord micr{};
  micr.readMode = 1;
  micr.parseFields = 1;
  ASSERT_EQ(ops->GetMicr(core_, reinterpret_cast<std::uint8_t*>(&micr)), 0);
  EXPECT_STREQ(micr.codeLine, "T123456789T 0012345678O 1001");
  EXPECT_STREQ(micr.fields[0].text, "0012345678");
  EXPECT_EQ(micr.characters[1].firstChoice, '1');
  EXPECT_EQ(micr.readFlag, 0u);
  CoreImageRequest image{};
  image.depth = 1;
  image.qualityExtra = 128;
  image.resolutionX = image.resolutionY = 2000;
  ASSERT_EQ(ops->GetImage(core_, reinterpret_cast<std::uint8_t*>(&image)), 0);
  EXPECT_EQ(image.imageSize, 4u);
  EXPECT_EQ(platform::win::GlobalSize(image.image), 4u);
  EXPECT_EQ(platform::win::GlobalFree(image.image), 0u);
  // A request out of the format is refused.
  image.depth = 4;
  EXPECT_EQ(ops->GetImage(core_, reinterpret_cast<std::uint8_t*>(&image)), -101);
  // Once the first is ended the second (the jammed one) is the current document.
  ops->EndOfDocument(core_);
  micr.readMode = 1;
  ASSERT_EQ(ops->GetMicr(core_, reinterpret_cast<std::uint8_t*>(&micr)), 0);
  EXPECT_STREQ(micr.codeLine, "T123456789T 0012345678O 1002");
  EXPECT_EQ(ops->Close(core_), 0);
}

TEST_F(EngineHubTest, DoubleFeedRemovalAndEndOfStackEachEndTheirRun) {
  ASSERT_EQ(store_->operations->OpenByDeviceName(store_, "QK-R4200U"), 0);
  static const DeviceEventSinkOperations kOps = {
      [](DeviceEventSink* s, const std::uint8_t* r) {
        auto* sink = reinterpret_cast<CollectingSink*>(s);
        std::uint32_t f[9];
        std::memcpy(f, r, sizeof f);
        std::lock_guard guard(sink->mu);
        sink->events.push_back({f[1], f[2], f[3], f[4], f[8], std::this_thread::get_id()});
      },
      [](DeviceEventSink*, std::int32_t) {},
  };
  CollectingSink sink{{&kOps}, {}, {}};
  const EngineHubDeviceOperations* ops = core_->operations;
  ASSERT_EQ(ops->Open(core_, store_), 0);
  ASSERT_GE(ops->RegisterEventSink(core_, &sink.sink), 0);
  ASSERT_EQ(ops->Start(core_), 0);
  // One run per scripted ending: the value its end-of-run event carries.
  const std::pair<int32_t, int32_t> endings[] = {{SIM_DOC_DOUBLE_FEED, SIM_FAULT_DOUBLE_FEED},
                                                 {SIM_DOC_REMOVED, SIM_FAULT_REMOVED},
                                                 {SIM_DOC_END_OF_STACK, 0}};
  for (const auto& [fault, value] : endings) {
    SCOPED_TRACE(fault);
    {
      std::lock_guard guard(sink.mu);
      sink.events.clear();
    }
    EXPECT_EQ(ops->CheckDocument(core_, 0), -103);  // the hopper is empty
    ASSERT_EQ(LoadDocument("T111111111T 22O 3", fault), 0);
    EXPECT_EQ(ops->CheckDocument(core_, 0), 0);
    ASSERT_EQ(ops->Feed(core_), 0);
    std::vector<Event> events;
    EXPECT_TRUE(platform::win::testing::WaitFor([&] {
      std::lock_guard guard(sink.mu);
      events = sink.events;
      return !events.empty() && events.back().cls == 1;
    }));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().cls * 10 + events.back().code, 15u);
    EXPECT_EQ(static_cast<std::int32_t>(events.back().value), value);
    // A document that was taken up before its fault was reported as taken up first.
    EXPECT_EQ(events.size(), fault == SIM_DOC_END_OF_STACK ? 1u : 2u);
  }
  EXPECT_EQ(ops->Close(core_), 0);
}

// A run is over when its end is reported: a caller that feeds again at once, even from inside
// that report, gets a new run.
TEST_F(EngineHubTest, FeedingAgainOnHearingTheEndStartsTheNextRun) {
  ASSERT_EQ(store_->operations->OpenByDeviceName(store_, "QK-R4200U"), 0);
  struct RefeedingSink {
    DeviceEventSink sink;
    std::function<void()> load_next;
    EngineHubDevice* core;
    std::mutex mu;
    std::vector<Event> events;
    int ends = 0;
    int32_t refeed = 1;
  };
  static const DeviceEventSinkOperations kOps = {
      [](DeviceEventSink* s, const std::uint8_t* r) {
        auto* sink = reinterpret_cast<RefeedingSink*>(s);
        std::uint32_t f[9];
        std::memcpy(f, r, sizeof f);
        bool again = false;
        {
          std::lock_guard guard(sink->mu);
          sink->events.push_back({f[1], f[2], f[3], f[4], f[8], std::this_thread::get_id()});
          again = f[1] == 1 && f[2] == 5 && sink->ends++ == 0;
        }
        if (again) {
          sink->load_next();
          const int32_t rc = sink->core->operations->Feed(sink->core);
          std::lock_guard guard(sink->mu);
          sink->refeed = rc;
        }
      },
      [](DeviceEventSink*, std::int32_t) {},
  };
  RefeedingSink sink{{&kOps}, [this] { LoadDocument("T111111111T 22O 4", SIM_DOC_OK); }, core_,
                     {}, {}};
  const EngineHubDeviceOperations* ops = core_->operations;
  ASSERT_EQ(ops->Open(core_, store_), 0);
  ASSERT_GE(ops->RegisterEventSink(core_, &sink.sink), 0);
  ASSERT_EQ(ops->Start(core_), 0);
  ASSERT_EQ(LoadDocument("T111111111T 22O 3", SIM_DOC_REMOVED), 0);
  ASSERT_EQ(ops->Feed(core_), 0);
  std::vector<Event> events;
  EXPECT_TRUE(platform::win::testing::WaitFor([&] {
    std::lock_guard guard(sink.mu);
    events = sink.events;
    return events.size() >= 7;
  }));
  {
    std::lock_guard guard(sink.mu);
    EXPECT_EQ(sink.refeed, 0);
  }
  std::vector<std::uint32_t> codes;
  for (const Event& e : events) codes.push_back(e.cls * 10 + e.code);
  // The first run: taken up, then pulled out. The second: the new document through the path,
  // then the empty hopper ends it.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{31, 15, 31, 32, 23, 34, 15}));
  EXPECT_EQ(ops->Close(core_), 0);
}

// The run settings are read field by field: a record out of its format is refused.
TEST_F(EngineHubTest, RunSettingsOutOfTheirFormatAreRefused) {
  const EngineHubDeviceOperations* ops = core_->operations;
  auto put16 = [](std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); };
  auto put32 = [](std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); };
  std::uint8_t micr[28] = {};
  EXPECT_EQ(ops->SetMicrRunSettings(core_, micr), 0);
  put16(micr + 2, 7);  // run kind: 0 or 100
  EXPECT_EQ(ops->SetMicrRunSettings(core_, micr), -101);
  put16(micr + 2, 100);
  put32(micr + 8, 4);  // retries: up to 3
  EXPECT_EQ(ops->SetMicrRunSettings(core_, micr), -101);
  put32(micr + 8, 3);
  const platform::win::HGLOBAL pass = platform::win::GlobalAlloc(0, 16);
  const std::uint32_t good_pass[4] = {2, 5, 100, 100};
  std::memcpy(platform::win::GlobalLock(pass).data(), good_pass, 16);
  put32(micr + 16, pass);
  EXPECT_EQ(ops->SetMicrRunSettings(core_, micr), 0);
  const std::uint32_t bad_pass[4] = {3, 5, 100, 100};
  std::memcpy(platform::win::GlobalLock(pass).data(), bad_pass, 16);
  EXPECT_EQ(ops->SetMicrRunSettings(core_, micr), -101);
  platform::win::GlobalFree(pass);

  const platform::win::HGLOBAL zeros = platform::win::GlobalAlloc(0, 8);
  const platform::win::HGLOBAL area = platform::win::GlobalAlloc(0, 16);
  std::uint8_t scan[32] = {};
  put32(scan + 12, zeros);
  put32(scan + 16, area);
  const float deskew = 1.5f;
  std::memcpy(scan + 28, &deskew, 4);
  EXPECT_EQ(ops->SetScanRunSettings(core_, scan), 0);
  put32(scan + 24, 1);  // a crop count without crop areas
  EXPECT_EQ(ops->SetScanRunSettings(core_, scan), -101);
  put32(scan + 24, 0);
  platform::win::GlobalLock(zeros)[3] = 1;  // the eight bytes must be zero
  EXPECT_EQ(ops->SetScanRunSettings(core_, scan), -101);
  platform::win::GlobalFree(zeros);
  platform::win::GlobalFree(area);

  std::int32_t font = 2;
  EXPECT_EQ(ops->SetMicrFont(core_, &font), -101);
  font = 1;
  EXPECT_EQ(ops->SetMicrFont(core_, &font), 0);

  const std::int32_t kinds[6] = {1, 2, 4, 8, 16, 32};
  const std::int32_t swapped[6] = {2, 1, 4, 8, 16, 32};
  std::uint8_t step[12] = {};
  put32(step, 8);
  put16(step + 8, 200);
  put16(step + 10, 100);
  const std::uint8_t* records[6] = {nullptr, nullptr, nullptr, step, nullptr, nullptr};
  EXPECT_EQ(ops->SetStepSettings(core_, kinds, records, 6), 0);
  EXPECT_EQ(ops->SetStepSettings(core_, swapped, records, 6), -101);
  put16(step + 10, 50);  // flow: 0, 1 or 100
  EXPECT_EQ(ops->SetStepSettings(core_, kinds, records, 6), -101);
  put16(step + 10, 100);
  records[2] = step;  // a record of kind 8 in the place of step 4
  EXPECT_EQ(ops->SetStepSettings(core_, kinds, records, 6), -101);
}

}  // namespace
