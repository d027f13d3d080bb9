// Movable global memory blocks (the stand-in for GlobalAlloc / GlobalLock / GlobalFree).
//
// Records that cross a library boundary with a 32-bit address field (an image a driver hands to
// its caller, a text a caller hands to a driver) carry the handle of such a block. The block
// knows its size, so a reader never runs past what the writer gave. Handles come from the
// process handle table (handle_table.h) and name a block until GlobalFree.
//
// Thread safety: every function from any thread; one block's bytes are not locked against two
// writers (as on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::win {

using HGLOBAL = std::uint32_t;  // 0: no block

inline constexpr std::uint32_t GMEM_FIXED = 0x0000;
inline constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;

// A new block of `size` bytes (zeroed: every block is, whatever the flags); 0 when the size is
// above 1 GiB or memory runs out.
HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t size);

// The block's bytes, or an empty span for an unknown handle. Valid until GlobalFree.
std::span<std::uint8_t> GlobalLock(HGLOBAL block);

// The block's size in bytes; 0 for an unknown handle.
std::size_t GlobalSize(HGLOBAL block);

// 0 when the block was freed; the handle itself when it names no block (as Windows answers).
HGLOBAL GlobalFree(HGLOBAL block);

// A block holding `text` and a closing NUL.
HGLOBAL GlobalAllocText(std::string_view text);

// The zero-terminated text at the start of the block; nothing for an unknown handle or a block
// without a NUL within its size.
std::optional<std::string> GlobalReadText(HGLOBAL block);

}  // namespace platform::win
