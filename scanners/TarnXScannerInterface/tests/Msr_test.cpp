#include "TarnXScannerInterface/Msr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"
#include "TarnXScannerInterface/ScannerComm.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "scripted_scanner.h"

namespace tarnx {
namespace {

// Test card data only (the public test number of the card schemes).
constexpr const char* kTrack1 = "%B4111111111111111^DOE/JOHN Q^2512101123456789?";
constexpr const char* kTrack2 = ";4111111111111111=25121011234?";

struct Fmt {
  int bits;
  int offset;
};
constexpr Fmt kAlpha{7, 0x20};
constexpr Fmt kNumeric{5, 0x30};

// Encodes a track as a reader delivers it: leading zeros, each character least significant bit
// first with its odd-parity bit, the LRC character, trailing zeros; packed from the most
// significant bit of each byte. `backward` gives the bit stream of a card swiped the other way.
std::vector<std::uint8_t> Encode(const std::string& text, Fmt f, bool backward = false,
                                 bool bad_parity = false, bool bad_lrc = false) {
  std::vector<int> bits(12, 0);
  const int data_bits = f.bits - 1;
  unsigned lrc = 0;
  auto put = [&](unsigned v, bool flip) {
    int ones = 0;
    for (int i = 0; i < data_bits; ++i) {
      const int b = (v >> i) & 1;
      bits.push_back(b);
      ones += b;
    }
    bits.push_back((ones % 2 == 0) != flip ? 1 : 0);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned v = static_cast<unsigned>(text[i] - f.offset) & ((1u << data_bits) - 1);
    lrc ^= v;
    put(v, bad_parity && i == 3);
  }
  put(bad_lrc ? lrc ^ 1 : lrc, false);
  bits.resize(bits.size() + 13, 0);
  if (backward) std::reverse(bits.begin(), bits.end());
  std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class MsrTest : public ::testing::Test {
 protected:
  MsrTest() {
    msr_.Reset();
    msr_.SetParseFlag(true);
  }
  bool Store(int track, const std::vector<std::uint8_t>& raw) {
    return msr_.StoreRaw(track, raw.data(), raw.size());
  }
  MsrStore msr_;
};

TEST_F(MsrTest, DecodesAndParsesATableOfTracks) {
  struct Case {
    const char* what;
    int track;
    std::string text;
    Fmt fmt;
    bool backward;
    std::string pan, expiry, service, additional, discretionary;
  } cases[] = {
      {"track 1 forwards", 0, kTrack1, kAlpha, false, "4111111111111111", "2512", "101",
       "2512101", "123456789"},
      {"track 1 backwards", 0, kTrack1, kAlpha, true, "4111111111111111", "2512", "101",
       "2512101", "123456789"},
      {"track 2 forwards", 1, kTrack2, kNumeric, false, "4111111111111111", "2512", "101",
       "2512101", "1234"},
      {"track 2 backwards", 1, kTrack2, kNumeric, true, "4111111111111111", "2512", "101",
       "2512101", "1234"},
      {"track 3 own format", 2, "%0123=45^67=89?", kAlpha, false, "0123", "", "", "456789", ""},
      {"track 2 short date", 1, ";41=25?", kNumeric, false, "41", "25", "", "25", ""},
      {"track 2 further separators", 1, ";41=2512=1019=8?", kNumeric, false, "41", "2512", "101",
       "2512101", "98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Store(c.track, Encode(c.text, c.fmt, c.backward)));
    msr_.SetCurrentTrack(c.track);
    EXPECT_EQ(Utf8(msr_.TrackData()), c.text);
    EXPECT_EQ(Utf8(msr_.PrimaryAccountNumber()), c.pan);
    EXPECT_EQ(Utf8(msr_.ExpirationDate()), c.expiry);
    EXPECT_EQ(Utf8(msr_.ServiceCode()), c.service);
    EXPECT_EQ(Utf8(msr_.AdditionalData()), c.additional);
    EXPECT_EQ(Utf8(msr_.DiscretionaryData()), c.discretionary);
  }
}

TEST_F(MsrTest, Track1NameSplitsIntoItsParts) {
  ASSERT_TRUE(Store(0, Encode(kTrack1, kAlpha)));
  EXPECT_EQ(Utf8(msr_.Name()), "DOE/JOHN Q");
  EXPECT_EQ(Utf8(msr_.Surname()), "DOE");
  EXPECT_EQ(Utf8(msr_.FirstName()), "JOHN");
  EXPECT_EQ(Utf8(msr_.MiddleInitial()), "Q");
  ASSERT_TRUE(Store(0, Encode("%B41^CARDHOLDER^2512101?", kAlpha)));
  EXPECT_EQ(Utf8(msr_.Surname()), "CARDHOLDER");  // without '/' all is surname
  EXPECT_EQ(Utf8(msr_.FirstName()), "");
  EXPECT_EQ(Utf8(msr_.MiddleInitial()), "");
}

TEST_F(MsrTest, Track3InTrack2FormatFallsBackUntilTheNextReset) {
  EXPECT_TRUE(Store(2, Encode(kTrack2, kNumeric)));
  msr_.SetCurrentTrack(2);
  EXPECT_EQ(Utf8(msr_.TrackData()), kTrack2);
  EXPECT_EQ(msr_.decoder(2).bits_per_char, 5);
  // Later track-3 data is read in the track-2 format: a 7-bit track no longer decodes...
  EXPECT_FALSE(Store(2, Encode("%0123=45?", kAlpha)));
  EXPECT_EQ(Utf8(msr_.TrackData()), "");
  // ...until the reset restores the formats.
  msr_.Reset();
  EXPECT_EQ(msr_.decoder(2).bits_per_char, 7);
  EXPECT_TRUE(Store(2, Encode("%0123=45?", kAlpha)));
}

TEST_F(MsrTest, DamagedAndOverlongTracksFail) {
  ASSERT_TRUE(Store(1, Encode(kTrack2, kNumeric)));
  msr_.SetCurrentTrack(1);
  // A parity or LRC error fails both directions: the text empties, the parsed fields stay.
  EXPECT_FALSE(Store(1, Encode(kTrack2, kNumeric, false, true)));
  EXPECT_EQ(Utf8(msr_.TrackData()), "");
  EXPECT_EQ(Utf8(msr_.PrimaryAccountNumber()), "4111111111111111");
  EXPECT_FALSE(Store(1, Encode(kTrack2, kNumeric, false, false, true)));
  EXPECT_FALSE(Store(1, std::vector<std::uint8_t>(20, 0)));  // no start sentinel

  // 128 raw bytes are taken, 129 refused without any change.
  EXPECT_TRUE(Store(1, [] {
    auto raw = Encode(kTrack2, kNumeric);
    raw.resize(128, 0);
    return raw;
  }()));
  platform::win::ScopedTraceCapture trace;
  EXPECT_FALSE(Store(1, std::vector<std::uint8_t>(129, 0xFF)));
  EXPECT_EQ(Utf8(msr_.TrackData()), kTrack2);
  ASSERT_EQ(trace.lines().size(), 1u);
  EXPECT_NE(trace.lines()[0].find("rc=0x81"), std::string::npos);  // the length, never data

  // The longest record: 128 bytes of 5-bit characters hold about 200 of them without an end
  // sentinel; decoding stops at the 128-character text instead of overrunning it.
  std::string endless = ";";
  endless.append(300, '1');
  auto raw = Encode(endless, kNumeric);
  raw.resize(128);
  EXPECT_FALSE(Store(1, raw));
  EXPECT_LE(msr_.decoder(1).decoded_length, 128u);
}

TEST(MsrStoreTest, ErrorTextsBeforeResetAndForANegativeTrack) {
  MsrStore msr;
  EXPECT_EQ(Utf8(msr.TrackData()), "[Error]");
  EXPECT_EQ(Utf8(msr.Surname()), "[Error]");
  EXPECT_FALSE(msr.parse_flag());
  EXPECT_EQ(msr.tracks_to_read(), 0);
  msr.Reset();
  EXPECT_EQ(Utf8(msr.TrackData()), "");
  msr.SetCurrentTrack(-1);
  EXPECT_EQ(Utf8(msr.PrimaryAccountNumber()), "[Error]");
  EXPECT_EQ(Utf8(msr.DiscretionaryData()), "[Error]");
  msr.SetCurrentTrack(3);  // ignored
  EXPECT_EQ(msr.current_track(), -1);
  msr.SetCurrentTrack(1);
  msr.StoreText(1, kTrack2, std::strlen(kTrack2));
  EXPECT_EQ(Utf8(msr.TrackData()), kTrack2);
  EXPECT_EQ(Utf8(msr.PrimaryAccountNumber()), "");  // parsing is off
}

// A card swiped before the first reset is decoded with the track formats all the same (the
// older driver resets only on a status purge, which may not come before the first swipe).
TEST(MsrStoreTest, DecodesBeforeTheFirstReset) {
  MsrStore msr;
  msr.SetParseFlag(true);
  const auto raw = Encode(kTrack2, kNumeric);
  EXPECT_TRUE(msr.StoreRaw(1, raw.data(), raw.size()));
  msr.SetCurrentTrack(1);
  EXPECT_EQ(Utf8(msr.TrackData()), kTrack2);
  EXPECT_EQ(Utf8(msr.PrimaryAccountNumber()), "4111111111111111");
  EXPECT_EQ(Utf8(msr.Surname()), "[Error]");  // the name comes only from track 1
}

TEST(MsrStoreTest, ReadsTheSelectedTracksFromTheScanner) {
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride over(clock);
  test::ScannerLink link;
  ScannerComm comm(link.transport.get());
  comm.set_mutex_name("kj-test-msr-" + std::to_string(::getpid()));
  comm.read_timeout_ms = 5000;  // a slow answer on a loaded machine is still an answer
  const auto raw2 = Encode(kTrack2, kNumeric);
  link.scanner->SetResponder([&](const test::ReceivedFrame& f) {
    test::Answer a;
    if (f.command != 89 || f.data.size() != 2 || f.data[1] != 17) {
      a.code = 0xD1;
    } else if (f.data[0] == 2) {
      a.data = {2, 0, static_cast<std::uint8_t>(raw2.size())};
      a.data.insert(a.data.end(), raw2.begin(), raw2.end());
    } else if (f.data[0] == 4) {
      a.data = {4, 0, 100, 0xFF, 0xFF};  // claims more than the reply holds
    } else {
      a.code = 0xDD;
    }
    return a;
  });
  MsrStore msr;
  msr.Reset();
  msr.SetParseFlag(true);
  msr.StoreText(2, "%KEPT?", 6);
  msr.SetTracksToRead(0x6);
  msr.ReadFromScanner(comm);
  const auto frames = link.scanner->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, (std::vector<std::uint8_t>{2, 17}));
  EXPECT_EQ(frames[1].data, (std::vector<std::uint8_t>{4, 17}));
  msr.SetCurrentTrack(1);
  EXPECT_EQ(Utf8(msr.PrimaryAccountNumber()), "4111111111111111");
  // Track 3's answer claimed bytes it did not carry: it was not read, the earlier text stays.
  msr.SetCurrentTrack(2);
  EXPECT_EQ(Utf8(msr.TrackData()), "%KEPT?");
}

}  // namespace
}  // namespace tarnx
