// Opening and closing the device against the simulated device core and settings store.
#include "chequeapi_fixture.h"
#include "sim/vorla/settings.h"

namespace chequeapi_test {
namespace {

// Opens and closes the device through the library and checks from the simulated core's counters
// that each open is fully undone, whether it ends in Close or in a failure halfway. The
// simulation's operations go by number: 1 opens, 2 closes, 3 starts, 9, 11 and 13 register the
// three sinks, and 10, 12 and 14 unregister them. fail_ makes one of them answer a chosen code,
// while calls_ tells how often one was called.
class SessionTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
    fail_ = Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_FailOperation");
    open_devices_ = Sim<std::int32_t()>("EngineHubSim_OpenDevices");
    sinks_ = Sim<std::int32_t()>("EngineHubSim_RegisteredSinks");
    calls_ = Sim<std::int32_t(std::int32_t)>("EngineHubSim_Calls");
  }
  void (*fail_)(std::int32_t, std::int32_t) = nullptr;
  std::int32_t (*open_devices_)() = nullptr;
  std::int32_t (*sinks_)() = nullptr;
  std::int32_t (*calls_)(std::int32_t) = nullptr;
};

TEST_F(SessionTest, OpensByNameClosesAndOpensAgain) {
  const std::int32_t first = Open(2, "QK-R4200U");
  ASSERT_EQ(first, 1);
  EXPECT_EQ(open_devices_(), 1);
  EXPECT_EQ(sinks_(), 3);
  EXPECT_EQ(calls_(3), 1);  // started
  EXPECT_EQ(Close(first), 0);
  EXPECT_EQ(open_devices_(), 0);
  EXPECT_EQ(calls_(10) + calls_(12) + calls_(14), 3);  // every sink unregistered
  EXPECT_EQ(calls_(2), 1);                             // the device core was closed
  const std::int32_t second = Open(2, "QK-R4200U");
  // Handle numbers move on: closing 1 does not make it available for the next open.
  EXPECT_EQ(second, 2);
  EXPECT_EQ(Close(second), 0);
}

TEST_F(SessionTest, OpensByPort) {
  const std::int32_t h = Open(1, "USB001");
  EXPECT_EQ(h, 1);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Open(1, "USB002"), ERR_PARAM);
}

TEST_F(SessionTest, OpenFailuresGiveTheirResultsAndLeaveNothingOpen) {
  struct Case {
    const char* what;
    std::int32_t operation;
    std::int32_t core_code;
    std::int32_t expected;
  };
  // The result depends on the step as well as on the core's code: -104 means ERR_NO_PRINTER at
  // open but ERR_ACCESS when the status sink is registered.
  const Case cases[] = {
      {"device absent at open", 1, -104, ERR_NO_PRINTER},
      {"device busy", 1, -5, ERR_OPENED},
      {"core internal fault at open", 1, -1, ERR_CORE_INTERNAL},
      {"event sink refused", 9, -2, ERR_NO_MEMORY},
      {"status sink refused", 11, -104, ERR_ACCESS},
      {"link sink refused", 13, -9, ERR_NOT_VORLA},
      {"start times out", 3, -103, ERR_ACCESS},
      {"start refused", 3, -105, ERR_NO_TARGET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim<void()>("EngineHubSim_Reset")();
    // Has to follow the reset and come before Open, which runs into the failure.
    fail_(c.operation, c.core_code);
    EXPECT_EQ(Open(), c.expected);
    EXPECT_EQ(open_devices_(), 0);
    // A refused registration is counted as a call but leaves nothing to unregister, so it is taken
    // off: with two tries and the second refused, 2 - 1 = 1 unregister is due. For a failure at
    // open or start the comparison gives 0 and nothing is taken off.
    EXPECT_EQ(sinks_(), 0);
    // Sinks registered before the refused one were handed back.
    EXPECT_EQ(calls_(9) + calls_(11) + calls_(13) - (c.operation >= 9 && c.operation <= 13),
              calls_(10) + calls_(12) + calls_(14));
  }
  // The start failure armed by the last case must not meet the opens below, the second of which
  // has to succeed.
  Sim<void()>("EngineHubSim_Reset")();
  EXPECT_EQ(Open(2, "QK-R4200X"), ERR_PARAM);  // not installed
  const std::int32_t h = Open();
  EXPECT_EQ(h, 1);  // no failed open took a number
  EXPECT_EQ(Close(h), 0);
}

}  // namespace
}  // namespace chequeapi_test
