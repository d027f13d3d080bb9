// The family's frames against bytes worked out by hand: S is the sum of every byte before the
// checksum, C = (NOT S) AND 0x7F7F, low byte first.
#include "TarnFrame/Frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Command(std::uint8_t command, std::uint8_t id, const Bytes& data) {
  std::uint8_t frame[kMaxCommandFrame];
  const std::size_t n = EncodeCommandFrame(command, id, data, frame);
  return Bytes(frame, frame + n);
}

TEST(FrameTest, CommandAndReplyFramesByHand) {
  const struct {
    const char* what;
    Bytes frame, expected;
  } cases[] = {
      // The presence check and its answer: S = 0x82 and 0x90.
      {"ping", Command(0x7F, 1, {}), {0x02, 0x7F, 0x01, 0x00, 0x7D, 0x7F}},
      {"ping reply", EncodeReplyFrame(0x7F, 1, 0x10, {}), {0x7F, 0x01, 0x10, 0x00, 0x6F, 0x7F}},
      // A memory read with three data bytes: S = 0x70, C = 0x7F0F.
      {"memory read", Command(0x35, 2, {0x00, 0x30, 0x04}),
       {0x02, 0x35, 0x02, 0x03, 0x00, 0x30, 0x04, 0x0F, 0x7F}},
      // A reply with data: S = 0x40, C = 0x7F3F.
      {"reply with data", EncodeReplyFrame(0x22, 5, 0x10, Bytes{1, 2, 3}),
       {0x22, 0x05, 0x10, 0x03, 0x01, 0x02, 0x03, 0x3F, 0x7F}},
      // A sum past one byte: S = 0x028B, NOT S = 0xFD74, C = 0x7D74.
      {"sum past a byte", Command(0x0A, 127, {0xFF, 0xFF}),
       {0x02, 0x0A, 0x7F, 0x02, 0xFF, 0xFF, 0x74, 0x7D}},
      // A refusal: S = 0x011C, NOT S = 0xFEE3, C = 0x7E63.
      {"refusal", EncodeReplyFrame(0x36, 9, 0xDD, {}), {0x36, 0x09, 0xDD, 0x00, 0x63, 0x7E}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.frame, c.expected) << c.what;
}

TEST(FrameTest, TheLongestCommandFrameAndOneByteTooMany) {
  // 249 bytes of 0xFF after 02 FF 7F F9: S = 0x279 + 249 x 0xFF = 0xFA80, C = 0x057F; both
  // checksum bytes keep their top bit clear.
  const Bytes frame = Command(0xFF, 127, Bytes(249, 0xFF));
  ASSERT_EQ(frame.size(), kMaxCommandFrame);
  EXPECT_EQ(frame[253], 0x7F);
  EXPECT_EQ(frame[254], 0x05);
  EXPECT_EQ(FrameChecksum(std::span(frame).first(253)), 0x057F);
  std::uint8_t out[kMaxCommandFrame];
  EXPECT_EQ(EncodeCommandFrame(0x01, 1, Bytes(250), out), 0u);
  // A reply's data is cut to what its length byte can say.
  EXPECT_EQ(EncodeReplyFrame(0x31, 1, 0x10, Bytes(300, 7)).size(), 4u + 255 + 2);
}

TEST(FrameTest, WriteIdsRunOneToOneHundredTwentySevenThenZero) {
  EXPECT_EQ(NextWriteId(0), 1);
  EXPECT_EQ(NextWriteId(126), 127);
  EXPECT_EQ(NextWriteId(127), 0);
  EXPECT_EQ(NextWriteId(200), 0);  // never past the largest id
}

TEST(FrameTest, TheDecoderTakesOnlyWholeFramesAndChecksTheSum) {
  Bytes reply = {0x22, 0x05, 0x10, 0x03, 0x01, 0x02, 0x03, 0x3F, 0x7F, 0xAA};  // and a stray byte
  auto f = DecodeReplyFrame(reply);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->command, 0x22);
  EXPECT_EQ(f->write_id, 0x05);
  EXPECT_EQ(f->reply_code, kReplySuccess);
  EXPECT_EQ(f->data, (Bytes{1, 2, 3}));
  EXPECT_EQ(f->checksum_received, 0x7F3F);
  EXPECT_TRUE(f->checksum_ok);
  EXPECT_EQ(f->size, 9u);
  for (std::size_t cut = 0; cut < 9; ++cut) {
    EXPECT_FALSE(DecodeReplyFrame(std::span(reply).first(cut)).has_value()) << cut;
  }
  // One bit off in the data, or in either checksum byte.
  for (std::size_t at : {4u, 7u, 8u}) {
    Bytes bad = reply;
    bad[at] ^= 1;
    EXPECT_FALSE(DecodeReplyFrame(bad)->checksum_ok) << at;
  }
  // The largest length byte announces 255 bytes: nothing is read beyond what was handed over.
  const Bytes header = {0x31, 0x01, 0x10, 0xFF, 0x00};
  EXPECT_FALSE(DecodeReplyFrame(header).has_value());
}

}  // namespace
}  // namespace tarnx
