// Framing of the command pipe: blocks, raw runs, carried blocks and header bodies.
#include "framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "linkgate/linkgate.h"

namespace linkgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Seen {
  std::int32_t kind;
  Bytes data;
  std::size_t block_length;
  bool operator==(const Seen&) const = default;
};

class FakeSink : public Receiver::Sink {
 public:
  void Packet(std::int32_t kind, Bytes data, std::size_t block_length) override {
    seen.push_back({kind, std::move(data), block_length});
  }
  bool ReadBody(std::span<std::uint8_t> out) override {
    ++body_reads;
    if (body.size() < out.size()) return false;
    std::memcpy(out.data(), body.data(), out.size());
    body.erase(body.begin(), body.begin() + static_cast<long>(out.size()));
    return true;
  }
  bool Connected() override { return connected; }

  std::vector<Seen> seen;
  Bytes body;
  int body_reads = 0;
  bool connected = true;
};

void Feed(Receiver& r, FakeSink& sink, const Bytes& bytes) {
  std::span<std::uint8_t> space = r.ReadSpace();
  ASSERT_LE(bytes.size(), space.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  r.Received(bytes.size(), sink);
}

Bytes Header(std::uint8_t selector, std::uint32_t announced, std::size_t fixed) {
  Bytes h(fixed, 0x20);
  h[0] = 'S';
  std::memcpy(h.data() + 4, &announced, 4);
  h[8] = selector;
  return h;
}

TEST(FramerTest, BlocksOfOneRead) {
  struct Case {
    const char* what;
    Bytes in;
    std::vector<Seen> out;
  };
  const std::vector<Case> cases = {
      {"reply then status",
       {0x31, 0x41, 0x42, 0x00, 0x14, 0x00, 0x00, 0x0F},
       {{LINKGATE_REPLY_BLOCK, {0x31, 0x41, 0x42, 0x00}, 4},
        {LINKGATE_STATUS_BLOCK, {0x14, 0x00, 0x00, 0x0F}, 4}}},
      {"raw run before a reply",
       {0x00, 0x00, '_', '1', 0x00},
       {{LINKGATE_RAW_BYTES, {0x00, 0x00}, 2}, {LINKGATE_REPLY_BLOCK, {'_', '1', 0x00}, 3}}},
      {"reply without its zero runs to the end",
       {'{', 'A', 'B'},
       {{LINKGATE_REPLY_BLOCK, {'{', 'A', 'B'}, 3}}},
      {"status pattern broken by the second byte is raw",
       {0x10, 0x80, 0x02},
       {{LINKGATE_RAW_BYTES, {0x10, 0x80, 0x02}, 3}}},
      {"header of an unknown selector is raw",
       {'S', 1, 2, 3, 4, 5, 6, 7, 0x99, 0x02},
       {{LINKGATE_RAW_BYTES, {'S', 1, 2, 3, 4, 5, 6, 7, 0x99, 0x02}, 10}}},
  };
  for (const Case& c : cases) {
    Receiver r;
    FakeSink sink;
    Feed(r, sink, c.in);
    EXPECT_EQ(sink.seen, c.out) << c.what;
    EXPECT_EQ(r.carried(), 0u) << c.what;
  }
}

TEST(FramerTest, IncompleteBlocksAreCarriedIntoTheNextRead) {
  Receiver r;
  FakeSink sink;
  Feed(r, sink, {0x00, 0x10, 0x00});
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0], (Seen{LINKGATE_RAW_BYTES, {0x00}, 1}));
  EXPECT_EQ(r.carried(), 2u);
  Feed(r, sink, {0x00, 0x0F});
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_EQ(sink.seen[1], (Seen{LINKGATE_STATUS_BLOCK, {0x10, 0x00, 0x00, 0x0F}, 4}));

  // A header split over three reads.
  Bytes header = Header(0x10, 3, 11);
  Feed(r, sink, Bytes(header.begin(), header.begin() + 5));
  Feed(r, sink, Bytes(header.begin() + 5, header.begin() + 9));
  EXPECT_EQ(sink.seen.size(), 2u);
  Feed(r, sink, Bytes(header.begin() + 9, header.end()));
  ASSERT_EQ(sink.seen.size(), 3u);
  EXPECT_EQ(sink.seen[2], (Seen{LINKGATE_HEADER_BLOCK, header, 11}));
}

TEST(FramerTest, CarriedBlocksStayInsideTheBuffer) {
  // Reads that each end in half a status block walk the carried bytes along the buffer; the
  // receiver must move them to the front before a full read would pass its end.
  Receiver r;
  FakeSink sink;
  Bytes read(kReadSize, 0x00);
  read[kReadSize - 2] = 0x10;
  read[kReadSize - 1] = 0x00;
  for (int i = 0; i < 20; ++i) {
    std::span<std::uint8_t> space = r.ReadSpace();
    ASSERT_EQ(space.size(), kReadSize);
    Feed(r, sink, read);
  }
  // Each read after the first completes the carried block with its own two zero bytes.
  std::size_t status_blocks = 0;
  for (const Seen& s : sink.seen) status_blocks += s.kind == LINKGATE_STATUS_BLOCK;
  EXPECT_EQ(status_blocks, 19u);
}

TEST(FramerTest, HeaderBodiesComeFromTheDataPipe) {
  Receiver r;
  FakeSink sink;
  for (std::uint8_t i = 0; i < 89; ++i) sink.body.push_back(i);
  Bytes header = Header(0x22, 100, 19);
  Feed(r, sink, header);
  ASSERT_EQ(sink.seen.size(), 1u);
  const Seen& s = sink.seen[0];
  EXPECT_EQ(s.kind, LINKGATE_HEADER_BLOCK);
  ASSERT_EQ(s.data.size(), 108u);
  EXPECT_EQ(s.block_length, 19u);
  EXPECT_EQ(Bytes(s.data.begin(), s.data.begin() + 19), header);
  EXPECT_EQ(s.data[19], 0);
  EXPECT_EQ(s.data[107], 88);

  // Selectors without a body give the fixed header whatever the length field says.
  Feed(r, sink, Header(0x25, 5000, 13));
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_EQ(sink.seen[1].data.size(), 13u);
  EXPECT_EQ(sink.body_reads, 1);
}

TEST(FramerTest, OversizedOrBrokenBodiesDropTheBlockOnly) {
  Receiver r;
  FakeSink sink;
  // Announces 4 GB: nothing is allocated or read, the next block still frames.
  Bytes in = Header(0x23, 0xFFFFFFF0u, 19);
  for (std::uint8_t b : {0x14, 0x00, 0x00, 0x0F}) in.push_back(b);
  Feed(r, sink, in);
  EXPECT_EQ(sink.body_reads, 0);
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0].kind, LINKGATE_STATUS_BLOCK);

  // The data pipe fails: the header is abandoned.
  Feed(r, sink, Header(0x24, 50, 18));
  EXPECT_EQ(sink.body_reads, 1);
  EXPECT_EQ(sink.seen.size(), 1u);
}

TEST(FramerTest, ALostDeviceDropsTheRestOfTheRead) {
  Receiver r;
  FakeSink sink;
  sink.connected = false;
  Feed(r, sink, {'_', 'A', 0x00, '_', 'B', 0x00, 0x10});
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(r.carried(), 0u);
}

}  // namespace
}  // namespace linkgate
