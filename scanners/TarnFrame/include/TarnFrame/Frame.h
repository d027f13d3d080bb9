// The second scanner family's command frame, its reply frame and the words both carry: what the
// drivers of both models, the USB agent and the scanners behind it all speak. Every carrier
// (serial line, agent pipe, USB link) carries the same frames. A library of its own, below the
// agent and both drivers, so none of them needs another's code to build or check a frame.
//
// Command, host to scanner (n + 6 bytes, at most 255):
//   0x02 | command | write id 0..127 | n 0..249 | n data bytes | checksum low | checksum high
// Reply, scanner to host (no leading 0x02):
//   command echo | write-id echo | reply code (0x10 success) | m 0..255 | m bytes | cks lo | hi
// Checksum: S = sum of every byte before it; C = (NOT S) AND 0x7F7F; low byte first. Example:
// command 0x7F, id 1, no data is 02 7F 01 00 7D 7F (S = 0x82).
//
// A reply handed to a caller is byte 0 = m, bytes 1..m the data (256 bytes of room).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnx {

inline constexpr std::uint8_t kFrameStart = 0x02;
inline constexpr std::size_t kMaxCommandData = 249;
inline constexpr std::size_t kMaxCommandFrame = 255;
inline constexpr std::size_t kReplyHeaderSize = 4;
inline constexpr std::size_t kReceiveBufferSize = 262;
inline constexpr std::size_t kReplyBufferSize = 256;
inline constexpr std::uint8_t kMaxWriteId = 127;

// Reply codes.
inline constexpr std::uint8_t kReplySuccess = 0x10;
inline constexpr std::uint8_t kReplyRejected = 0xD1;     // a bad frame, or a command refused
inline constexpr std::uint8_t kReplyRefusedNow = 0xD3;   // not in the present state (busy)
inline constexpr std::uint8_t kReplyDA = 0xDA;           // handed to the caller unchanged
inline constexpr std::uint8_t kReplyWriteFault = 0xDC;   // a memory write did not complete
inline constexpr std::uint8_t kReplyBadValue = 0xDD;     // a value out of range
inline constexpr std::uint8_t kReplyNotFromPipe = 0xDF;  // a command only the agent may send

// Commands that the agent answers itself or that every carrier knows.
inline constexpr std::uint8_t kCommandLocal = 0x0A;        // the USB front end's sub-commands
inline constexpr std::uint8_t kCommandMemoryRead = 0x35;
inline constexpr std::uint8_t kCommandComponents = 0x50;   // the component query
inline constexpr std::uint8_t kCommandPing = 0x7F;         // the presence check

// C over the bytes: (NOT sum) AND 0x7F7F.
std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes);

// The id after `id`: 127 wraps to 0.
constexpr std::uint8_t NextWriteId(std::uint8_t id) {
  return id >= kMaxWriteId ? 0 : static_cast<std::uint8_t>(id + 1);
}

// Writes the command frame into `out` and returns its length; 0 when `data` is longer than 249.
std::size_t EncodeCommandFrame(std::uint8_t command, std::uint8_t write_id,
                               std::span<const std::uint8_t> data,
                               std::uint8_t (&out)[kMaxCommandFrame]);

struct ReplyFrame {
  std::uint8_t command = 0;
  std::uint8_t write_id = 0;
  std::uint8_t reply_code = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t checksum_received = 0;
  bool checksum_ok = false;
  std::size_t size = 0;  // bytes the frame took
};

// One reply frame from the start of `bytes`; nothing when `bytes` is shorter than the frame its
// header announces. Never reads past `bytes`.
std::optional<ReplyFrame> DecodeReplyFrame(std::span<const std::uint8_t> bytes);

// A reply frame for `command` (what a scanner, the agent or a test peer sends). `data` longer
// than 255 bytes is cut.
std::vector<std::uint8_t> EncodeReplyFrame(std::uint8_t command, std::uint8_t write_id,
                                           std::uint8_t reply_code,
                                           std::span<const std::uint8_t> data);

}  // namespace tarnx
