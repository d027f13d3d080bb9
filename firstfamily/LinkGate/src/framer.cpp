// Packet framing of the command pipe (see framer.h).
#include "framer.h"

#include <cstring>

#include "linkgate/linkgate.h"

namespace linkgate {

namespace {

bool IsReplyStart(std::uint8_t b) {
  switch (b) {
    case '1': case '5': case '7': case '9': case ';': case '=': case '_': case '{':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t HeaderLength(std::uint8_t selector) {
  switch (selector) {
    case 0x10: return 11;
    case 0x21: return 15;
    case 0x22: case 0x23: return 19;
    case 0x24: return 18;
    case 0x25: case 0xFF: return 13;
    case 0x30: return 14;
    default: return 0;
  }
}

bool HeaderHasBody(std::uint8_t selector) {
  return selector == 0x22 || selector == 0x23 || selector == 0x24;
}

FrameMatch FrameAt(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n == 0) return {};
  // Status block: every byte at hand must fit the pattern.
  if ((b[0] & 0x93) == 0x10) {
    bool fits = true;
    // Stopping at n judges a short tail on the bytes it has: 10 80 already fails and ends up raw,
    // while 10 00 still fits and is reported incomplete.
    for (std::size_t i = 1; i < 4 && i < n; ++i) fits = fits && (b[i] & 0x90) == 0;
    if (fits) {
      if (n < 4) return {Match::kIncomplete, 0, 0};
      return {Match::kBlock, LINKGATE_STATUS_BLOCK, 4};
    }
  }
  if (IsReplyStart(b[0])) {
    // With n == 1 the search covers no bytes and gives null, so a lone start byte is a whole reply
    // of length 1.
    const void* zero = std::memchr(b.data() + 1, 0, n - 1);
    const std::size_t length =
        zero == nullptr ? n : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - b.data()) + 1;
    return {Match::kBlock, LINKGATE_REPLY_BLOCK, length};
  }
  if (b[0] == 'S') {
    // The selector is the ninth byte, so a shorter tail is carried even if its selector later
    // proves unknown and the bytes turn raw.
    if (n < 9) return {Match::kIncomplete, 0, 0};
    const std::size_t length = HeaderLength(b[8]);
    if (length != 0) {
      if (n < length) return {Match::kIncomplete, 0, 0};
      return {Match::kBlock, LINKGATE_HEADER_BLOCK, length};
    }
  }
  return {};
}

std::span<std::uint8_t> Receiver::ReadSpace() {
  // With 2 bytes carried at 98 a full read ends at 200 and fits; carried at 198 it would end at
  // 300, so they move to the front first.
  if (start_ + carried_ + kReadSize > kReceiveBufferSize) {
    std::memmove(buffer_, buffer_ + start_, carried_);
    start_ = 0;
  }
  return {buffer_ + start_ + carried_, kReadSize};
}

void Receiver::Received(std::size_t count, Sink& sink) {
  if (count > kReadSize) count = kReadSize;
  const std::size_t end = start_ + carried_ + count;
  std::size_t pos = start_;
  std::size_t raw_begin = pos;
  auto flush_raw = [&](std::size_t upto) {
    if (upto > raw_begin) {
      sink.Packet(LINKGATE_RAW_BYTES, std::vector<std::uint8_t>(buffer_ + raw_begin, buffer_ + upto),
                  upto - raw_begin);
    }
    raw_begin = upto;
  };
  while (pos < end) {
    const FrameMatch m = FrameAt({buffer_ + pos, end - pos});
    if (m.match == Match::kNone) {
      ++pos;
      continue;
    }
    // Must come before the carry below, which keeps only bytes from pos on; pending raw bytes
    // would otherwise be lost.
    flush_raw(pos);
    if (m.match == Match::kIncomplete) {
      start_ = pos;
      carried_ = end - pos;
      return;
    }
    std::vector<std::uint8_t> data(buffer_ + pos, buffer_ + pos + m.length);
    bool keep = true;
    if (m.kind == LINKGATE_HEADER_BLOCK && HeaderHasBody(buffer_[pos + 8])) {
      std::uint32_t announced = 0;
      std::memcpy(&announced, buffer_ + pos + 4, 4);
      // Widened before adding: in 32 bits, 0xFFFFFFFC plus 8 would wrap to 4 and pass as a block
      // without a body.
      const std::uint64_t total = static_cast<std::uint64_t>(announced) + 8;
      // For selector 0x22 announcing 100, total is 108 and 89 body bytes follow the 19 fixed ones.
      // A total within the fixed part reads nothing.
      if (total > m.length) {
        const std::uint64_t body = total - m.length;
        if (body > kMaxHeaderBody) {
          keep = false;
        } else {
          data.resize(static_cast<std::size_t>(total));
          keep = sink.ReadBody({data.data() + m.length, static_cast<std::size_t>(body)});
        }
      }
    }
    if (keep) sink.Packet(m.kind, std::move(data), m.length);
    // A dropped block is still stepped over by its fixed part, so framing resumes at the byte
    // after it.
    pos += m.length;
    raw_begin = pos;
    if (!sink.Connected()) {
      Reset();
      return;
    }
  }
  flush_raw(end);
  Reset();
}

}  // namespace linkgate
