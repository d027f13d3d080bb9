// The document data a stored image carries in its TIFF tags (page 0): DocumentName (269) the IRN,
// ImageDescription (270) the code line, DateTime (306) the date and time. The image comes from
// the scanner's store and is read as outside data: the TIFF reader checks the header and every
// offset and count against the blob's length, and each value is copied only as far as it
// reaches and its field holds.
//
// Thread safety: a pure function.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/status.h"

namespace KVXSO {

struct StoredImageTags {
  std::string irn;        // at most 25 characters
  std::string code_line;  // at most 128
  std::string date_time;  // at most 128
};

// Fails (with the TIFF reader's code) when the header is not a TIFF header; a missing or damaged
// tag leaves its text empty.
[[nodiscard]] kj::base::StatusOr<StoredImageTags> ReadStoredImageTags(
    std::span<const std::uint8_t> tiff);

}  // namespace KVXSO
