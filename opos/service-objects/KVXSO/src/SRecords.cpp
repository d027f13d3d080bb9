/*
 * Reads firmware text made of S-records, checks it line by line and prepares its data records for
 * sending in address order. ParseSRecords verifies counts and checksums, works out the model from
 * the header and sorts the data records. SplitAtBoundary then takes one such record and cuts it
 * where it crosses a 64 KB boundary, using WithChecksum to rebuild both halves.
 */
#include "KVXSO/SRecords.h"

#include <algorithm>
#include <cstdio>

namespace KVXSO {

using kj::base::Status;
using kj::base::StatusOr;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `digits` hex digits at `at`, or none.
std::optional<std::uint32_t> Hex(std::string_view s, std::size_t at, std::size_t digits) {
  // Too few characters left counts as no value, the same as a character that is not hex. At most 8
  // digits fit the 32-bit result.
  if (at + digits > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexValue(s[at + i]);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

Status BadLine(std::size_t line, const char* why) {
  return Status(kUpdateFailed, "KVXSO",
                "firmware line " + std::to_string(line) + ": " + why);
}

std::int32_t HeaderModel(std::string_view line) {
  // The header's data: the hex pairs from the fifth character to the checksum.
  std::string text;
  // The limit of i + 4 leaves out the last pair, the checksum.
  for (std::size_t i = 4; i + 4 <= line.size(); i += 2) {
    const auto b = Hex(line, i, 2);
    if (!b) break;
    text.push_back(static_cast<char>(*b));
  }
  if (const std::size_t at = text.find("Tarn"); at != std::string::npos) {
    int n = 0;
    // The digits give the model in thousands: Tarn9 becomes 9000. The bound on n stops at 999999
    // at the latest, so the product, 999999000, still fits an int.
    for (std::size_t i = at + 4; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000;
         ++i) {
      n = n * 10 + (text[i] - '0');
    }
    return n * 1000;
  }
  return text.find("ZK7") != std::string::npos ? 7000 : 5000;
}

}  // namespace

// Sums the pairs after the type and appends the inverted low byte. For S30500001000 the sum is
// 0x15, so EA is added, then the line end.
std::string WithChecksum(std::string_view body) {
  std::uint32_t sum = 0;
  for (std::size_t i = 2; i + 2 <= body.size(); i += 2) sum += Hex(body, i, 2).value_or(0);
  char tail[16];
  std::snprintf(tail, sizeof tail, "%02X\r\n", static_cast<unsigned>(~sum & 0xFF));
  return std::string(body) + tail;
}

StatusOr<SRecordFile> ParseSRecords(std::string_view text) {
  if (text.size() > kMaxFirmwareText) return BadLine(0, "file too long");
  SRecordFile file;
  std::size_t line_no = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // The end includes the newline, so stored records keep their line ending; a last line without
    // one is accepted.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    at = end;
    ++line_no;
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (body.empty()) continue;
    if (line.size() > kMaxRecordLine) return BadLine(line_no, "longer than a record");
    if (body.size() < 4 || body[0] != 'S') return BadLine(line_no, "not a record");
    const char type = body[1];
    // Other record types are skipped without checking their count or checksum.
    if (type != '0' && type != '3' && type != '7') continue;
    const auto count = Hex(body, 2, 2);
    // The count covers address, data and checksum, two digits each: a count of 5 needs a body of
    // 14 characters.
    if (!count || body.size() != 4 + 2 * static_cast<std::size_t>(*count)) {
      return BadLine(line_no, "byte count does not match the line");
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 2; i < body.size(); i += 2) {
      const auto b = Hex(body, i, 2);
      if (!b) return BadLine(line_no, "not hex");
      sum += *b;
    }
    // The sum includes the checksum byte itself, so an intact record ends in 0xFF.
    if ((sum & 0xFF) != 0xFF) return BadLine(line_no, "checksum");
    if (type == '0') {
      file.header = std::string(line);
      file.model = HeaderModel(body);
    } else if (type == '7') {
      file.end = std::string(line);
    } else {
      // Four address bytes and the checksum make 5, so the address read below has its 8 digits,
      // already tested as hex.
      if (*count < 5) return BadLine(line_no, "data record without an address");
      file.data_size += line.size() + 1;
      file.data.push_back({std::string(line), *count, *Hex(body, 4, 8)});
    }
  }
  // Records with equal addresses keep their order in the file.
  std::stable_sort(file.data.begin(), file.data.end(),
                   [](const SRecord& a, const SRecord& b) { return a.address < b.address; });
  return file;
}

// Shortens the given record in place and returns the remainder, or nothing if it fits. The byte
// count must be at least 5, as the parser ensures, or the length would wrap.
std::optional<SRecord> SplitAtBoundary(SRecord& record) {
  const std::uint32_t length = record.byte_count - 5;
  const std::uint32_t low = record.address & 0xFFFF;
  if (low + length <= 0x10000) return std::nullopt;
  // With address 0x1FFF8 and 16 data bytes, low + length is 0x10008: 8 bytes stay and 8 move to
  // 0x20000. A record ending exactly on the boundary is not split.
  const std::uint32_t overflow = low + length - 0x10000;
  const std::uint32_t keep = length - overflow;
  const std::string data = record.text.substr(12, 2 * static_cast<std::size_t>(length));
  const std::uint32_t next = (record.address & 0xFFFF0000u) + 0x10000u;
  char head[32];
  std::snprintf(head, sizeof head, "S3%02X%08X", static_cast<unsigned>(keep + 5),
                static_cast<unsigned>(record.address));
  record.text = WithChecksum(std::string(head) + data.substr(0, 2 * keep));
  record.byte_count = keep + 5;
  std::snprintf(head, sizeof head, "S3%02X%08X", static_cast<unsigned>(overflow + 5),
                static_cast<unsigned>(next));
  SRecord rest;
  rest.text = WithChecksum(std::string(head) + data.substr(2 * keep));
  rest.byte_count = overflow + 5;
  rest.address = next;
  return rest;
}

}  // namespace KVXSO
