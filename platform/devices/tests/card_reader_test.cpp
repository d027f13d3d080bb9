/*
 * Drives the simulated card reader through swipes and text commands and checks what it then
 * exposes. A card read is built first, plain or encrypting, and passed to Swipe, after which the
 * track getters and callbacks show the result. In flash mode a swipe is only stored: "16" replies
 * with the number stored, "17" delivers the oldest and "18" drops it. The reader must be opened
 * before it is swiped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/simulated_card_reader.h"

namespace platform::devices {
namespace {

TEST(SimulatedCardReader, TracksAsTheCardCarriesThem) {
  const CardRead plain = PlainCardRead("4111111111111111", "2512", "DOE/JANE");
  // The expiry "2512" follows the second separator on track 1 and the "=" on track 2.
  EXPECT_EQ(plain.tracks[0], "%B4111111111111111^DOE/JANE^25121010000000000000?");
  EXPECT_EQ(plain.tracks[1], ";4111111111111111=251210100000000000?");
  EXPECT_EQ(plain.card_data, plain.tracks[0]);

  const CardRead enc = EncryptingCardRead("4111111111111111", "2512", "DOE/JANE");
  EXPECT_EQ(enc.readable[0].substr(0, 3), "%B4");
  EXPECT_EQ(enc.readable[0].find("41111111"), std::string::npos);  // middle masked
  // The full card number must appear in none of the track values, whichever track is looked at.
  for (const std::string& t : enc.tracks) {
    EXPECT_EQ(t.find("4111111111111111"), std::string::npos);
  }
  EXPECT_FALSE(enc.value_b.empty());
}

// An encrypting reader's key serial counts up at each swipe and the tracks are enciphered under
// it: the same card swiped twice never reads alike (a replayed read is told from a new one).
TEST(SimulatedCardReader, EncryptingReaderGivesANewKeySerialAndCipherTextPerSwipe) {
  SimulatedCardReader reader;
  reader.SetReaderOpen(true);
  const CardRead card = EncryptingCardRead("4111111111111111", "2512", "DOE/JANE");
  std::vector<std::string> serials, tracks1, tracks2;
  for (int i = 0; i < 3; ++i) {
    reader.Swipe(card);
    serials.push_back(reader.ValueB());
    tracks1.push_back(reader.TrackData(1));
    tracks2.push_back(reader.TrackData(2));
    EXPECT_EQ(reader.ValueB().size(), 20u);
    EXPECT_EQ(reader.TrackData(1).find("4111111111111111"), std::string::npos);
    EXPECT_EQ(reader.ReadableTrack(1), card.readable[0]);
  }
  // Of the 20 characters the first 14 stay fixed, so only the last six can differ between swipes.
  EXPECT_EQ(serials[0].substr(0, 14), serials[1].substr(0, 14));  // same key set and device
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      EXPECT_NE(serials[i], serials[j]);
      EXPECT_NE(tracks1[i], tracks1[j]);
      EXPECT_NE(tracks2[i], tracks2[j]);
    }
  }
  // A flash reader keeps each read as it was enciphered at its swipe.
  reader.SetFlashMode(true);
  reader.Swipe(card);
  reader.Swipe(card);
  std::string reply;
  reader.SendCommand("17", reply);
  // "17" exposes the oldest stored read, so after "18" drops it the next "17" shows the second
  // swipe of the same card, with another serial.
  const std::string first = reader.ValueB();
  reader.SendCommand("18", reply);
  reader.SendCommand("17", reply);
  EXPECT_NE(reader.ValueB(), first);
}

TEST(SimulatedCardReader, AbsentReaderStaysClosedAndRaisesNothing) {
  SimulatedCardReader reader;
  int events = 0;
  reader.OnCardData = [&] { ++events; };
  reader.OnReadError = [&] { ++events; };
  reader.SetAttached(false);
  // Opening has no effect while the reader is detached, so the handlers set above must stay silent
  // for both a good and a failed read.
  reader.SetReaderOpen(true);
  EXPECT_FALSE(reader.ReaderOpen());
  reader.Swipe(PlainCardRead("4111111111111111", "2512", "A/B"));
  reader.FailRead();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(reader.TrackData(1), "");
}

TEST(SimulatedCardReader, FlashMemoryCountsDeliversAndDrops) {
  SimulatedCardReader reader;
  reader.SetReaderOpen(true);
  reader.SetFlashMode(true);
  std::vector<std::string> delivered;
  reader.OnCardData = [&] { delivered.push_back(reader.TrackData(2)); };
  reader.Swipe(PlainCardRead("4111111111111111", "2512", "A/B"));
  reader.Swipe(PlainCardRead("5500000000000004", "2601", "C/D"));
  // Nothing is delivered at swipe time in flash mode; the callback waits for "17".
  EXPECT_TRUE(delivered.empty());

  std::string reply;
  reader.SendCommand("16", reply);
  EXPECT_EQ(reply, "2");
  reader.SendCommand("17", reply);
  reader.SendCommand("17", reply);  // the oldest again until it is dropped
  reader.SendCommand("18", reply);
  reader.SendCommand("17", reply);
  reader.SendCommand("18", reply);
  reader.SendCommand("16", reply);
  EXPECT_EQ(reply, "0");
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].substr(0, 5), ";4111");
  EXPECT_EQ(delivered[1].substr(0, 5), ";4111");
  EXPECT_EQ(delivered[2].substr(0, 5), ";5500");

  reader.Swipe(PlainCardRead("4111111111111111", "2512", "A/B"));
  // A stuck reader still accepts "18" but drops nothing, so the count stays at 1.
  reader.SetStuck(true);
  reader.SendCommand("18", reply);
  reader.SendCommand("16", reply);
  EXPECT_EQ(reply, "1");
  // Seven commands before the last swipe and two after it; the one that had no effect is counted
  // too.
  EXPECT_EQ(reader.Commands().size(), 9u);
}

}  // namespace
}  // namespace platform::devices
