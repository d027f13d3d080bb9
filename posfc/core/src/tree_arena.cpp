#include "posfc/core/tree_arena.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace posfc::core {

namespace {

thread_local TreeArena* current_arena = nullptr;
std::atomic<TreeObjectGoneHandler> gone_handler{nullptr};

// Each object is preceded by a header that says where it came from, so that deleting it does
// the right thing whichever scope was active when it was made. Eight bytes keep the object
// aligned for the pointers and doubles that tree objects hold.
struct alignas(8) Header {
  std::uint32_t from_arena;
  std::uint32_t watched;  // WatchTreeObject: report the object's end
};
constexpr std::size_t kHeader = sizeof(Header);
constexpr std::size_t kAlign = 8;
static_assert(kHeader == kAlign);

// Fresh memory is faulted in a page at a time as the tree is written, each fault a trap into
// the kernel; asking for a block's pages at once costs one call. Best effort: a kernel without
// the request leaves the faults to happen as before.
void Prefault(std::byte* p, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// A chunk: kChunk bytes aligned to kChunk, so that the kernel can back it with one huge page
// (where it offers them only on request, the request is made here), all of it faulted in at
// once. Throws std::bad_alloc when the system has no room.
std::byte* MapChunk() {
  constexpr std::size_t kChunk = TreeArena::kChunk;
  // Twice the size, then the unaligned ends are given back.
  void* raw = mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kChunk - 1) & ~(kChunk - 1);
  const std::uintptr_t end = begin + 2 * kChunk;
  if (aligned > begin) (void)munmap(raw, aligned - begin);
  if (end > aligned + kChunk) {
    (void)munmap(reinterpret_cast<void*>(aligned + kChunk), end - aligned - kChunk);
  }
  auto* chunk = reinterpret_cast<std::byte*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)madvise(chunk, kChunk, MADV_HUGEPAGE);
#endif
  Prefault(chunk, kChunk);
  return chunk;
}

// Small blocks and chunks that finished trees gave back, at most kCachedBytes in all.
struct MemoryCache {
  std::mutex mutex;
  std::vector<std::byte*> blocks;
  std::vector<std::byte*> chunks;
  std::size_t bytes = 0;
};

MemoryCache& Cache() {
  static MemoryCache* cache = new MemoryCache;  // never destroyed: arenas may die during exit
  return *cache;
}

using CacheList = std::vector<std::byte*> MemoryCache::*;

std::byte* FromCache(CacheList list, std::size_t size) {
  MemoryCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  auto& l = cache.*list;
  if (l.empty()) return nullptr;
  std::byte* p = l.back();
  l.pop_back();
  cache.bytes -= size;
  return p;
}

// False when the cache is full (or cannot grow its list): the caller frees the memory.
bool ToCache(CacheList list, std::byte* p, std::size_t size) noexcept {
  MemoryCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (cache.bytes + size > TreeArena::kCachedBytes) return false;
  try {
    (cache.*list).push_back(p);
  } catch (const std::bad_alloc&) {
    return false;
  }
  cache.bytes += size;
  return true;
}

std::size_t CachedChunks() {
  MemoryCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  return cache.chunks.size();
}

void GiveBackChunk(std::byte* chunk) noexcept {
  if (!ToCache(&MemoryCache::chunks, chunk, TreeArena::kChunk)) {
    (void)munmap(chunk, TreeArena::kChunk);
  }
}

}  // namespace

// Maps and faults in a set number of chunks on a thread of its own, one after the other, and
// hands them over in that order, at most kAhead chunks ahead of the tree: a reply whose text is
// one large value builds a small tree, and chunks faulted in for a tree of the text's size
// would stand beside that value for nothing. What the tree did not take goes to the cache at
// the end; in a fresh process that is memory cleared for nobody, which costs the read as much
// as the memory it uses (the process's time counts the helper's), so one chunk ahead is all.
struct TreeArena::ChunkFeeder {
  explicit ChunkFeeder(std::size_t count) : to_start(count), thread([this] { Run(); }) {}

  static constexpr std::size_t kAhead = 1;

  ~ChunkFeeder() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_one();
    thread.join();
    for (std::size_t i = taken; i < ready.size(); ++i) GiveBackChunk(ready[i]);
  }

  // The next prepared chunk, waiting for one that is being prepared; null when none is coming
  // (all taken, or the system had no room).
  std::byte* Take() {
    std::byte* chunk = nullptr;
    {
      std::unique_lock lock(mutex);
      handed.wait(lock, [this] { return taken < ready.size() || finished; });
      if (taken < ready.size()) chunk = ready[taken++];
    }
    room.notify_one();
    return chunk;
  }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        room.wait(lock, [this] { return stop || ready.size() - taken < kAhead; });
        if (stop || to_start == 0) break;
        --to_start;
      }
      std::byte* chunk = nullptr;
      try {
        chunk = MapChunk();
      } catch (const std::bad_alloc&) {
        break;
      }
      bool kept = false;
      {
        std::lock_guard lock(mutex);
        try {
          ready.push_back(chunk);
          kept = true;
        } catch (const std::bad_alloc&) {
        }
      }
      if (!kept) {
        GiveBackChunk(chunk);
        break;
      }
      handed.notify_one();
    }
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    handed.notify_one();
  }

  std::mutex mutex;
  std::condition_variable handed;
  std::condition_variable room;  // the tree took a chunk: one more may be prepared
  std::vector<std::byte*> ready;
  std::size_t taken = 0;
  std::size_t to_start;
  bool stop = false;
  bool finished = false;
  std::thread thread;  // last: it starts once everything above is in place
};

void TreeArena::ExpectBytes(std::size_t bytes) {
  small_limit_ = bytes >= kChunkText ? 0 : kChunk;
  if (bytes < kFeedText || feeder_ != nullptr) return;
  // A reply's tree takes 0.8-0.95 of its text's size (records of every kind: 0.8; customer
  // records: 0.9). Three quarters are prepared, so that nothing prepared is left over; the
  // parse maps the rest itself as it needs it.
  const std::size_t wanted = bytes / 4 * 3 / kChunk;
  const std::size_t cached = CachedChunks();
  if (cached >= wanted) return;
  try {
    feeder_ = std::make_unique<ChunkFeeder>(wanted - cached);
  } catch (const std::exception&) {
    // No thread to spare: the parse maps its chunks itself.
  }
}

std::byte* TreeArena::NextChunk() {
  if (std::byte* chunk = FromCache(&MemoryCache::chunks, kChunk)) return chunk;
  if (feeder_ != nullptr) {
    if (std::byte* chunk = feeder_->Take()) {
      ++chunks_fed_;
      return chunk;
    }
  }
  return MapChunk();
}

TreeArena::TreeArena() = default;

TreeArena::~TreeArena() {
  feeder_.reset();
  for (const Block& b : blocks_) {
    switch (b.source) {
      case Source::kBlock:
        if (!ToCache(&MemoryCache::blocks, b.memory, b.size)) delete[] b.memory;
        break;
      case Source::kChunk:
        if (!ToCache(&MemoryCache::chunks, b.memory, b.size)) (void)munmap(b.memory, b.size);
        break;
      case Source::kOwn:
        delete[] b.memory;
        break;
      case Source::kMapping:
        (void)munmap(b.memory, b.size);
        break;
    }
  }
}

void TreeArena::AdoptMapping(std::byte* mapping, std::size_t size) {
  // The mapping is the caller's until it is in the list: room first, so the push cannot throw.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
  blocks_.push_back({mapping, size, Source::kMapping});
  reserved_ += size;
}

std::byte* TreeArena::Grow(std::size_t size) {
  // Room in the list first, so that the push below cannot throw and lose the memory.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
  Block block{nullptr, 0, Source::kOwn};
  if (size > kChunk) {
    // Not value-initialised: every byte is written by the object placed on it.
    block = {new std::byte[size], size, Source::kOwn};
    blocks_.push_back(block);
    reserved_ += size;
    return block.memory;
  }
  if (size <= kBlock && small_bytes_ + kBlock <= small_limit_) {
    block = {FromCache(&MemoryCache::blocks, kBlock), kBlock, Source::kBlock};
    if (block.memory == nullptr) {
      block.memory = new std::byte[kBlock];
      Prefault(block.memory, kBlock);
    }
    small_bytes_ += kBlock;
  } else {
    block = {NextChunk(), kChunk, Source::kChunk};
    chunk_bytes_ += kChunk;
  }
  blocks_.push_back(block);
  skipped_ += left_;
  next_ = block.memory;
  left_ = block.size;
  reserved_ += block.size;
  return next_;
}

void* TreeArena::AllocateInNewBlock(std::size_t size) {
  std::byte* room = Grow(size);
  if (room != next_) return room;  // a block of its own; the current block goes on
  // Blocks and chunks are aligned for any object.
  next_ += size;
  left_ -= size;
  return room;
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
  *static_cast<Header*>(raw) = Header{arena ? 1u : 0u, 0u};
  return static_cast<std::byte*>(raw) + kHeader;
}

void FreeTreeObject(void* p) noexcept {
  if (p == nullptr) return;
  auto* header = reinterpret_cast<Header*>(static_cast<std::byte*>(p) - kHeader);
  if (header->watched != 0) {
    if (TreeObjectGoneHandler handler = gone_handler.load(std::memory_order_acquire)) handler(p);
  }
  if (header->from_arena == 0) ::operator delete(header);
}

void SetTreeObjectGoneHandler(TreeObjectGoneHandler handler) noexcept {
  gone_handler.store(handler, std::memory_order_release);
}

void WatchTreeObject(void* object) noexcept {
  reinterpret_cast<Header*>(static_cast<std::byte*>(object) - kHeader)->watched = 1;
}

char* AllocateTreeText(std::size_t size, std::size_t align, bool& on_heap) {
  on_heap = current_arena == nullptr;
  if (on_heap) return new char[size];  // aligned for any object
  return static_cast<char*>(current_arena->Allocate(size, align));
}

void FreeTreeText(char* text) noexcept { delete[] text; }

char* AllocateArenaText(std::size_t size) {
  if (current_arena == nullptr) return nullptr;
  return static_cast<char*>(current_arena->Allocate(size, 1));
}

namespace {

struct TextOffer {
  const char* text = nullptr;
  std::size_t size = 0;
  std::byte* mapping = nullptr;
  std::size_t mapped = 0;
  bool taken = false;
};
thread_local TextOffer text_offer;

}  // namespace

void OfferText(const char* text, std::size_t size, std::byte* mapping, std::size_t mapped) noexcept {
  text_offer = {text, size, mapping, mapped, false};
}

bool EndTextOffer() noexcept {
  const bool taken = text_offer.taken;
  text_offer = {};
  return taken;
}

char* TakeOfferedText(std::string_view text, std::size_t front) {
  TextOffer& offer = text_offer;
  if (current_arena == nullptr || offer.mapping == nullptr || offer.taken ||
      text.data() != offer.text || text.size() != offer.size || front > kOfferedTextFront) {
    return nullptr;
  }
  current_arena->AdoptMapping(offer.mapping, offer.mapped);
  offer.taken = true;
  return const_cast<char*>(offer.text) - front;
}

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
