// Framing of what the scanner sends on the command pipe into packets.
//
// Blocks, tried in this order at each position:
//   status block  4 bytes: first & 0x93 == 0x10, the other three & 0x90 == 0
//   reply block   first byte one of 1 5 7 9 ; = _ {, up to and including the next 00 byte (or
//                 to the end of what is at hand: a reply is never carried)
//   header block  "S", selector at offset 8 fixes its length (11 to 19 bytes); for selectors
//                 0x22-0x24 a body follows on the data pipe: the 32-bit little-endian value at
//                 offsets 4-7, plus 8, is the block's whole length
// Bytes that start no block are raw; a run of them goes out as one raw packet before the next
// block. An incomplete status or header block at the end is carried into the next read.
//
// The receiver never reads outside its 256-byte buffer: reads are at most 100 bytes, and a
// carried block (at most 18 bytes) is moved to the front when a full read would not fit behind
// it. A header body is bounded (kMaxHeaderBody) before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace linkgate {

inline constexpr std::size_t kReceiveBufferSize = 256;
inline constexpr std::size_t kReadSize = 100;
// The largest header body the receiver takes; a block announcing more is dropped.
inline constexpr std::size_t kMaxHeaderBody = 16u * 1024 * 1024;

enum class Match { kNone, kIncomplete, kBlock };

struct FrameMatch {
  Match match = Match::kNone;
  std::int32_t kind = 0;    // packet kind (linkgate.h) of a block
  std::size_t length = 0;   // bytes of the block at hand (a header: its fixed part)
};

// The block that starts at bytes[0], judged from what is at hand.
FrameMatch FrameAt(std::span<const std::uint8_t> bytes);
// The fixed length of a header block with this selector, 0 for none.
std::size_t HeaderLength(std::uint8_t selector);
// Whether a header with this selector carries a body on the data pipe.
bool HeaderHasBody(std::uint8_t selector);

class Receiver {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // One complete packet; `block_length` is what it took in the receive buffer.
    virtual void Packet(std::int32_t kind, std::vector<std::uint8_t> data,
                        std::size_t block_length) = 0;
    // Reads exactly `out.size()` body bytes from the data pipe; false abandons the block.
    virtual bool ReadBody(std::span<std::uint8_t> out) = 0;
    // False once the device went away: what is left of the read is dropped.
    virtual bool Connected() = 0;
  };

  // Where the next read goes (kReadSize bytes, behind any carried bytes).
  std::span<std::uint8_t> ReadSpace();
  // Frames the carried bytes and the `count` bytes just read into ReadSpace().
  void Received(std::size_t count, Sink& sink);
  // Drops any carried bytes.
  void Reset() { start_ = carried_ = 0; }
  std::size_t carried() const { return carried_; }

 private:
  std::uint8_t buffer_[kReceiveBufferSize] = {};
  std::size_t start_ = 0;    // where the carried bytes begin
  std::size_t carried_ = 0;  // how many there are
};

}  // namespace linkgate
