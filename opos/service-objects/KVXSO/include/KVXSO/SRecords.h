// The firmware file of RcpUpdate: Motorola S-record text (S0 header, S3 data with 32-bit
// addresses, S7 end; other types are skipped). The reader is bounded and checks every line: a
// line longer than a record line, a character that is not a hex digit where one belongs, a byte
// count that disagrees with the line or a wrong checksum fails the whole file with -6 (the
// update's "failed" status) and the line number.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace KVXSO {

inline constexpr std::int32_t kUpdateFailed = -6;
// A record line with its line end.
inline constexpr std::size_t kMaxRecordLine = 100;
// The largest firmware text taken (a scanner's flash is far smaller).
inline constexpr std::size_t kMaxFirmwareText = 16u << 20;

struct SRecord {
  std::string text;  // the line with its line end
  std::uint32_t byte_count = 0;
  std::uint32_t address = 0;  // S3 only
};

struct SRecordFile {
  std::string header, end;      // S0 and S7 lines ("" when absent)
  std::vector<SRecord> data;    // S3 lines sorted by address (equal addresses in file order)
  std::int32_t model = 5000;    // from the header: "Tarn<n>" gives n*1000, "ZK7" 7000
  std::size_t data_size = 0;    // each data line's length plus one
};

[[nodiscard]] kj::base::StatusOr<SRecordFile> ParseSRecords(std::string_view text);

// `body` ("S3" + count + address + data, hex) with its checksum and "\r\n" appended.
std::string WithChecksum(std::string_view body);

// An S3 record whose data runs over a 64 KiB boundary keeps the bytes below it (its count and
// checksum rewritten); the record of the rest, at the boundary, is returned.
std::optional<SRecord> SplitAtBoundary(SRecord& record);

}  // namespace KVXSO
