// Events the service object raises through the five callbacks reach the application's sinks on
// the thread that created the control object: at once on that thread, handed over by a
// synchronous window message from any other, and only while the hand-over is on and events are
// not frozen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Recorder.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"

namespace KVXCO::testing {
namespace {

using V = pc::Variant;

class EventsTest : public OpenedFixture {
 protected:
  void SetUp() override {
    OpenedFixture::SetUp();
    sink_ = pc::ComObject<EventSink>::Create();
    pc::ComPtr<pc::IConnectionPoint> point;
    ASSERT_EQ(co_->FindConnectionPoint(DIID__IDAZIDUZEvents, point.put()), pc::S_OK);
    ASSERT_EQ(point->Advise(static_cast<pc::IDispatch*>(sink_.get()), &cookie_), pc::S_OK);
  }
  // The callback as the service object makes it, through the control object it was given.
  static void Raise(pc::IDispatch* control, const char* name, std::vector<V> args) {
    V ignored;
    EXPECT_EQ(pc::InvokeByName(control, name, pc::DISPATCH_METHOD, std::move(args), &ignored),
              pc::S_OK);
  }
  // Raises from a thread of its own while this thread runs its messages; true when the callback
  // returned.
  bool RaiseFromAnotherThread(const char* name, std::vector<V> args) {
    std::atomic<bool> done{false};
    pc::IDispatch* control = so_->control.get();
    auto queue = win::MessageQueue::ForCurrentThread();
    std::thread t([&] {
      Raise(control, name, std::move(args));
      done = true;
      queue->Post([] {});  // wakes the pump
    });
    const bool returned = platform::win::testing::PumpFor([&] { return done.load(); });
    t.join();
    return returned;
  }

  pc::ComPtr<pc::ComObject<EventSink>> sink_;
  std::uint32_t cookie_ = 0;
};

TEST_F(EventsTest, CallbacksOnTheCreatingThreadFireAtOnceEvenWhileFrozen) {
  ASSERT_EQ(app_->Put("FreezeEvents", {V::Bool(true)}), pc::S_OK);
  Raise(so_->control.get(), "SOData", {V::I4(0)});
  Raise(so_->control.get(), "SOStatusUpdate", {V::I4(5)});
  Raise(so_->control.get(), "SOOutputComplete", {V::I4(7)});
  EXPECT_EQ(sink_->texts(), (std::vector<std::string>{"1(I4:0)", "5(I4:5)", "4(I4:7)"}));
  for (const auto& e : sink_->events()) EXPECT_EQ(e.thread, std::this_thread::get_id());
}

TEST_F(EventsTest, CallbacksFromAnotherThreadReachTheCreatingThread) {
  ASSERT_TRUE(RaiseFromAnotherThread("SOData", {V::I4(3)}));
  std::int32_t data = 1;
  pc::Bstr text(u"x");
  ASSERT_TRUE(RaiseFromAnotherThread("SODirectIO", {V::I4(7), V::ByRefI4(&data), V::ByRefBstr(&text)}));
  std::int32_t response = 0;
  ASSERT_TRUE(RaiseFromAnotherThread("SOError", {V::I4(opos::OPOS_E_EXTENDED), V::I4(20002),
                                                  V::I4(opos::OPOS_EL_INPUT), V::ByRefI4(&response)}));
  EXPECT_EQ(sink_->texts(), (std::vector<std::string>{"1(I4:3)", "2(I4:7,I4&:1,BSTR&:x)",
                                                      "3(I4:114,I4:20002,I4:2,I4&:0)"}));
  for (const auto& e : sink_->events()) EXPECT_EQ(e.thread, std::this_thread::get_id());
  // What the application wrote reaches the service object.
  EXPECT_EQ(data, 42);
  EXPECT_EQ(text.ToUtf8(), "back");
  EXPECT_EQ(response, opos::OPOS_ER_CLEAR);
}

TEST_F(EventsTest, NothingIsHandedOverWhileFrozenOrAfterRelease) {
  ASSERT_EQ(app_->Put("FreezeEvents", {V::Bool(true)}), pc::S_OK);
  ASSERT_TRUE(RaiseFromAnotherThread("SOData", {V::I4(1)}));
  ASSERT_EQ(app_->Put("FreezeEvents", {V::Bool(false)}), pc::S_OK);
  ASSERT_EQ(co_->FreezeEvents(true), pc::S_OK);
  ASSERT_TRUE(RaiseFromAnotherThread("SOData", {V::I4(2)}));
  ASSERT_EQ(co_->FreezeEvents(false), pc::S_OK);
  EXPECT_EQ(app_->Rc("ReleaseDevice"), 0);
  ASSERT_TRUE(RaiseFromAnotherThread("SOData", {V::I4(3)}));
  EXPECT_TRUE(sink_->texts().empty());
  // A claim turns the hand-over on again.
  EXPECT_EQ(app_->Rc("ClaimDevice", {V::I4(0)}), 0);
  ASSERT_TRUE(RaiseFromAnotherThread("SOData", {V::I4(4)}));
  EXPECT_EQ(sink_->texts(), std::vector<std::string>{"1(I4:4)"});
}

// The container's freeze requests nest; the service object hears of the first and the last.
TEST_F(EventsTest, ContainerFreezeNests) {
  ASSERT_EQ(co_->FreezeEvents(true), pc::S_OK);
  ASSERT_EQ(co_->FreezeEvents(true), pc::S_OK);
  ASSERT_EQ(co_->FreezeEvents(false), pc::S_OK);
  EXPECT_EQ(so_->TakeCalls(), std::vector<std::string>{"COFreezeEvents(I4:1)"});
  ASSERT_EQ(co_->FreezeEvents(false), pc::S_OK);
  EXPECT_EQ(so_->TakeCalls(), std::vector<std::string>{"COFreezeEvents(I4:0)"});

  // A freeze from before the open is passed on by Open.
  EXPECT_EQ(app_->Rc("Close"), 0);
  ASSERT_EQ(co_->FreezeEvents(true), pc::S_OK);
  ASSERT_EQ(app_->Rc("Open", {V::Utf8("DERODE")}), 0);
  EXPECT_EQ(made.back()->TakeCalls().back(), "COFreezeEvents(I4:1)");
  ASSERT_EQ(co_->FreezeEvents(false), pc::S_OK);
  so_ = made.back().get();
}

}  // namespace
}  // namespace KVXCO::testing
