// Events queued on other threads reach the control object on the thread that created the
// service object, in order; FreezeEvents and DataEventEnabled hold them; an error record lives
// until its event has been delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeControlObject.h"
#include "KVXSO/CGENOPOS.h"
#include "TestDevice.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_ = pc::ComObject<FakeControl<>>::Create();
    ASSERT_TRUE(so_.OpenService("MICR", "DERODE", pc::ComPtr<pc::IDispatch>(control_.get())).ok());
    ASSERT_TRUE(so_.ClaimDevice(1000).ok());
    so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
    ASSERT_TRUE(so_.DeviceEnabled());
  }
  // Runs this thread's messages until `n` callbacks have come.
  bool PumpFor(std::size_t n) {
    return win::testing::PumpFor([&] { return control_->calls().size() >= n; });
  }
  // Runs this thread's messages for a while (events that must not come).
  void PumpAWhile() {
    win::MessageQueue::ForCurrentThread()->PumpUntil([] { return false; },
                                                     std::chrono::milliseconds(80));
  }
  // Queues from a thread of its own, as the device worker does.
  template <class F>
  void OnWorker(F f) {
    std::thread t(f);
    t.join();
  }
  std::int32_t Number(std::int32_t index) { return so_.GetPropertyNumber(index).value(); }

  TestDevice so_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
};

TEST_F(EventQueueTest, EventsFromAWorkerReachTheCreatingThreadInOrder) {
  so_.SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  OnWorker([&] {
    so_.QueueEvent(kStatusUpdateEvent, 0, 0);
    so_.QueueEvent(kDataEvent, 0, 0);
    so_.QueueEvent(kOutputCompleteEvent, 7, 0);
    so_.QueueEvent(kStatusUpdateEvent, 5, 0);
  });
  ASSERT_TRUE(PumpFor(4));
  EXPECT_EQ(control_->texts(), (std::vector<std::string>{"SOStatusUpdate(0)", "SOData(0)",
                                                         "SOOutputComplete(7)",
                                                         "SOStatusUpdate(5)"}));
  for (const Call& c : control_->calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_EQ(Number(opos::PIDX_DataCount), 0);
}

TEST_F(EventQueueTest, FreezeEventsHoldsEveryKindUntilReleased) {
  so_.SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  so_.SetPropertyNumber(opos::PIDX_FreezeEvents, 1);
  OnWorker([&] {
    so_.QueueEvent(kDataEvent, 0, 0);
    so_.QueueEvent(kStatusUpdateEvent, 3, 0);
    so_.QueueErrorEvent(20002);
  });
  PumpAWhile();
  EXPECT_TRUE(control_->calls().empty());
  EXPECT_EQ(Number(opos::PIDX_DataCount), 1);
  so_.SetPropertyNumber(opos::PIDX_FreezeEvents, 0);
  ASSERT_TRUE(PumpFor(3));
  EXPECT_EQ(control_->texts(), (std::vector<std::string>{"SOData(0)", "SOStatusUpdate(3)",
                                                         "SOError(114,20002,1)"}));
  EXPECT_EQ(so_.State(), opos::OPOS_S_ERROR);
  EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), 20002);
}

TEST_F(EventQueueTest, DataEventsWaitForDataEventEnabled) {
  OnWorker([&] {
    so_.QueueEvent(kDataEvent, 0, 0);
    so_.QueueEvent(kStatusUpdateEvent, 1, 0);
  });
  ASSERT_TRUE(PumpFor(1));
  PumpAWhile();
  // The status update passed; the data event is held and counted.
  EXPECT_EQ(control_->texts(), (std::vector<std::string>{"SOStatusUpdate(1)"}));
  EXPECT_EQ(Number(opos::PIDX_DataCount), 1);
  so_.SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  ASSERT_TRUE(PumpFor(2));
  EXPECT_EQ(control_->texts().back(), "SOData(0)");
  EXPECT_EQ(Number(opos::PIDX_DataCount), 0);
}

TEST_F(EventQueueTest, DataEventEnabledIsFalseWhileTheHandlerRuns) {
  DocumentRecord doc;
  doc.code_line = "T123456789T12345678O1001";
  doc.account_number = "12345678";
  so_.SetCurrentDocument(doc);
  std::vector<std::int32_t> seen;
  control_->on_call = [&](const std::string&) { seen.push_back(Number(opos::PIDX_DataEventEnabled)); };
  so_.SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  OnWorker([&] { so_.QueueEvent(kDataEvent, 0, 0); });
  ASSERT_TRUE(PumpFor(1));
  EXPECT_EQ(seen, std::vector<std::int32_t>{0});
  EXPECT_TRUE(win::testing::PumpFor([&] { return Number(opos::PIDX_DataEventEnabled) == -1; }));
  // The MICR fields of the document were published before the callback.
  EXPECT_EQ(so_.GetPropertyString(opos::PIDX_MICR_AccountNumber).value(), u"12345678");
  EXPECT_EQ(so_.GetPropertyString(opos::PIDX_MICR_RawData).value(), u"T123456789T12345678O1001");
}

// An application thread slower than the delivery's confirmation: the delivery posts the data
// event, stops waiting for it and moves on to the next event, yet the handler, when it runs,
// still sees data events disabled; they are enabled again once it has returned.
TEST_F(EventQueueTest, DataEventEnabledStaysFalseUntilASlowHandlerHasRun) {
  std::vector<std::int32_t> seen;
  control_->on_call = [&](const std::string&) { seen.push_back(Number(opos::PIDX_DataEventEnabled)); };
  so_.SetPropertyNumber(opos::PIDX_DataEventEnabled, 1);
  OnWorker([&] {
    so_.QueueEvent(kDataEvent, 0, 0);
    so_.QueueEvent(kStatusUpdateEvent, 1, 0);
  });
  // Nothing of this thread runs until the delivery has posted both events and found its queue
  // empty (it waited for neither past its confirmation time).
  so_.ForgetDeliveryDrained();
  ASSERT_TRUE(so_.WaitForDeliveryDrained(30000));
  EXPECT_EQ(Number(opos::PIDX_DataEventEnabled), 0);
  ASSERT_TRUE(PumpFor(2));
  EXPECT_EQ(control_->texts(), (std::vector<std::string>{"SOData(0)", "SOStatusUpdate(1)"}));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, -1}));
  EXPECT_EQ(Number(opos::PIDX_DataEventEnabled), -1);
}

// The error record stays alive while SOError runs (the application writes its response into
// it) and is freed once the event has returned.
TEST_F(EventQueueTest, ErrorRecordFreedAfterItsEventReturns) {
  std::size_t during = 0;
  control_->on_call = [&](const std::string&) { during = so_.PendingErrorRecords(); };
  OnWorker([&] { so_.QueueErrorEvent(20013, 2); });
  EXPECT_EQ(so_.PendingErrorRecords(), 1u);
  ASSERT_TRUE(PumpFor(1));
  EXPECT_EQ(control_->texts(), (std::vector<std::string>{"SOError(114,20013,2)"}));
  EXPECT_EQ(during, 0u);  // taken out of the queue's table, owned by the delivery
  EXPECT_EQ(so_.PendingErrorRecords(), 0u);
}

}  // namespace
}  // namespace KVXSO::testing
