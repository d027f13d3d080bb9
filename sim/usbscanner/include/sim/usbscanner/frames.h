// The scanner protocol's frames as the simulated side writes and reads them, from the protocol
// itself: nothing of the driver's or the agent's framing is used, so a fault in theirs is not
// repeated here (the simulated scanner and the test pipe client both use these).
//
// Command frame: 0x02 | command | id | n | n data bytes | checksum low | high
// Reply frame:   command echo | id echo | reply code | m | m data bytes | checksum low | high
// Checksum: the complement of the byte sum before it, each byte's top bit cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sim::usbscanner {

struct PipeReply {
  std::uint8_t command = 0;
  std::uint8_t write_id = 0;
  std::uint8_t reply_code = 0;
  std::vector<std::uint8_t> data;
  bool checksum_ok = false;
};

// The protocol's checksum over `bytes` (what both frames carry at their end).
std::uint16_t FrameSum(std::span<const std::uint8_t> bytes);
// A command frame; nothing when `data` does not fit one frame (more than 249 bytes).
std::optional<std::vector<std::uint8_t>> CommandFrame(std::uint8_t command, std::uint8_t id,
                                                      std::span<const std::uint8_t> data);
// A reply frame (data beyond 255 bytes is cut).
std::vector<std::uint8_t> ReplyFrame(std::uint8_t command, std::uint8_t id, std::uint8_t code,
                                     std::span<const std::uint8_t> data);
// One reply frame from the start of `bytes` with the bytes it took; nothing while it is
// incomplete.
std::optional<std::pair<PipeReply, std::size_t>> ParseReply(std::span<const std::uint8_t> bytes);

}  // namespace sim::usbscanner
