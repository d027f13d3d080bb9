#include "posfc/core/tree_arena.h"

#include <cstdint>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace posfc::core {

namespace {

thread_local TreeArena* current_arena = nullptr;

// Each object is preceded by a header that says where it came from, so that deleting it does
// the right thing whichever scope was active when it was made. Eight bytes keep the object
// aligned for the pointers and doubles that tree objects hold.
struct alignas(8) Header {
  std::uint32_t from_arena;
};
constexpr std::size_t kHeader = sizeof(Header);
constexpr std::size_t kAlign = 8;
static_assert(kHeader == kAlign);

// Standard-size blocks that finished trees gave back.
struct BlockCache {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::byte[]>> blocks;
};

BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;  // never destroyed: arenas may die during exit
  return *cache;
}

// Fresh heap memory is faulted in a page at a time as the tree is written, each fault a trap
// into the kernel; asking for the block's pages at once costs one call. Best effort: a kernel
// without the request leaves the faults to happen as before.
void Prefault(std::byte* p, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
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

void* TreeArena::Allocate(std::size_t size, std::size_t align) {
  std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
  if (size + pad > left_) {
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
    if (!block.memory) {
      block.memory.reset(new std::byte[block.size]);
      Prefault(block.memory.get(), block.size);
    }
    next_ = block.memory.get();
    left_ = block.size;
    reserved_ += block.size;
    blocks_.push_back(std::move(block));
    pad = 0;  // new[] memory is aligned for any object
  }
  void* p = next_ + pad;
  next_ += pad + size;
  left_ -= pad + size;
  // The tree is written front to back: ask for the lines a few objects ahead now, so that
  // writing them does not wait for memory (a block comes back from the cache cold).
  if (left_ > kPrefetchAhead) __builtin_prefetch(next_ + kPrefetchAhead, 1);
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
    raw = current_arena->Allocate(kHeader + size, kAlign);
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

char* AllocateTreeText(std::size_t size, std::size_t align, bool& on_heap) {
  on_heap = current_arena == nullptr;
  if (on_heap) return new char[size];  // aligned for any object
  return static_cast<char*>(current_arena->Allocate(size, align));
}

void FreeTreeText(char* text) noexcept { delete[] text; }

void TreeText::assign(std::string_view text) {
  if (text.empty()) {
    clear();
    return;
  }
  if (text.size() >= UINT32_MAX) throw std::bad_alloc();
  bool on_heap = false;
  char* copy = AllocateTreeText(text.size() + 1, 1, on_heap);
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  Release();  // after the copy: `text` may be a view of the old text
  data_ = copy;
  size_ = static_cast<std::uint32_t>(text.size());
  on_heap_ = on_heap;
}

}  // namespace posfc::core
