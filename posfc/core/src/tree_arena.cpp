#include "posfc/core/tree_arena.h"

#include <cstdint>
#include <mutex>
#include <new>

namespace posfc::core {

namespace {

thread_local TreeArena* current_arena = nullptr;

// Each object is preceded by a header that says where it came from, so that deleting it does
// the right thing whichever scope was active when it was made.
struct alignas(std::max_align_t) Header {
  std::uint32_t from_arena;
};
constexpr std::size_t kHeader = sizeof(Header);
constexpr std::size_t kAlign = alignof(std::max_align_t);

// Standard-size blocks that finished trees gave back.
struct BlockCache {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::byte[]>> blocks;
};

BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;  // never destroyed: arenas may die during exit
  return *cache;
}

}  // namespace

TreeArena::~TreeArena() {
  BlockCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  for (Block& b : blocks_) {
    if (b.size != kBlock || (cache.blocks.size() + 1) * kBlock > kCachedBytes) continue;
    cache.blocks.push_back(std::move(b.memory));
  }
}

void* TreeArena::Allocate(std::size_t size) {
  size = (size + kAlign - 1) / kAlign * kAlign;
  if (size > left_) {
    Block block{nullptr, size > kBlock ? size : kBlock};
    if (block.size == kBlock) {
      BlockCache& cache = Cache();
      std::lock_guard lock(cache.mutex);
      if (!cache.blocks.empty()) {
        block.memory = std::move(cache.blocks.back());
        cache.blocks.pop_back();
      }
    }
    // Not value-initialised: every byte is written by the object placed on it.
    if (!block.memory) block.memory.reset(new std::byte[block.size]);
    next_ = block.memory.get();
    left_ = block.size;
    reserved_ += block.size;
    blocks_.push_back(std::move(block));
  }
  void* p = next_;
  next_ += size;
  left_ -= size;
  return p;
}

TreeArenaScope::TreeArenaScope(TreeArena* arena) : previous_(current_arena) {
  current_arena = arena;
}

TreeArenaScope::~TreeArenaScope() { current_arena = previous_; }

void* AllocateTreeObject(std::size_t size) {
  void* raw;
  const bool arena = current_arena != nullptr;
  if (arena) {
    raw = current_arena->Allocate(kHeader + size);
  } else {
    raw = ::operator new(kHeader + size);
  }
  static_cast<Header*>(raw)->from_arena = arena ? 1 : 0;
  return static_cast<std::byte*>(raw) + kHeader;
}

void FreeTreeObject(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<std::byte*>(p) - kHeader;
  if (static_cast<Header*>(raw)->from_arena == 0) ::operator delete(raw);
}

}  // namespace posfc::core
