/*
 * Hands out numeric handles for callers' memory through the process-wide table, with 0 meaning
 * failure.
 */
#include "platform/win/registered_buffer.h"

#include <memory>
#include <stdexcept>

#include "platform/win/handle_table.h"

namespace platform::win {

std::uint32_t RegisterBuffer(const void* data, std::uint32_t bytes) {
  if (data == nullptr || bytes == 0) return 0;
  try {
    return HandleTable::Process().Add(std::make_shared<RegisteredBuffer>(RegisteredBuffer{data, bytes}));
  } catch (const std::length_error&) {
    return 0;
  }
}

void ReleaseBuffer(std::uint32_t handle) {
  // Closes the handle only when the table finds a buffer under it.
  if (HandleTable::Process().Get<RegisteredBuffer>(handle)) HandleTable::Process().Close(handle);
}

RegisteredBuffer FindBuffer(std::uint32_t handle, std::size_t needed) {
  if (handle == 0) return {};
  auto entry = HandleTable::Process().Get<RegisteredBuffer>(handle);
  // With 16 bytes registered, a needed size of 16 succeeds and 17 gives an empty result.
  if (!entry || entry->bytes < needed) return {};
  return *entry;
}

}  // namespace platform::win
