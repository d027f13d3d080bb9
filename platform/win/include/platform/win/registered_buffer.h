// Caller memory named by a 32-bit handle.
//
// Libraries whose exported records keep 32-bit address fields take the caller's buffers as
// handles of the process handle table: the caller registers a buffer with its size, passes the
// handle in the record, and the library reaches no byte past that size. One type serves every
// library, so a handle registered through one export is found by the others in the same table.
//
// Thread safety: every function from any thread (the table locks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::win {

struct RegisteredBuffer {
  const void* data = nullptr;
  std::uint32_t bytes = 0;
};

// A handle for `bytes` bytes at `data`; 0 for null data, no bytes or a full table.
std::uint32_t RegisterBuffer(const void* data, std::uint32_t bytes);

// Closes a handle made by RegisterBuffer; any other handle is left alone.
void ReleaseBuffer(std::uint32_t handle);

// The buffer a handle names, when it names at least `needed` bytes; else an empty one
// (data null). The handle 0 gives an empty buffer too.
RegisteredBuffer FindBuffer(std::uint32_t handle, std::size_t needed);

}  // namespace platform::win
