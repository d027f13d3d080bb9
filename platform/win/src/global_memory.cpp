#include "platform/win/global_memory.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/win/handle_table.h"

namespace platform::win {

namespace {
struct GlobalBlock {
  std::vector<std::uint8_t> bytes;
};
constexpr std::size_t kMaxBlock = std::size_t{1} << 30;
}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t /*flags*/, std::size_t size) {
  if (size > kMaxBlock) return 0;
  try {
    auto block = std::make_shared<GlobalBlock>();
    block->bytes.assign(size, 0);
    return HandleTable::Process().Add(std::move(block));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::span<std::uint8_t> GlobalLock(HGLOBAL block) {
  std::shared_ptr<GlobalBlock> b = HandleTable::Process().Get<GlobalBlock>(block);
  if (!b) return {};
  return {b->bytes.data(), b->bytes.size()};
}

std::size_t GlobalSize(HGLOBAL block) {
  std::shared_ptr<GlobalBlock> b = HandleTable::Process().Get<GlobalBlock>(block);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (!HandleTable::Process().Get<GlobalBlock>(block)) return block;
  return HandleTable::Process().Close(block) ? 0 : block;
}

HGLOBAL GlobalAllocText(std::string_view text) {
  const HGLOBAL h = GlobalAlloc(GMEM_FIXED, text.size() + 1);
  if (h == 0) return 0;
  std::span<std::uint8_t> bytes = GlobalLock(h);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return h;
}

std::optional<std::string> GlobalReadText(HGLOBAL block) {
  std::span<std::uint8_t> bytes = GlobalLock(block);
  if (bytes.empty()) return std::nullopt;
  const void* nul = std::memchr(bytes.data(), 0, bytes.size());
  if (nul == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<const std::uint8_t*>(nul) - bytes.data());
}

}  // namespace platform::win
