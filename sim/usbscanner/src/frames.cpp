#include "sim/usbscanner/frames.h"

#include <algorithm>

namespace sim::usbscanner {

std::uint16_t FrameSum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(~sum & 0x7F7Fu);
}

namespace {
void AppendSum(std::vector<std::uint8_t>& f) {
  const std::uint16_t c = FrameSum(f);
  f.push_back(static_cast<std::uint8_t>(c & 0xFF));
  f.push_back(static_cast<std::uint8_t>(c >> 8));
}
}  // namespace

std::optional<std::vector<std::uint8_t>> CommandFrame(std::uint8_t command, std::uint8_t id,
                                                      std::span<const std::uint8_t> data) {
  if (data.size() > 249) return std::nullopt;
  std::vector<std::uint8_t> f;
  f.reserve(data.size() + 6);
  for (std::uint8_t b : {std::uint8_t{0x02}, command, id, static_cast<std::uint8_t>(data.size())}) f.push_back(b);
  for (std::uint8_t b : data) f.push_back(b);
  AppendSum(f);
  return f;
}

std::vector<std::uint8_t> ReplyFrame(std::uint8_t command, std::uint8_t id, std::uint8_t code,
                                     std::span<const std::uint8_t> data) {
  const std::size_t m = std::min<std::size_t>(data.size(), 255);
  std::vector<std::uint8_t> f;
  f.reserve(m + 6);
  for (std::uint8_t b : {command, id, code, static_cast<std::uint8_t>(m)}) f.push_back(b);
  for (std::size_t i = 0; i < m; ++i) f.push_back(data[i]);
  AppendSum(f);
  return f;
}

std::optional<std::pair<PipeReply, std::size_t>> ParseReply(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const std::size_t m = bytes[3];
  if (bytes.size() < m + 6) return std::nullopt;
  PipeReply r;
  r.command = bytes[0];
  r.write_id = bytes[1];
  r.reply_code = bytes[2];
  r.data.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(m));
  const std::uint16_t got = static_cast<std::uint16_t>(bytes[4 + m] | bytes[5 + m] << 8);
  r.checksum_ok = FrameSum(bytes.first(4 + m)) == got;
  return std::pair{std::move(r), m + 6};
}

}  // namespace sim::usbscanner
