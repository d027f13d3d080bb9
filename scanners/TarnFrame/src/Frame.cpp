#include "TarnFrame/Frame.h"

#include <algorithm>
#include <cstring>

namespace tarnx {

std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes) {
  // Only the low 15 bits of the sum matter, so a 16-bit running sum is exact.
  std::uint16_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint16_t>(sum + b);
  return static_cast<std::uint16_t>(~sum & 0x7F7F);
}

std::size_t EncodeCommandFrame(std::uint8_t command, std::uint8_t write_id,
                               std::span<const std::uint8_t> data,
                               std::uint8_t (&out)[kMaxCommandFrame]) {
  if (data.size() > kMaxCommandData) return 0;
  const std::size_t n = data.size();
  out[0] = kFrameStart;
  out[1] = command;
  out[2] = write_id;
  out[3] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(out + 4, data.data(), n);
  const std::uint16_t c = FrameChecksum(std::span<const std::uint8_t>(out, n + 4));
  out[4 + n] = static_cast<std::uint8_t>(c & 0xFF);
  out[5 + n] = static_cast<std::uint8_t>(c >> 8);
  return n + 6;
}

std::optional<ReplyFrame> DecodeReplyFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kReplyHeaderSize) return std::nullopt;
  const std::size_t m = bytes[3];
  const std::size_t total = kReplyHeaderSize + m + 2;
  if (bytes.size() < total) return std::nullopt;
  ReplyFrame f;
  f.command = bytes[0];
  f.write_id = bytes[1];
  f.reply_code = bytes[2];
  f.data.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(m));
  f.checksum_received = static_cast<std::uint16_t>(bytes[4 + m] | (bytes[5 + m] << 8));
  f.checksum_ok = FrameChecksum(bytes.first(4 + m)) == f.checksum_received;
  f.size = total;
  return f;
}

std::vector<std::uint8_t> EncodeReplyFrame(std::uint8_t command, std::uint8_t write_id,
                                           std::uint8_t reply_code,
                                           std::span<const std::uint8_t> data) {
  const std::size_t m = std::min<std::size_t>(data.size(), 255);
  std::vector<std::uint8_t> f(4 + m + 2);
  f[0] = command;
  f[1] = write_id;
  f[2] = reply_code;
  f[3] = static_cast<std::uint8_t>(m);
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(m), f.begin() + 4);
  f.resize(4 + m);
  const std::uint16_t c = FrameChecksum(f);
  f.push_back(static_cast<std::uint8_t>(c & 0xFF));
  f.push_back(static_cast<std::uint8_t>(c >> 8));
  return f;
}

}  // namespace tarnx
