// The data-stream managers: de-framing with the lost-line rules, the image options, transport
// records, and a stream's life on the simulated scanner (armed, stopped, ready, taken; a buffer
// that overflows or a device that goes away hands out nothing).
#include "KVXSorl_AgentDll/DataManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/win/testing/wait_for.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

using namespace kvxsorl;

constexpr int kPixels = 4;  // a tiny line of 4 grey pixels
const ImageGeometry kGeometry{100, kPixels, 1};

std::vector<std::uint8_t> Record(int number, std::uint8_t fill) {
  std::vector<std::uint8_t> r;
  for (int i = 0; i < 5; ++i) {
    r.push_back(0x00);
    r.push_back(0xFF);
  }
  r.push_back(static_cast<std::uint8_t>(number));
  r.push_back(static_cast<std::uint8_t>(number >> 8));
  r.insert(r.end(), kPixels, fill);
  return r;
}

// 16 run-in records, the numbered records (each line filled with its number's low byte), and a
// closing record the scan never reaches.
std::vector<std::uint8_t> Stream(const std::vector<int>& numbers) {
  std::vector<std::uint8_t> s;
  for (int i = 0; i < 16; ++i) {
    auto r = Record(900 + i, 0x33);
    s.insert(s.end(), r.begin(), r.end());
  }
  for (int n : numbers) {
    auto r = Record(n, static_cast<std::uint8_t>(n));
    s.insert(s.end(), r.begin(), r.end());
  }
  auto closing = Record(0, 0x44);
  s.insert(s.end(), closing.begin(), closing.end());
  return s;
}

std::vector<int> LinesOf(const std::vector<std::uint8_t>& out, std::size_t n) {
  std::vector<int> lines;
  for (std::size_t i = 0; i + kPixels <= n; i += kPixels) lines.push_back(out[i]);
  return lines;
}

TEST(Deframe, LostLineTable) {
  // Where each expectation comes from: a line is kept once its successor arrives above the skip
  // threshold; a gap or a step back drops the line before it and counts the gap; the last line
  // is never kept by de-framing.
  struct Case {
    const char* what;
    std::vector<int> records;
    int skip;
    std::vector<int> kept;
    int lost;
  } cases[] = {
      {"gap of one", {100, 101, 102, 104, 105}, 0, {100, 101, 104}, 1},
      {"in order", {10, 11, 12, 13}, 0, {10, 11, 12}, 0},
      {"skip threshold", {148, 149, 150, 151, 152}, 150, {150, 151}, 0},
      {"step back", {50, 51, 52, 40, 41, 42}, 0, {50, 51, 40, 41}, 0},
      {"gap of three", {7, 8, 12, 13}, 0, {7, 12}, 3},
  };
  for (const auto& c : cases) {
    ImageDataManager m(0);
    ASSERT_EQ(m.SetUpTables(kGeometry), 0);
    auto s = Stream(c.records);
    int lost = -1;
    const std::size_t n = m.Deframe(s.data(), s.size(), c.skip, &lost);
    EXPECT_EQ(LinesOf(s, n), c.kept) << c.what;
    EXPECT_EQ(lost, c.lost) << c.what;
  }
}

TEST(ImagePostProcess, DropsTheLastLineAndTheTailAndAppliesOptions) {
  ImageDataManager m(0);
  ASSERT_EQ(m.SetUpTables(kGeometry), 0);
  auto s = Stream({100, 101, 102, 104, 105});
  long r = m.PostProcess(s.data(), s.size(), s.size());
  EXPECT_EQ(r, 2 * kPixels);
  EXPECT_EQ(LinesOf(s, r), (std::vector<int>{100, 101}));
  EXPECT_EQ(m.lost_lines(), 1);

  // A tail of two lines beyond the last, and the lines in reverse order.
  s = Stream({20, 21, 22, 23, 24, 25, 26});
  m.SetTail(2);
  m.Arm(kOptReverseLines);  // no thread: only the options are taken
  r = m.PostProcess(s.data(), s.size(), s.size());
  EXPECT_EQ(LinesOf(s, r), (std::vector<int>{22, 21, 20}));

  // The tail is used once.
  s = Stream({20, 21, 22, 23, 24, 25});
  r = m.PostProcess(s.data(), s.size(), s.size());
  EXPECT_EQ(LinesOf(s, r), (std::vector<int>{23, 22, 21, 20}));

  // Too few lines: nothing usable.
  s = Stream({5, 6});
  EXPECT_EQ(m.PostProcess(s.data(), s.size(), s.size()), 0);
  // More bytes than the buffer holds.
  EXPECT_EQ(m.PostProcess(s.data(), s.size(), s.size() - 1), 0);
}

TEST(ImagePostProcess, MirrorsEachLine) {
  ImageDataManager m(0);
  ASSERT_EQ(m.SetUpTables(kGeometry), 0);
  auto s = Stream({1, 2, 3});
  // Give line 1 distinct pixels: the first record after the run-in.
  const std::size_t at = 16 * (kPixels + 12) + 12;
  for (int i = 0; i < kPixels; ++i) s[at + i] = static_cast<std::uint8_t>(0x60 + i);
  m.Arm(kOptMirror);
  const long r = m.PostProcess(s.data(), s.size(), s.size());
  ASSERT_EQ(r, kPixels);
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.begin() + kPixels),
            (std::vector<std::uint8_t>{0x63, 0x62, 0x61, 0x60}));
}

TEST(ImagePostProcess, ShadingAndDecimation) {
  // Gain 200 on value 100: 200 x 100 >> 7 = 156 with the 128 scale, >> 6 = 312 -> 255 without.
  struct Case {
    std::uint32_t options;
    std::uint8_t dark, gain, value, expected;
  } cases[] = {
      {kOptShading | kOptCorrectCapture | kOptGainScale128, 0, 200, 100, 156},
      {kOptShading | kOptCorrectCapture, 0, 200, 100, 255},
      {kOptShading | kOptCorrectCapture | kOptDarkSubtract, 20, 64, 100, 80},
      {kOptShading | kOptCorrectCapture | kOptDarkSubtract, 120, 64, 100, 0},
      {kOptShading, 20, 200, 100, 100},  // not corrected without 0x04
  };
  for (const auto& c : cases) {
    ImageDataManager m(0);
    ASSERT_EQ(m.SetUpTables(kGeometry), 0);
    m.SetGain(std::vector<std::uint8_t>(kPixels, c.gain));
    m.SetDark(std::vector<std::uint8_t>(kPixels, c.dark));
    auto s = Stream({c.value, c.value + 1, c.value + 2});
    const std::size_t first = 16 * (kPixels + 12) + 12;
    std::fill_n(s.begin() + first, kPixels, c.value);
    m.Arm(c.options);
    ASSERT_EQ(m.PostProcess(s.data(), s.size(), s.size()), kPixels);
    EXPECT_EQ(s[0], c.expected) << c.options << " " << int(c.value);
    // Each dark reference serves one capture.
    if (c.options & kOptCorrectCapture) {
      EXPECT_EQ(m.dark(), std::vector<std::uint8_t>(kPixels, 0));
    }
  }

  // Decimation keeps every fifth byte: 1003 bytes of lines keep 200.
  ImageDataManager wide(0);
  ASSERT_EQ(wide.SetUpTables({10, 1003, 1}), 0);
  std::vector<std::uint8_t> s;
  for (int n = 0; n < 16 + 4; ++n) {
    for (int i = 0; i < 5; ++i) s.insert(s.end(), {0x00, 0xFF});
    s.insert(s.end(), {static_cast<std::uint8_t>(n), 0});
    for (int i = 0; i < 1003; ++i) s.push_back(static_cast<std::uint8_t>(i % 250 + 1));
  }
  wide.Arm(kOptDecimate);
  ASSERT_EQ(wide.PostProcess(s.data(), s.size(), s.size()), 200);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(s[k], (5 * k) % 250 + 1) << k;
}

TEST(Transport, DecodesRecords) {
  // 0xFF 0x01 0x02 0x41 0x05 0x06: A = -(0x0100 | 0x80 | 0x02), B = 0x0500 | 0x06.
  std::vector<std::uint8_t> b = {0x17, 0xFF, 0x01, 0x02, 0x41, 0x05, 0x06,
                                 0xFF, 0x00, 0xFF,  // a 0xFF inside: restart there
                                 0x00, 0x7F, 0x20, 0x07, 0x7F};
  const std::size_t n = DecodeTransportRecords(b.data(), b.size());
  ASSERT_EQ(n, 8u);
  auto value = [&](int k) { return static_cast<std::uint16_t>(b[2 * k] | b[2 * k + 1] << 8); };
  EXPECT_EQ(value(0), static_cast<std::uint16_t>(-0x0182));
  EXPECT_EQ(value(1), 0x0506);
  // The record ending at the last byte is whole and decoded: A = 0x007F, B = 0x07FF.
  EXPECT_EQ(value(2), 0x007F);
  EXPECT_EQ(value(3), 0x07FF);
}

class StreamLife : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner = std::make_shared<sim::usbscanner::SimScanner>(sim::usbscanner::Identity{});
    bus.Plug(scanner);
    ASSERT_EQ(link.Open("usb:sim-1", kOpenWithData), 0);
  }
  // Waits until the manager is no longer collecting.
  void Stop(DataManager& m) {
    m.StopAndWait();
    ASSERT_FALSE(m.Armed());
  }
  sim::usbscanner::SimUsbBus bus;
  std::shared_ptr<sim::usbscanner::SimScanner> scanner;
  UsbLink link{&bus};
};

TEST_F(StreamLife, ArmedStreamCollectsUntilStoppedAndIsTakenOnce) {
  MICRDataManager micr(2);
  EXPECT_EQ(micr.Arm(0), kStreamNotStarted);
  EXPECT_EQ(micr.Start(nullptr, 0, -1), kStreamNullLink);
  ASSERT_EQ(micr.Start(&link, 0, -1), 0);
  EXPECT_EQ(micr.Start(&link, 0, -1), kStreamStarted);
  EXPECT_EQ(micr.capacity(), kMicrStreamSize);

  std::vector<std::uint8_t> wave(3000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_EQ(micr.Arm(0), 0);
  scanner->QueueStream(2, wave);
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return scanner->stream_backlog(2) == 0; }));
  Stop(micr);

  std::uint8_t status = 0;
  std::size_t count = 0;
  ASSERT_TRUE(micr.TryStatus(&status, &count));
  EXPECT_EQ(status, kStreamReady);
  EXPECT_EQ(count, wave.size());
  std::vector<std::uint8_t> out(wave.size());
  EXPECT_EQ(micr.TryTake(out.data(), out.size() - 1), -14);
  EXPECT_EQ(micr.TryTake(out.data(), out.size()), static_cast<int>(wave.size()));
  EXPECT_EQ(out, wave);
  EXPECT_EQ(micr.TryTake(out.data(), out.size()), 0);  // emptied

  // Armed and stopped with nothing sent: finished without data.
  ASSERT_EQ(micr.Arm(0), 0);
  Stop(micr);
  ASSERT_TRUE(micr.TryStatus(&status, &count));
  EXPECT_EQ(status, kStreamEmpty);
  micr.Release();
  EXPECT_EQ(micr.Arm(0), kStreamNotStarted);
}

TEST_F(StreamLife, OverflowAndRemovalHandOutNothing) {
  MotorDataManager motor(3);
  ASSERT_EQ(motor.Start(&link, 0, -1), 0);
  // More than the bounded buffer holds: the read ends full and the collection is refused.
  ASSERT_EQ(motor.Arm(0), 0);
  scanner->QueueStream(3, std::vector<std::uint8_t>(kMotorStreamSize + 4096, 0x11));
  EXPECT_TRUE(platform::win::testing::WaitFor([&] { return !motor.Armed(); }));
  EXPECT_FALSE(motor.Armed());
  std::uint8_t status = 0;
  std::size_t count = 1;
  ASSERT_TRUE(motor.TryStatus(&status, &count));
  EXPECT_EQ(status, kStreamEmpty);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(motor.TakeFailure());
  EXPECT_FALSE(motor.TakeFailure());

  // The device leaves mid-stream.
  ImageDataManager front(0);
  ASSERT_EQ(front.SetUpTables(kGeometry), 0);
  ASSERT_EQ(front.StartImage(&link, -1), 0);
  ASSERT_EQ(front.Arm(kInitialImageOptions), 0);
  scanner->QueueStream(0, Stream({1, 2, 3, 4, 5}));
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return scanner->stream_backlog(0) == 0; }));
  bus.Unplug("usb:sim-1");
  EXPECT_TRUE(platform::win::testing::WaitFor([&] { return !front.Armed(); }));
  ASSERT_FALSE(front.Armed());
  ASSERT_TRUE(front.TryStatus(&status, &count));
  EXPECT_EQ(status, kStreamEmpty);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(front.TakeFailure());
  front.Release();
  motor.Release();
}

}  // namespace
