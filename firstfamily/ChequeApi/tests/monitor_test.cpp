// The status monitor's handling of device events and the run's status back, driven from inside
// the library as the device core's threads and a run's worker would drive them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "chequeapi/result_codes.h"
#include "device_session.h"
#include "platform/win/global_memory.h"
#include "platform/win/handle_table.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/testing/watchdog.h"
#include "platform/win/window.h"

namespace chequeapi {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> EventRecord(std::uint32_t cls, std::uint32_t code, std::uint32_t value,
                                      std::uint32_t key, std::uint32_t behaviour = 0,
                                      std::uint32_t size = DEVICE_EVENT_RECORD_SIZE) {
  std::vector<std::uint8_t> r(DEVICE_EVENT_RECORD_SIZE, 0);
  auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
  put(0, size);
  put(DEVICE_EVENT_CLASS, cls);
  put(DEVICE_EVENT_CODE, code);
  put(DEVICE_EVENT_VALUE, value);
  put(DEVICE_EVENT_KEY, key);
  put(DEVICE_EVENT_VALUE20, 0x10001);
  put(DEVICE_EVENT_BEHAVIOUR, behaviour);
  return r;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.Prepare()); }
  void Deliver(const std::vector<std::uint8_t>& record) {
    session_.monitor().eventSink()->operations->OnEvent(session_.monitor().eventSink(),
                                                        record.data());
  }
  // Registers a process record for `mode` whose faultStop is `fault_stop` and starts a run of
  // that mode.
  void ProcessRecord(int mode, std::uint8_t fault_stop) {
    MF_PROCESS p{};
    p.size = MF_PROCESS_SIZE;
    p.version = MF_PROCESS_VERSION;
    p.faultStop = fault_stop;
    ASSERT_EQ(session_.settings().Register(mode, kProcessRecord, &p), 0);
    session_.settings().set_runMode(static_cast<std::uint16_t>(mode));
    session_.monitor().BeginRun();
  }
  DeviceSession session_{1, nullptr};
};

TEST_F(MonitorTest, DocumentFlowEventsListTheDocumentAndSuspendFeedingAtTheCount) {
  for (std::uint32_t key = 1; key <= 9; ++key) Deliver(EventRecord(3, 1, 0, key));
  EXPECT_FALSE(session_.monitor().IsSet(kFeedSuspended));
  Deliver(EventRecord(3, 1, 0, 10));  // the tenth pending document
  EXPECT_TRUE(session_.monitor().IsSet(kFeedSuspended));
  Deliver(EventRecord(3, 2, 7, 3));
  Deliver(EventRecord(3, 4, 9, 3));
  const auto entry = session_.documents().FindByKey(3);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->eventFlags, 1 | 2 | 16);
  EXPECT_EQ(entry->secondValue, 7u);
  EXPECT_EQ(entry->doneValue, 9u);
  EXPECT_EQ(session_.documents().Count(), 10);
}

// The first word of an event record carries nothing: a device core that leaves it 0 (or any
// value) is heard all the same.
TEST_F(MonitorTest, TheFirstWordOfAnEventIsNotReadAndUnknownClassesAreIgnored) {
  Deliver(EventRecord(3, 1, 0, 1, 0, 0));
  Deliver(EventRecord(3, 1, 0, 2, 0, DEVICE_EVENT_RECORD_SIZE - 1));
  Deliver(EventRecord(3, 1, 0, 3, 0, 0xFFFFFFFF));
  EXPECT_EQ(session_.documents().Count(), 3);
  Deliver(EventRecord(4, 1, 0, 4));
  Deliver(EventRecord(3, 9, 0, 5));
  session_.monitor().eventSink()->operations->OnEvent(session_.monitor().eventSink(), nullptr);
  EXPECT_EQ(session_.documents().Count(), 3);
}

TEST_F(MonitorTest, EndOfRunMarksEveryDocumentUnlessFeedingWasStoppedByUs) {
  Deliver(EventRecord(3, 1, 0, 1));
  Deliver(EventRecord(1, 5, 0x80020001, 0));
  EXPECT_TRUE(session_.monitor().IsSet(kRunEnd));
  EXPECT_EQ(session_.monitor().runError(), 0x80020001u);
  EXPECT_EQ(session_.documents().FindByKey(1)->eventFlags & 32, 32);

  session_.monitor().ResetEvent(kRunEnd);
  session_.monitor().SetEvent(kFeedSuspended);
  Deliver(EventRecord(1, 5, kCancelledByFeedStop, 0));  // our own stop: nothing further
  EXPECT_FALSE(session_.monitor().IsSet(kRunEnd));
  EXPECT_TRUE(session_.monitor().IsSet(kFeedSuspended));
  Deliver(EventRecord(1, 5, 0x80020003, 0));
  EXPECT_TRUE(session_.monitor().IsSet(kRunEnd));
  EXPECT_FALSE(session_.monitor().IsSet(kFeedSuspended));
}

TEST_F(MonitorTest, ResultsHoldTheCoreUntilTheApplicationDecides) {
  ProcessRecord(MF_MODE_CONTINUOUS, 0);
  Deliver(EventRecord(3, 1, 0, 5));
  const platform::win::HGLOBAL behaviour = platform::win::GlobalAlloc(0, 6);
  const std::uint8_t proposal[6] = {1, 0, 0x24, 0, 3, 0};
  std::memcpy(platform::win::GlobalLock(behaviour).data(), proposal, 6);
  std::atomic<bool> returned{false};
  std::thread core([&] {
    Deliver(EventRecord(2, 3, 0x11, 5, behaviour));
    returned = true;
  });
  // The core's proposal reaches the settings once the core is in the sink; it is held there.
  ASSERT_TRUE(platform::win::testing::WaitFor(
      [&] { return session_.settings().decision().eject == 0x24; }));
  EXPECT_FALSE(returned);  // held in the sink
  const DeviceSettings::Decision proposed = session_.settings().decision();
  EXPECT_EQ(proposed.eject, 0x24);  // the core's own proposal, unconverted
  EXPECT_EQ(proposed.stamp, 1);
  EXPECT_EQ(proposed.next, 3);
  session_.settings().SetDecision({200, 1, 100});
  session_.monitor().SetEvent(kDecisionReady);
  core.join();
  std::uint16_t written[3];
  std::memcpy(written, platform::win::GlobalLock(behaviour).data(), 6);
  EXPECT_EQ(written[0], 1);    // stamp
  EXPECT_EQ(written[1], 200);  // eject
  EXPECT_EQ(written[2], 100);  // next
  EXPECT_EQ(session_.documents().FindByKey(5)->micrStatus, 0x10001u);
  platform::win::GlobalFree(behaviour);
}

// The core is let go by a cancel, a lost link, the run's end, and the end of a run followed at
// once by the next one (the new run gives no decision for the old run's document).
TEST_F(MonitorTest, ACancelALostLinkOrTheRunsEndReleasesTheHeldCore) {
  for (int how = 0; how < 4; ++how) {
    ProcessRecord(MF_MODE_POST_PRINT, 0);
    session_.monitor().ResetEvent(kCancelRequested);
    session_.monitor().linkSink()->operations->OnLinkState(session_.monitor().linkSink(), 0);
    std::atomic<bool> returned{false};
    std::thread core([&] {
      Deliver(EventRecord(2, 3, 0, 1));
      returned = true;
    });
    // Held: nothing marks a core that waits, so the look comes after a pause; on a loaded
    // machine the core may not have been delivered yet, which can only hide a core let through,
    // never fail a sound monitor.
    std::this_thread::sleep_for(120ms);
    EXPECT_FALSE(returned) << how;
    if (how == 0) {
      session_.monitor().SetEvent(kCancelRequested);
    } else if (how == 1) {
      session_.monitor().linkSink()->operations->OnLinkState(session_.monitor().linkSink(), 2);
    } else {
      session_.monitor().EndRun();
      if (how == 3) session_.monitor().BeginRun();  // the next run has begun
    }
    if (!platform::win::testing::WaitFor([&] { return returned.load(); })) {
      std::fprintf(stderr, "the device core stays held (case %d)\n", how);
      std::abort();  // the held thread cannot be joined
    }
    core.join();
  }
}

TEST_F(MonitorTest, StateGateMasks) {
  MonitorTest::ProcessRecord(MF_MODE_CONTINUOUS, 1);
  StatusMonitor& m = session_.monitor();
  m.EndRun();
  EXPECT_EQ(m.CheckState(kGateAnyRun), 0);
  m.SetEvent(kRunActive);
  EXPECT_EQ(m.CheckState(kGateAnyRun), ERR_EXEC_FUNCTION);
  EXPECT_EQ(m.CheckState(kGateOneDocument), 0);  // a continuous run does not block it
  session_.settings().set_runMode(MF_MODE_ONE_DOCUMENT);
  EXPECT_EQ(m.CheckState(kGateOneDocument), ERR_EXEC_FUNCTION);
  m.SetEvent(kResetActive);
  EXPECT_EQ(m.CheckState(kGateOneDocument), ERR_RESET);
  EXPECT_EQ(m.CheckState(kGateAnyRun), ERR_RESET);
}

// The status back of a run, sent from the run's worker thread.
std::atomic<int> g_callback_calls{0};
std::int32_t MicrCallback(std::int32_t, std::int32_t, std::int32_t, const char*) {
  ++g_callback_calls;
  return 0;
}

TEST_F(MonitorTest, StatusBackIsSentToTheWindowAndTheWorkerWaitsForItsHandler) {
  std::int32_t transaction = 0;
  std::uint16_t status = 0, detail = 0;
  std::vector<std::tuple<std::int32_t, std::uint16_t, std::uint16_t>> seen;
  std::atomic<bool> worker_done{false};
  const platform::win::HWND form = platform::win::CreateHiddenWindow(
      [&](platform::win::HWND, platform::win::UINT msg, platform::win::WPARAM w,
          platform::win::LPARAM) -> platform::win::LRESULT {
        if (msg == platform::win::WM_COMMAND && w == 5) {
          // The worker is still waiting inside the send.
          EXPECT_FALSE(worker_done);
          seen.emplace_back(transaction, status, detail);
        }
        return 0;
      });
  const platform::win::HWND button = platform::win::CreateHiddenWindow({}, form, 5);
  session_.SetMicrWindow(button, &transaction, &status, &detail);
  std::thread worker([&] {
    session_.SendMicrStatusBack(12, 299, ERR_PAPER_PILED);
    worker_done = true;
  });
  EXPECT_TRUE(platform::win::testing::PumpFor([&] { return worker_done.load(); }));
  worker.join();
  const auto queue = platform::win::MessageQueue::ForCurrentThread();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<0>(seen[0]), 12);
  EXPECT_EQ(std::get<1>(seen[0]), 299);
  EXPECT_EQ(std::get<2>(seen[0]), 0xFC0E);  // -1010 in a 16-bit word

  // A missing variable: nothing is sent and the run goes on.
  session_.SetMicrWindow(button, &transaction, &status, nullptr);
  session_.SendMicrStatusBack(13, 201, 0);
  queue->RunPending();
  EXPECT_EQ(seen.size(), 1u);

  // With a callback as well, only the callback hears it.
  session_.SetMicrWindow(button, &transaction, &status, &detail);
  session_.SetMicrCallback(&MicrCallback);
  session_.SendMicrStatusBack(14, 204, 0);
  queue->RunPending();
  EXPECT_EQ(g_callback_calls.load(), 1);
  EXPECT_EQ(seen.size(), 1u);

  // Once notifications are off, nothing reaches the application.
  session_.monitor().SetEvent(kNotifyOff);
  session_.SendMicrStatusBack(15, 205, 0);
  EXPECT_EQ(g_callback_calls.load(), 1);
  platform::win::DestroyWindow(button);
  platform::win::DestroyWindow(form);
}

TEST_F(MonitorTest, OneDocumentMessagesGoToTheProgressWindowAndTheDoneTarget) {
  std::vector<std::tuple<platform::win::HWND, platform::win::UINT, platform::win::WPARAM,
                         platform::win::LPARAM>>
      got;
  auto proc = [&](platform::win::HWND h, platform::win::UINT m, platform::win::WPARAM w,
                  platform::win::LPARAM l) -> platform::win::LRESULT {
    got.emplace_back(h, m, w, l);
    return 0;
  };
  const platform::win::HWND progress = platform::win::CreateHiddenWindow(proc);
  const platform::win::HWND form = platform::win::CreateHiddenWindow(proc);
  const platform::win::HWND button = platform::win::CreateHiddenWindow({}, form, 9);
  MF_BASE01 base{};
  base.size = MF_BASE01_SIZE;
  base.version = MF_BASE01_VERSION;
  base.notifyKind = 4;
  base.notifyTarget = button;
  base.progressWindow = progress;
  ASSERT_EQ(session_.settings().Register(MF_MODE_ONE_DOCUMENT, kBaseRecord, &base), 0);
  session_.PostOneDocumentMessage(kFunctionProgressMessage, 1, 100);
  session_.PostOneDocumentMessage(kFunctionDoneMessage, 0, ERR_PAPER_JAM);
  platform::win::DoEvents();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0],
            std::make_tuple(progress, 1026u, platform::win::WPARAM{1}, platform::win::LPARAM{100}));
  EXPECT_EQ(got[1], std::make_tuple(progress, 1025u, platform::win::WPARAM{0},
                                    platform::win::LPARAM{ERR_PAPER_JAM}));
  EXPECT_EQ(got[2], std::make_tuple(form, platform::win::WM_COMMAND, platform::win::WPARAM{9},
                                    static_cast<platform::win::LPARAM>(button)));

  // Kind 2: the event whose handle the registration wrote into the record is set.
  base.notifyKind = 2;
  base.notifyTarget = 0;
  ASSERT_EQ(session_.settings().Register(MF_MODE_ONE_DOCUMENT, kBaseRecord, &base), 0);
  auto event = platform::win::HandleTable::Process().Get<platform::win::Event>(base.notifyTarget);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->IsSet());
  session_.monitor().SetEvent(kNotifyOff);
  got.clear();
  session_.PostOneDocumentMessage(kFunctionDoneMessage, 0, 0);
  platform::win::DoEvents();
  EXPECT_TRUE(event->IsSet());
  EXPECT_TRUE(got.empty());  // notifications off: no window hears it
  platform::win::DestroyWindow(button);
  platform::win::DestroyWindow(form);
  platform::win::DestroyWindow(progress);
}

TEST_F(MonitorTest, CloseOnTheNotifiedThreadReleasesAWorkerBlockedInItsSend) {
  // The worker is inside a synchronous status back to a window of this thread when this thread
  // closes: close keeps serving sent work while it waits for the run to end.
  std::int32_t transaction = 0;
  std::uint16_t status = 0, detail = 0;
  int handled = 0;
  const platform::win::HWND form = platform::win::CreateHiddenWindow(
      [&](platform::win::HWND, platform::win::UINT msg, platform::win::WPARAM,
          platform::win::LPARAM) -> platform::win::LRESULT {
        if (msg == platform::win::WM_COMMAND) ++handled;
        return 0;
      });
  const platform::win::HWND button = platform::win::CreateHiddenWindow({}, form, 3);
  session_.SetMicrWindow(button, &transaction, &status, &detail);
  session_.monitor().SetEvent(kRunActive);
  std::thread worker([&] {
    session_.SendMicrStatusBack(1, 203, 0);
    session_.monitor().ResetEvent(kRunActive);  // the run ends once the application answered
  });
  // The send waits in this thread's queue.
  EXPECT_TRUE(platform::win::testing::WaitFor(
      [] { return platform::win::MessageQueue::ForCurrentThread()->sent_waiting() == 1; }));
  {
    platform::win::testing::Watchdog watchdog("the close serving the worker's send");
    EXPECT_EQ(session_.Close(), 0);
  }
  worker.join();
  EXPECT_EQ(handled, 1);
  platform::win::DestroyWindow(button);
  platform::win::DestroyWindow(form);
}

TEST(DeviceSettingsTest, TransactionNumberWrapsAfterItsLargestValue) {
  DeviceSettings settings;
  settings.SetTransaction(999999999, 1);
  settings.AdvanceTransaction();
  EXPECT_EQ(settings.transactionNumber(), 0u);
  settings.SetTransaction(999999990, 999999999);
  settings.AdvanceTransaction();
  EXPECT_EQ(settings.transactionNumber(), 999999989u);
}

TEST(DeviceSettingsTest, ProcessCopiesCapTheDelayAndForceFaultStopForOneDocument) {
  DeviceSettings settings;
  MF_PROCESS p{};
  p.size = MF_PROCESS_SIZE;
  p.version = MF_PROCESS_VERSION;
  p.faultStop = 0;
  p.feedDelay = 9000;
  ASSERT_EQ(settings.Register(MF_MODE_ONE_DOCUMENT, kProcessRecord, &p), 0);
  ASSERT_EQ(settings.Register(MF_MODE_CONTINUOUS, kProcessRecord, &p), 0);
  MF_PROCESS one, continuous;
  std::memcpy(&one, settings.Copy(0, kProcessRecord)->bytes.data(), sizeof one);
  std::memcpy(&continuous, settings.Copy(1, kProcessRecord)->bytes.data(), sizeof continuous);
  EXPECT_EQ(+one.faultStop, 1);
  EXPECT_EQ(+continuous.faultStop, 0);
  EXPECT_EQ(+one.feedDelay, 6400u);
  EXPECT_EQ(+p.feedDelay, 9000u);  // the caller's record stays as it was
}

// The device values read at open, through the simulated settings store loaded as the session
// loads it.
class DeviceValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string device = "SOFTWARE\\VORLA\\QK-LEDG2\\R4200\\Devices\\QK-R4200U";
    auto key = platform::win::RegKey::Create(platform::win::Hive::kLocalMachine, device);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetString("PortName", "USB001"), 0);
    const ModuleLocation where{"HiveAccess.dll", ""};
    module_ = MV_LoadModule(&where);
    ASSERT_NE(module_, 0u);
    store_ = reinterpret_cast<HiveAccessStore*>(MV_CreateInstance(module_, 0));
    ASSERT_NE(store_, nullptr);
    ASSERT_EQ(store_->operations->OpenByDeviceName(store_, "QK-R4200U"), 0);
  }
  void TearDown() override {
    if (store_ != nullptr) {
      store_->operations->Close(store_);
      MV_DeleteInstance(module_, reinterpret_cast<ModuleInstance*>(store_), 0);
    }
    if (module_ != 0) MV_FreeModule(module_);
  }
  void SetNumber(const char* name, std::uint32_t value) {
    auto key = platform::win::RegKey::Create(
        platform::win::Hive::kLocalMachine,
        "SOFTWARE\\VORLA\\QK-LEDG2\\R4200\\Devices\\QK-R4200U\\CheckScanner");
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetDword(name, value), 0);
  }
  platform::win::ScopedTempDataRoot root_;
  ModuleHandle module_ = 0;
  HiveAccessStore* store_ = nullptr;
};

TEST_F(DeviceValuesTest, WithoutCheckScannerTheDefaultsStay) {
  DeviceSettings settings;
  settings.ReadDeviceValues(store_);
  EXPECT_EQ(settings.portName(), "USB001");
  EXPECT_EQ(settings.scanSuspendCount(), 10);
  EXPECT_EQ(settings.scanResumeCount(), 2);
  EXPECT_EQ(settings.face(0, 0).deskew, 150);
  EXPECT_EQ(settings.face(0, 1).deskew, 150);
}

TEST_F(DeviceValuesTest, ZeroCountsAreIgnoredAZeroThicknessIsTaken) {
  SetNumber("ScanSuspendCount", 0);
  SetNumber("ScanResumeCount", 4);
  SetNumber("DefaultThickness", 0);
  SetNumber("CheckThickness", 19);
  SetNumber("DeskewEnabled", 0x10000 | 300);
  DeviceSettings settings;
  settings.ReadDeviceValues(store_);
  EXPECT_EQ(settings.scanSuspendCount(), 10);
  EXPECT_EQ(settings.scanResumeCount(), 4);
  EXPECT_EQ(settings.thickness().fallback, 0u);
  EXPECT_EQ(settings.thickness().check, 19u);
  EXPECT_EQ(settings.face(0, 1).deskew, 300);  // its low 16 bits, on both faces
}

}  // namespace
}  // namespace chequeapi
