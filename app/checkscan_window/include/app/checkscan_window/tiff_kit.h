// The check-scan window's TIFF kit: what it asks of a scanner's image file. A page count, one
// page copied into a single-page TIFF of its own (its strips as stored, so a Group 4 page stays
// Group 4), and a BMP thumbnail of the first page (24-bit, at most 480 pixels wide).
//
// The files come from the scanners and are outside data: a file over kMaxInputBytes, more than
// kMaxPages pages, a page over kMaxPixels pixels or strips over the file's size are refused
// before anything is allocated for them. Each output file is deleted before it is written, so a
// failed step never leaves an earlier check's file under its name, and is checked afterwards.
//
// Thread-compatible (libtiff per call); no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/status.h"

namespace kj::checkscan_window {

inline constexpr std::uintmax_t kMaxInputBytes = 64u << 20;
inline constexpr int kMaxPages = 16;
inline constexpr std::uint64_t kMaxPixels = 8'000'000;
inline constexpr int kThumbnailWidth = 480;

// The number of pages of the TIFF file.
kj::base::StatusOr<int> TiffPageCount(const std::filesystem::path& in);

// Page `page` (1-based) of `in` as a single-page TIFF at `out`.
kj::base::Status ExtractTiffPage(const std::filesystem::path& in, int page,
                                 const std::filesystem::path& out);

// The first page of `in`, scaled to at most kThumbnailWidth pixels wide, as a BMP at `out`.
kj::base::Status MakeThumbnail(const std::filesystem::path& in, const std::filesystem::path& out);

// The same checks on bytes in memory (the fuzz target's way in): the page count, and each page
// decoded as the thumbnail decodes it.
kj::base::Status CheckTiffBytes(std::span<const std::uint8_t> bytes);

}  // namespace kj::checkscan_window
