// Device information and maintenance calls against the simulated device core and the version
// module: argument checks in their order, the conversions handed to the device, and what is
// written back.
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "buildstamp/build_stamp.h"
#include "chequeapi_fixture.h"
#include "platform/win/clock.h"
#include "platform/win/testing/fast_forward_clock.h"
#include "sim/vorla/settings.h"

namespace chequeapi_test {
namespace {

using U = std::uint32_t;
using namespace std::chrono_literals;

// Each test starts with the library loaded and one open handle. TearDown also runs after a failed
// SetUp, hence its check of h_, and it closes the handle while the library is still loaded.
class DeviceInfoTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    LoadLibrary();
    h_ = Open();
    ASSERT_GT(h_, 0);
  }
  void TearDown() override {
    if (h_ > 0) {
      EXPECT_EQ(Close(h_), 0);
    }
    ChequeApiTest::TearDown();
  }
  void PushStatus(U word) {
    Sim<void(U)>("EngineHubSim_PushStatus")(word);
    // Waits until the simulated device has handed the status on; without this the next call could
    // still meet the old state.
    ASSERT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Drain")(kDrainMs), 1);
  }
  std::int32_t GetCounter(U index, std::int32_t* value) {
    return Fn<std::int32_t(std::int32_t, U, std::int32_t*)>("BiGetCounter")(h_, index, value);
  }
  std::int32_t h_ = 0;
};

TEST_F(DeviceInfoTest, CountersAreMappedCheckedAndResetOnlineOnly) {
  // The device's own numbers are set here, while the calls below use the API's: 208 reads 189 and
  // 80 resets 61, both 19 lower.
  auto set = Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_SetCounter");
  auto counter = Sim<std::int32_t(std::int32_t)>("EngineHubSim_Counter");
  set(189, 77);
  set(61, 5);
  std::int32_t value = -1;
  EXPECT_EQ(GetCounter(9, &value), ERR_PARAM);
  EXPECT_EQ(GetCounter(211, &value), ERR_PARAM);
  EXPECT_EQ(GetCounter(20, nullptr), ERR_PARAM);
  ASSERT_EQ(GetCounter(208, &value), 0);
  EXPECT_EQ(value, 77);  // 208 is the device's 189
  auto reset = Fn<std::int32_t(std::int32_t, U)>("BiResetCounter");
  EXPECT_EQ(reset(h_, 83), ERR_PARAM);
  ASSERT_EQ(reset(h_, 80), 0);
  EXPECT_EQ(counter(61), 0);
  PushStatus(0x08);  // offline
  // 83 gave ERR_PARAM while online, so the offline check comes before the index check.
  EXPECT_EQ(reset(h_, 83), ERR_OFFLINE);
  EXPECT_EQ(reset(h_, 80), ERR_OFFLINE);
  PushStatus(0);
  Sim<void(std::int32_t)>("EngineHubSim_PushLinkState")(2);
  ASSERT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Drain")(kDrainMs), 1);
  // A value other than 0, so that the 0 below proves the failing call wrote it.
  value = 5;
  EXPECT_EQ(GetCounter(20, &value), ERR_ACCESS);
  EXPECT_EQ(value, 0);
}

TEST_F(DeviceInfoTest, TypeAndCapabilitiesWriteOnlyWhatFits) {
  std::array<std::uint8_t, 4> t{0xEE, 0xEE, 0xEE, 0xEE};
  auto type =
      Fn<std::int32_t(std::int32_t, std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*)>(
          "BiGetType");
  // One null pointer refuses the whole call, even though the other three are usable.
  EXPECT_EQ(type(h_, &t[0], &t[1], nullptr, &t[3]), ERR_PARAM);
  ASSERT_EQ(type(h_, &t[0], &t[1], &t[2], &t[3]), 0);
  // Only the first byte is written on success; the others keep their 0xEE fill.
  EXPECT_EQ(t, (std::array<std::uint8_t, 4>{0x41, 0xEE, 0xEE, 0xEE}));
  auto capability =
      Fn<std::int32_t(std::int32_t, U, std::uint8_t*, std::uint8_t*)>("BiGetPrnCapability");
  std::array<std::uint8_t, 80> buffer{};
  // One below and one above the accepted sizes, which run from 1 to 80.
  for (std::uint8_t bad : {0, 81}) {
    std::uint8_t size = bad;
    EXPECT_EQ(capability(h_, 0x42, &size, buffer.data()), ERR_PARAM);
  }
  std::uint8_t size = 3;
  buffer.fill('#');
  ASSERT_EQ(capability(h_, 0x42, &size, buffer.data()), 0);
  EXPECT_EQ(size, 8);         // the length needed
  EXPECT_EQ(buffer[0], '#');  // and nothing copied
  size = 80;
  ASSERT_EQ(capability(h_, 0x42, &size, buffer.data()), 0);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 8), "QK-R4200");
  // The fill survives right behind the eight characters, so no terminating NUL is written.
  EXPECT_EQ(buffer[8], '#');
}

TEST_F(DeviceInfoTest, BuzzerValuesAreConvertedBeforeTheDevice) {
  auto buzzer = Fn<std::int32_t(std::int32_t, U, U, U, U)>("BiRingBuzzer");
  auto last = [&] {
    std::array<std::uint32_t, 4> r{};
    Sim<void(std::uint8_t*)>("EngineHubSim_LastBuzzer")(reinterpret_cast<std::uint8_t*>(r.data()));
    return r;
  };
  // The first value swaps 1 and 2 and keeps 0. The second is capped at 8, as 20 shows. The last
  // two are rounded to the nearest hundred with halves going up (149 to 100, 150 to 200), then
  // held between 100 and 800: 1234 becomes 800 and 30 becomes 100. A 0 stays 0.
  struct Case {
    std::array<U, 4> given;
    std::array<std::uint32_t, 4> sent;
  };
  const Case cases[] = {
      {{1, 20, 1234, 30}, {2, 8, 800, 100}},
      {{2, 3, 150, 149}, {1, 3, 200, 100}},
      {{0, 0, 0, 800}, {0, 0, 0, 800}},
      {{0, 8, 250, 99}, {0, 8, 300, 100}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(buzzer(h_, c.given[0], c.given[1], c.given[2], c.given[3]), 0);
    EXPECT_EQ(last(), c.sent) << c.given[0] << "," << c.given[2];
  }
  // 3 is outside the accepted first values 0 to 2.
  EXPECT_EQ(buzzer(h_, 3, 1, 100, 100), ERR_PARAM);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t)>("BiMICRCleaning")(h_), 0);
  EXPECT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Calls")(44), 1);
}

TEST_F(DeviceInfoTest, VersionsComeThroughTheVersionModule) {
  // The number is split by decimal places: 1020304 is 10 * 100000 + 20 * 1000 + 304, which reads
  // as "10.20.304".
  ASSERT_EQ(sim::vorla::SetDriverVersion(1020304), 0);
  auto version = Fn<std::int32_t(U, U, VersionRecord*)>("BiGetVersion");
  VersionRecord r{};
  EXPECT_EQ(version(1, 1, &r), ERR_PARAM);
  EXPECT_EQ(version(2, 6, &r), ERR_PARAM);
  EXPECT_EQ(version(2, 1, nullptr), ERR_PARAM);
  // Kind 2 returns 0 although its version text is "Error", so a caller has to look at the text as
  // well as the result.
  const std::tuple<U, const char*, const char*> cases[] = {
      {1, "VORLA QK-R4200 Driver", "10.20.304"},
      {2, "VORLA QK-R4200 USB device driver", "Error"},
      {3, "ImagerPart Scan Engine", "3.1.0.7"},
      {4, "ImagerPart Recognition", "1.0.9.2"},
      {5, "ImagerPart Core", "2.4.1.0"},
      {0x10003, "ImagerPart Scan Engine Firmware", "FW 1.07"},
  };
  for (const auto& [kind, name, text] : cases) {
    // Filled with a visible character, so that a zero at the end of the version field can only
    // come from the call.
    std::memset(&r, 'x', sizeof r);
    ASSERT_EQ(version(2, kind, &r), 0) << kind;
    EXPECT_STREQ(r.name, name);
    EXPECT_STREQ(r.version, text);
    EXPECT_EQ(r.version[63], 0);  // the record was cleared first
  }
}

TEST_F(DeviceInfoTest, ResetBlocksGatedCallsUntilTheDeviceIsBack) {
  // The reset's time is the process clock's, held still here: the device stays in its reset
  // until the other thread has been refused, however slowly the threads run, and then comes back
  // as the clock moves on a millisecond a look.
  platform::win::testing::FastForwardClock clock;
  platform::win::ScopedClockOverride use(clock);
  clock.Freeze();
  Sim<void(std::int32_t)>("EngineHubSim_SetResetMilliseconds")(300);
  std::atomic<bool> done{false};
  std::int32_t during = 1;
  std::thread other([&] {
    std::int32_t value;
    // Looks until a call is refused. It also stops on done, so a reset that ends without a refusal
    // fails the test at the check of during and does not leave this loop waiting.
    EXPECT_TRUE(platform::win::testing::WaitFor([&] {
      during = GetCounter(20, &value);
      return during == ERR_RESET || done;
    }));
    // Time moves only from here on, a millisecond a look, so the 300 ms reset cannot end before
    // the refusal has been seen.
    EXPECT_TRUE(platform::win::testing::WaitFor([&] { return done.load(); },
                                                [&] {
                                                  clock.Advance(1ms);
                                                  std::this_thread::sleep_for(
                                                      platform::win::testing::kLookAgain);
                                                }));
  });
  // Blocks this thread until the device is back, which is why the refused call and the clock need
  // a second thread.
  EXPECT_EQ(Fn<std::int32_t(std::int32_t)>("BiResetPrinter")(h_), 0);
  done = true;
  // during is a plain integer written by the other thread, so it may be read only after the join.
  other.join();
  EXPECT_EQ(during, ERR_RESET);
  std::int32_t value;
  EXPECT_EQ(GetCounter(20, &value), 0);
}

TEST_F(DeviceInfoTest, ResetThatNeverComesBackTimesOut) {
  // The device is offline already and the reset does not bring it back.
  PushStatus(0x08);
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  // A negative time stands for a reset that does not end.
  Sim<void(std::int32_t)>("EngineHubSim_SetResetMilliseconds")(-1);
  const auto start = clock.Now();
  EXPECT_EQ(Fn<std::int32_t(std::int32_t)>("BiResetPrinter")(h_), ERR_TIMEOUT);
  // The 30 seconds are measured on the overriding clock, the one in force during the call.
  EXPECT_GE(clock.Now() - start, 30s);
  std::int32_t value;
  // The device is still offline here, which does not hinder reading a counter; ERR_RESET would
  // show that the reset still blocks calls.
  EXPECT_EQ(GetCounter(20, &value), 0);  // the gate is open again
}

TEST_F(DeviceInfoTest, DeviceIoPassesTheExchangeThrough) {
  auto io = Fn<std::int32_t(std::int32_t, U, const std::uint8_t*, U*, std::uint8_t*, U, U, U)>(
      "BiDeviceIO");
  const std::uint8_t command[3] = {0x1D, 0x49, 0x01};
  std::uint8_t reply[8] = {};
  // Holds the reply buffer's size going in and the reply's length coming out: 8 becomes 3, as the
  // simulated device echoes the command.
  U length = sizeof reply;
  EXPECT_EQ(io(h_, 3, nullptr, &length, reply, 0, 0, 0), ERR_PARAM);
  EXPECT_EQ(io(h_, 3, command, nullptr, reply, 0, 0, 0), ERR_PARAM);
  EXPECT_EQ(io(h_, 3, command, &length, nullptr, 0, 0, 0), ERR_PARAM);
  ASSERT_EQ(io(h_, 3, command, &length, reply, 0, 1, 1), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(reply, command, 3), 0);
  length = 0;
  // A null reply is accepted only because length is 0; with a length of 8 it was refused above.
  EXPECT_EQ(io(h_, 3, command, &length, nullptr, 0, 0, 0), 0);  // no reply wanted
  PushStatus(0x08);
  EXPECT_EQ(io(h_, 3, command, &length, reply, 0, 0, 0), ERR_OFFLINE);
}

TEST_F(DeviceInfoTest, OcrRecordIsCheckedAndAnImageFileIsRead) {
  auto ocr = Fn<std::int32_t(std::int32_t, U, U, const char*, std::uint8_t*)>("BiGetOcrABText");
  // Builds the record byte by byte at fixed offsets: size at 0, version at 4, result at 8,
  // orientation at 13, then the start pair at 14 and 16 and the end pair at 18 and 20. memcpy is
  // used because the vector holds bytes, not a typed record.
  auto record = [](std::uint32_t size, std::uint8_t orientation, std::uint16_t s1,
                   std::uint16_t e1) {
    std::vector<std::uint8_t> r(1943, 0);
    const std::uint32_t head[2] = {size, 256};
    std::memcpy(r.data(), head, 8);
    r[12] = 2;
    r[13] = orientation;
    std::memcpy(&r[14], &s1, 2);
    const std::uint16_t s2 = 0, e2 = 0xFFFF;
    std::memcpy(&r[16], &s2, 2);
    std::memcpy(&r[18], &e1, 2);
    std::memcpy(&r[20], &e2, 2);
    return r;
  };
  auto result_of = [](const std::vector<std::uint8_t>& r) {
    std::int32_t v;
    std::memcpy(&v, &r[8], 4);
    return v;
  };
  const std::string file = (TraceFolder() / "line.tif").string();
  std::ofstream(file) << "II*";
  auto r = record(1942, 2, 10, 20);
  EXPECT_EQ(ocr(h_, 1, 1, file.c_str(), r.data()), ERR_PARAM);
  // The result field is filled even when the size is refused, so it agrees with the return value.
  EXPECT_EQ(result_of(r), ERR_PARAM);
  r = record(1943, 2, 10, 25);  // a line 15 mm high
  EXPECT_EQ(ocr(h_, 1, 1, file.c_str(), r.data()), ERR_PARAM);
  EXPECT_EQ(ocr(h_, 1, 2, file.c_str(), r.data()), ERR_PARAM);
  EXPECT_EQ(ocr(h_, 1, 1, nullptr, r.data()), ERR_PARAM);
  // From 10 to 24 is 14, one less than the refused height of 15, so the call now gets as far as
  // opening the file.
  r = record(1943, 2, 10, 24);
  EXPECT_EQ(ocr(h_, 1, 1, "/nonexistent/line.tif", r.data()), ERR_IMAGE_FILEOPEN);
  EXPECT_EQ(result_of(r), ERR_IMAGE_FILEOPEN);
  // The same record is used again with an earlier error still in its result field; the successful
  // call below sets that field back to 0.
  EXPECT_EQ(ocr(h_, 1, 1, file.c_str(), r.data()), ERR_MICR_NODATA);  // nothing recognised
  Sim<void(const char*)>("EngineHubSim_SetImageOcrText")("P<UTOERIKSSON");
  ASSERT_EQ(ocr(h_, 1, 1, file.c_str(), r.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[23]), "P<UTOERIKSSON");
  // The first character entry, widened: its choice after the 32-bit position.
  EXPECT_EQ(r[151 + 4], 'P');
  EXPECT_EQ(result_of(r), 0);
  // Of the current document: only while a run lists it.
  EXPECT_EQ(ocr(h_, 1, 0, nullptr, r.data()), ERR_NOT_FOUND);
}

}  // namespace
}  // namespace chequeapi_test
