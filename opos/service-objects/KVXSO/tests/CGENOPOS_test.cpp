// The generic OPOS base: open, claim between processes, enable and disable with a test device,
// the common properties and their result codes.
#include "KVXSO/CGENOPOS.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "FakeControlObject.h"
#include "TestDevice.h"
#include "platform/win/testing/wait_for.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
using opos::OposResultFromStatus;
using platform::win::testing::kHangGuard;

pc::ComPtr<pc::IDispatch> NewControl() {
  return pc::ComPtr<pc::IDispatch>(pc::ComObject<FakeControl<>>::Create().get());
}

std::int32_t Number(CGENOPOS& so, std::int32_t index) {
  auto v = so.GetPropertyNumber(index);
  EXPECT_TRUE(v.ok()) << index;
  return v.ok() ? *v : -12345;
}

class CGENOPOSTest : public ::testing::Test {
 protected:
  void OpenAndClaim() {
    ASSERT_TRUE(so_.OpenService("MICR", "DERODE", NewControl()).ok());
    ASSERT_TRUE(so_.ClaimDevice(1000).ok());
  }
  TestDevice so_;
};

TEST_F(CGENOPOSTest, OpenNeedsTheControlObjectsCallbacks) {
  EXPECT_EQ(OposResultFromStatus(so_.OpenService("MICR", "DERODE", nullptr)),
            opos::OPOS_E_NOSERVICE);
  auto without_direct_io = pc::ComObject<FakeControl<false>>::Create();
  EXPECT_EQ(OposResultFromStatus(so_.OpenService(
                "MICR", "DERODE", pc::ComPtr<pc::IDispatch>(without_direct_io.get()))),
            opos::OPOS_E_NOSERVICE);
  EXPECT_EQ(so_.State(), opos::OPOS_S_CLOSED);
  EXPECT_TRUE(so_.OpenService("MICR", "DERODE", NewControl()).ok());
  EXPECT_EQ(so_.State(), opos::OPOS_S_IDLE);
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_SUCCESS);
}

TEST_F(CGENOPOSTest, ClosedObjectAnswers101AndKeepsResultCode) {
  EXPECT_EQ(OposResultFromStatus(so_.ClaimDevice(0)), opos::OPOS_E_CLOSED);
  EXPECT_EQ(OposResultFromStatus(so_.CloseService()), opos::OPOS_E_CLOSED);
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_E_CLOSED);
  OpenAndClaim();
  EXPECT_TRUE(so_.CloseService().ok());
  so_.SetPropertyNumber(opos::PIDX_FreezeEvents, 1);  // not claimed: 106
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(OposResultFromStatus(so_.CloseService()), opos::OPOS_E_CLOSED);
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_E_ILLEGAL);
}

TEST_F(CGENOPOSTest, ClaimResults) {
  ASSERT_TRUE(so_.OpenService("MICR", "DERODE", NewControl()).ok());
  EXPECT_EQ(OposResultFromStatus(so_.ClaimDevice(-2)), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(OposResultFromStatus(so_.ReleaseDevice()), opos::OPOS_E_ILLEGAL);
  EXPECT_TRUE(so_.ClaimDevice(0).ok());
  EXPECT_TRUE(so_.Claimed());
  // A second claim of the holder: at once, without waiting for the taken event.
  EXPECT_TRUE(so_.ClaimDevice(0).ok());
  // Another object of this process is another claimant.
  TestDevice other;
  ASSERT_TRUE(other.OpenService("MICR", "DERODE", NewControl()).ok());
  EXPECT_EQ(OposResultFromStatus(other.ClaimDevice(0)), opos::OPOS_E_TIMEOUT);
  EXPECT_FALSE(other.Claimed());
  EXPECT_TRUE(so_.ReleaseDevice().ok());
  EXPECT_TRUE(other.ClaimDevice(0).ok());
}

TEST_F(CGENOPOSTest, PropertyTable) {
  OpenAndClaim();
  const struct {
    std::int32_t index, value, result, reads;
  } kCases[] = {
      {opos::PIDX_DataEventEnabled, 1, opos::OPOS_E_ILLEGAL, 0},  // disabled
      {opos::PIDX_PowerNotify, 1, opos::OPOS_E_ILLEGAL, 0},
      {opos::PIDX_PowerNotify, 0, opos::OPOS_SUCCESS, 0},
      {opos::PIDX_AutoDisable, 1, opos::OPOS_SUCCESS, 0},
      {opos::PIDX_BinaryConversion, 1, opos::OPOS_E_ILLEGAL, 0},
      {opos::PIDX_FreezeEvents, 7, opos::OPOS_SUCCESS, -1},
      {opos::PIDX_ResultCode, 0, opos::OPOS_E_ILLEGAL, opos::OPOS_E_ILLEGAL},  // the device's
      {19030, 3, opos::OPOS_SUCCESS, 3},                                         // destination
      {19030, -1, opos::OPOS_E_ILLEGAL, 3},
      {19050, 5, opos::OPOS_SUCCESS, 5},  // scanning mode
      {19050, 3, opos::OPOS_E_ILLEGAL, 5},
      {19014, 2, opos::OPOS_SUCCESS, 2},  // image options
      {19059, 9, opos::OPOS_SUCCESS, -1},
  };
  for (const auto& c : kCases) {
    so_.SetPropertyNumber(c.index, c.value);
    EXPECT_EQ(so_.ResultCode(), c.result) << c.index << "=" << c.value;
    EXPECT_EQ(Number(so_, c.index), c.reads) << c.index;
  }
  EXPECT_EQ(Number(so_, opos::PIDX_PowerState), opos::OPOS_PS_UNKNOWN);
  auto unknown = so_.GetPropertyNumber(4242);
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.status().code(), pc::E_INVALIDARG);

  EXPECT_EQ(so_.GetPropertyString(opos::PIDX_MICR_AccountNumber).value(), u"[Error]");
  so_.SetPropertyString(19036, u"PAID");
  EXPECT_EQ(so_.GetPropertyString(19036).value(), u"PAID");
}

TEST_F(CGENOPOSTest, DocumentSizesRoundToHundredths) {
  OpenAndClaim();
  DocumentRecord doc;
  doc.document_width = 850;
  doc.document_height = 849;
  so_.Publish(doc);
  EXPECT_EQ(Number(so_, 19029), 9);
  EXPECT_EQ(Number(so_, 19028), 8);
}

TEST(CGENOPOSHelpersTest, VersionNumber) {
  EXPECT_EQ(CGENOPOS::VersionNumber("1.6.8.22"), 1006822);
  EXPECT_EQ(CGENOPOS::VersionNumber("2.2.0.22"), 2002022);
  EXPECT_EQ(CGENOPOS::VersionNumber("[Error]"), 0);
  EXPECT_EQ(CGENOPOS::VersionNumber("1.2.3"), 0);
}

TEST(CGENOPOSHelpersTest, IrnCounterWrapsAfter999) {
  // The counter is the process's: run it up to 999, then the next IRN uses 1.
  std::string irn;
  for (int i = 0; i < 1000 && (irn.size() < 13 || irn.substr(10, 3) != "999"); ++i) {
    irn = CGENOPOS::MakeIRN(1234567890, "SN12345678901");
  }
  ASSERT_EQ(irn.substr(10, 3), "999");
  EXPECT_EQ(irn, "1234567890999" "45678901");
  EXPECT_EQ(CGENOPOS::MakeIRN(1234567890, "ABC"), "1234567890001ABC");
  EXPECT_EQ(CGENOPOS::MakeIRN(7, "ABC"), "0000000007002ABC");
}

TEST_F(CGENOPOSTest, EnableAndDisableWithTheTestDevice) {
  OpenAndClaim();
  so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_SUCCESS);
  EXPECT_TRUE(so_.DeviceEnabled());
  EXPECT_EQ(so_.connects.load(), 1);
  // A request the worker answers, and one it leaves unanswered.
  EXPECT_TRUE(so_.BeginInsertion(1000).ok());
  so_.answer_insertion = false;
  EXPECT_EQ(OposResultFromStatus(so_.BeginInsertion(0)), opos::OPOS_E_TIMEOUT);
  EXPECT_EQ(OposResultFromStatus(so_.BeginInsertion(-2)), opos::OPOS_E_ILLEGAL);
  EXPECT_TRUE(so_.GenerateIRN().ok());
  EXPECT_EQ(so_.GetPropertyString(19003).value().size(), 13u + 7u);  // "[Error]" as serial

  so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  EXPECT_FALSE(so_.DeviceEnabled());
  EXPECT_EQ(OposResultFromStatus(so_.GenerateIRN()), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(OposResultFromStatus(so_.BeginRemoval(0)), opos::OPOS_E_ILLEGAL);
  // Releasing disables; closing releases.
  so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_TRUE(so_.CloseService().ok());
  EXPECT_FALSE(so_.DeviceEnabled());
  EXPECT_FALSE(so_.Claimed());
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_E_CLOSED);
}

// A worker that cannot connect ends before it is ready: the enable comes back with 111 and the
// device disabled, and its threads are gone (the delivery thread is told to stop).
TEST_F(CGENOPOSTest, EnableWhoseWorkerEndsFirstFails) {
  OpenAndClaim();
  so_.fail_connect = true;
  auto enable = std::async(std::launch::async, [&] {
    so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  });
  ASSERT_EQ(enable.wait_for(kHangGuard), std::future_status::ready)
      << "the enable never returned";
  EXPECT_EQ(so_.ResultCode(), opos::OPOS_E_FAILURE);
  EXPECT_FALSE(so_.DeviceEnabled());
  so_.fail_connect = false;
  so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_TRUE(so_.DeviceEnabled());
}

// A member waiting for the worker's answer ends when the worker ends without answering (the
// scanner not lost, so no device error): 111 at once, not its own time-out's 112. The
// member's time-out is beyond the hang guard, so only the worker's end returns it in time.
TEST_F(CGENOPOSTest, AMemberWaitingOnAWorkerThatEndsReturnsAtOnce) {
  OpenAndClaim();
  so_.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so_.DeviceEnabled());
  so_.end_at_insertion = true;
  const auto beyond_the_guard = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(2 * kHangGuard).count());
  auto answer = std::async(std::launch::async, [&] {
    return OposResultFromStatus(so_.BeginInsertion(beyond_the_guard));
  });
  EXPECT_EQ(answer.wait_for(kHangGuard), std::future_status::ready)
      << "the member waited on a worker that had ended";
  EXPECT_EQ(answer.get(), opos::OPOS_E_FAILURE);
  EXPECT_FALSE(so_.DeviceEnabled());
  // A member asked after the end is refused as on a disabled device.
  EXPECT_EQ(OposResultFromStatus(so_.BeginInsertion(1000)), opos::OPOS_E_ILLEGAL);
}

// Two processes arbitrate the claim of the logical device. The parent has enabled once (which
// chose a connection port) and opened again: its claim still meets the child's.
TEST(ClaimBetweenProcessesTest, OneHolderAcrossProcessesKeyedOnTheLogicalDevice) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);

  // Enabled once (a connection port chosen), closed and opened again, before the child runs.
  TestDevice so;
  ASSERT_TRUE(so.OpenService("MICR", "DERODE", NewControl()).ok());
  ASSERT_TRUE(so.ClaimDevice(0).ok());
  so.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so.DeviceEnabled());
  ASSERT_EQ(so.configuration().port_name, "COM1");
  ASSERT_TRUE(so.CloseService().ok());
  ASSERT_TRUE(so.OpenService("MICR", "DERODE", NewControl()).ok());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    TestDevice mine;
    int rc =
        mine.OpenService("MICR", "DERODE", NewControl()).ok() && mine.ClaimDevice(0).ok() ? 0 : 1;
    c = rc == 0 ? 'c' : 'x';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);  // hold the claim until told
    if (!mine.ReleaseDevice().ok()) rc = 2;
    c = 'r';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    ::_exit(rc);
  }

  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'c');
  EXPECT_EQ(OposResultFromStatus(so.ClaimDevice(0)), opos::OPOS_E_TIMEOUT);
  EXPECT_EQ(so.ResultCode(), opos::OPOS_E_TIMEOUT);
  EXPECT_FALSE(so.Claimed());
  ASSERT_EQ(::write(to_child[1], &c, 1), 1);  // release, please
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'r');
  EXPECT_TRUE(so.ClaimDevice(2000).ok());
  ASSERT_EQ(::write(to_child[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace KVXSO::testing
