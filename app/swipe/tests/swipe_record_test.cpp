/*
 * Pins down the text handling behind a card swipe, with no window or gateway involved. A simulated
 * reader's fields become one bar-separated record, the card text gives a card type, and a reader's
 * reply gives a count. The last test covers the holder that keeps the record and its encrypted
 * form until they are wiped.
 */
#include <gtest/gtest.h>

#include "app/swipe/swipe_record.h"
#include "platform/devices/simulated_card_reader.h"

namespace kj::swipe {
namespace {

namespace dev = platform::devices;

dev::SimulatedCardReader ReaderHolding(const dev::CardRead& read) {
  dev::SimulatedCardReader reader;
  reader.SetReaderOpen(true);
  reader.Swipe(read);
  return reader;
}

TEST(SwipeRecord, FieldsInRecordOrder) {
  dev::CardRead read{.tracks = {"T1", "T2", "T3"},
                     .readable = {},
                     .card_data = {},
                     .value_a = 5,
                     .value_b = "b",
                     .value_c = "c",
                     .value_d = "d",
                     .clear = {}};
  EXPECT_EQ(BuildSwipeRecord(ReaderHolding(read)), "|0000|T1|T2|T3|5|b|c||d|||");

  // Empty fields keep their bars: this record has twelve, like the full one above, so a field is
  // found by position.
  read = {};
  read.value_a = -12;  // a negative reader value keeps its sign
  EXPECT_EQ(BuildSwipeRecord(ReaderHolding(read)), "|0000||||-12|||||||");
}

TEST(SwipeRecord, CardTypeByFirstDigit) {
  // Text that ends before any digit, such as "%B", gives an empty type, as an unlisted digit does.
  const struct {
    const char* card_text;
    const char* type;
  } cases[] = {
      {"%B3782", "American Express"}, {"%B4111", "VISA"}, {"%B5500", "Master Card"},
      {"%B6011", "Discover"},         {"%B7000", ""},     {"%B", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardTypeName(CardDigit(c.card_text)), c.type) << c.card_text;
  }
}

TEST(SwipeRecord, FlashCountReadsTheLeadingNumber) {
  // Leading blanks are skipped, 1.6 rounds to 2, text without a number counts as 0, and fourteen
  // nines stop at 1000000000.
  const struct {
    const char* reply;
    long count;
  } cases[] = {{"3", 3}, {"0", 0}, {"", 0}, {"abc", 0}, {" 2 reads", 2}, {"1.6", 2},
               {"-1", -1}, {"99999999999999", 1000000000L}};
  for (const auto& c : cases) EXPECT_EQ(FlashCount(c.reply), c.count) << c.reply;
}

TEST(SwipeRecord, CaptureWipesBothTexts) {
  SwipeCapture capture;
  // The second text contains the first, so wiping only one would leave track data in memory.
  capture.Set("|0000|T1|", "R1R2|0000|T1|");
  EXPECT_EQ(capture.Encrypted(), "R1R2|0000|T1|");
  capture.Wipe();
  EXPECT_EQ(capture.Record(), "");
  EXPECT_EQ(capture.Encrypted(), "");
}

}  // namespace
}  // namespace kj::swipe
