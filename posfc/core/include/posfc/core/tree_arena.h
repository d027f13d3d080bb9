// Memory for the objects of a parsed tree. Reading a large reply creates hundreds of thousands
// of small objects (a record, its values, their addresses); taking them one by one from the
// general heap costs several times the parse itself. While a TreeArenaScope is active on a
// thread, every object of the tree (everything derived from Member) is carved out of that
// scope's arena instead, and deleting such an object only runs its destructor: the memory goes
// back when the arena dies, all at once.
//
// The owner of the tree keeps the arena and must destroy the tree first (declare the arena
// before the tree). Objects created outside a scope come from the heap as usual and may be
// mixed into the same tree. An arena is used by one thread at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace posfc::core {

class TreeArena {
 public:
  TreeArena();
  // Hands its blocks and chunks back to a process-wide cache (at most kCachedBytes in all), so
  // the next parse reuses memory that is already mapped instead of faulting in fresh pages.
  ~TreeArena();
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;

  // `size` bytes aligned to `align` (a power of two, at most 8: tree objects hold nothing wider
  // than a pointer or a double); never null (throws std::bad_alloc). Inline: a large reply's
  // tree takes hundreds of thousands of pieces, nearly all from the current block.
  void* Allocate(std::size_t size, std::size_t align = 8) {
    const std::size_t pad =
        static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
    if (size + pad > left_) return AllocateInNewBlock(size);
    void* p = next_ + pad;
    next_ += pad + size;
    left_ -= pad + size;
    // The tree is written front to back: ask for the lines a few objects ahead now, so that
    // writing them does not wait for memory (a block comes back from the cache cold).
    if (left_ > kPrefetchAhead) __builtin_prefetch(next_ + kPrefetchAhead, 1);
    return p;
  }
  // The size of the text the tree is about to be read from (a tree is about as large as its
  // text, up to two and a half times). From kChunkText on, the tree takes chunks from its first
  // piece, where small blocks would only add fresh 4 KB pages to fault in. A smaller text keeps
  // its tree in small blocks up to a chunk's worth: a chunk mapped and filled in whole cost the
  // first read of a few hundred kilobytes more than the rest of its read, and a chunk holding a
  // tree of 260 KB made the steady state of such reads slower too (1.5-1.8 times the bare pass
  // against 1.2-1.3 in small blocks). Without it, a tree takes chunks after kSmallBytes.
  //
  // From kFeedText on, most of the chunks such a tree will take (three quarters of the text's
  // size) are mapped and faulted in by a helper thread while the parse runs, one ahead of it:
  // on a virtual machine each fresh page costs a trap, and a huge page may first need the
  // kernel to clear or compact memory, which would otherwise stall the parse for milliseconds
  // per chunk. The helper's time is the process's too, so it prepares no chunk the tree may
  // not take; the parse maps the rest itself.
  void ExpectBytes(std::size_t bytes);
  std::size_t bytes_reserved() const { return reserved_; }
  // The bytes handed out so far, padding included (what a tree really takes; the rest of its
  // last block or chunk is reserved but untouched).
  std::size_t bytes_used() const { return reserved_ - left_ - skipped_; }
  // How many of the reserved bytes lie in chunks (below).
  std::size_t chunk_bytes() const { return chunk_bytes_; }
  // How many of the tree's chunks were prepared ahead (ExpectBytes).
  std::size_t chunks_fed() const { return chunks_fed_; }
  // Takes over `size` bytes mapped at `mapping` (mmap), unmapped when the arena dies.
  void AdoptMapping(std::byte* mapping, std::size_t size);

  // Most replies are a few kilobytes: a tree starts in small blocks from the heap (below its
  // mapping threshold, so they are reused memory, not fresh pages).
  static constexpr std::size_t kBlock = 60 * 1024;
  // A tree that outgrows kSmallBytes of small blocks (or the limit ExpectBytes set) goes on in
  // chunks of kChunk bytes, mapped
  // on their own, aligned to their size and offered to the kernel as one huge page each: a
  // large reply's tree of ten megabytes or more then costs a handful of page faults instead of
  // thousands, which on a virtual machine cost more than the parse itself. A middling reply
  // (a few hundred kilobytes, a tree of about as much) stays in small blocks: a first chunk,
  // mapped and filled in whole, cost it more than its parse.
  static constexpr std::size_t kSmallBytes = 8 * kBlock;
  static constexpr std::size_t kChunk = std::size_t{2} << 20;
  static constexpr std::size_t kCachedBytes = std::size_t{64} << 20;
  // From a text of this size on, ExpectBytes starts the tree in chunks.
  static constexpr std::size_t kChunkText = kChunk;
  // From kFeedText on, ExpectBytes has the tree's chunks prepared ahead of the parse.
  static constexpr std::size_t kFeedText = 4 * kChunk;

 private:
  static constexpr std::size_t kPrefetchAhead = 512;
  enum class Source : std::uint8_t { kBlock, kChunk, kOwn, kMapping };
  struct Block {
    std::byte* memory;
    std::size_t size;
    Source source;
  };
  // Room for at least `size` bytes: a new current block, or for an allocation too large for any
  // block a block of its own (the current block stays current). Returns the memory to carve.
  std::byte* Grow(std::size_t size);
  void* AllocateInNewBlock(std::size_t size);

  struct ChunkFeeder;
  // The chunk Grow takes next: from the cache, else from the feeder, else freshly mapped.
  std::byte* NextChunk();

  std::unique_ptr<ChunkFeeder> feeder_;  // while chunks are prepared ahead (ExpectBytes)
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
  std::size_t small_bytes_ = 0;
  std::size_t small_limit_ = kSmallBytes;  // small blocks a tree takes before chunks
  std::size_t chunk_bytes_ = 0;
  std::size_t chunks_fed_ = 0;
  std::size_t skipped_ = 0;  // what blocks had left when the next one became current
};

// Makes `arena` the source of the calling thread's tree objects until the scope ends (scopes
// nest; the previous one comes back).
class TreeArenaScope {
 public:
  explicit TreeArenaScope(TreeArena* arena);
  ~TreeArenaScope();
  TreeArenaScope(const TreeArenaScope&) = delete;
  TreeArenaScope& operator=(const TreeArenaScope&) = delete;

 private:
  TreeArena* previous_;
};

// The allocation functions of Member.
void* AllocateTreeObject(std::size_t size);
void FreeTreeObject(void* p) noexcept;

// Lifetime notices for tree objects that something outside the tree refers to by address (the
// automation face keeps one object per node a client holds). An object made by
// AllocateTreeObject and marked with WatchTreeObject reports its address to the process's
// handler when it is deleted, after its destructor and before its memory goes back (from the
// heap or with its arena), so that nobody keeps using it or mistakes a new object at the same
// address for it. The handler runs on the thread that deletes the object.
using TreeObjectGoneHandler = void (*)(const void* object) noexcept;
void SetTreeObjectGoneHandler(TreeObjectGoneHandler handler) noexcept;
void WatchTreeObject(void* object) noexcept;

// Text of `size` bytes for a tree object, aligned to `align` (at most 8): a range of the
// thread's arena while one is active (`on_heap` false; it goes when the arena goes), else from
// the heap (`on_heap` true; give it back with FreeTreeText).
char* AllocateTreeText(std::size_t size, std::size_t align, bool& on_heap);
void FreeTreeText(char* text) noexcept;
// `size` bytes, unaligned, from the thread's arena; null when no arena is active (no heap
// fallback: the caller keeps heap text in a form of its own).
char* AllocateArenaText(std::size_t size);

// A large text that the parse read into a mapping of its own, offered to the tree so that the
// object keeping it takes the mapping over instead of copying the text: a value of 50 MB would
// otherwise stand in memory twice at the end of its element. The text starts kOfferedTextFront
// bytes into the mapping and has one byte of room after it. One offer per thread at a time.
inline constexpr std::size_t kOfferedTextFront = 16;
void OfferText(const char* text, std::size_t size, std::byte* mapping, std::size_t mapped) noexcept;
// Ends the offer; true when the tree took the mapping (its owner must forget it).
bool EndTextOffer() noexcept;
// For the tree object about to store `text`: when `text` is the text on offer and an arena is
// active, the arena takes the mapping over and the result is the address `front` bytes before
// the text (front at most kOfferedTextFront), where the object may write a header of its own;
// otherwise null, and the object copies the text as usual.
char* TakeOfferedText(std::string_view text, std::size_t front);

// The same memory for the containers inside tree objects (their child slots and items).
template <typename T>
struct TreeAllocator {
  static_assert(alignof(T) <= 8, "tree memory is aligned to 8");
  using value_type = T;
  TreeAllocator() = default;
  template <typename U>
  TreeAllocator(const TreeAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateTreeObject(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { FreeTreeObject(p); }
  friend bool operator==(const TreeAllocator&, const TreeAllocator&) { return true; }
};

// An ordered list of a tree's items that grows without moving them. In an arena nothing goes
// back before the tree does, so the outgrown copies of a growing vector would stay, as much
// again as the list itself (a large reply's record list). Items lie in runs of 8, 16, 32 ...
// items, each run twice the one before; a short index of runs finds them.
template <typename T>
class TreeList {
 public:
  TreeList() = default;
  ~TreeList() {
    for (std::size_t i = 0; i < size_; ++i) (*this)[i].~T();
    for (T* run : runs_) FreeTreeObject(run);
  }
  TreeList(const TreeList&) = delete;
  TreeList& operator=(const TreeList&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return runs_[RunOf(i)][i - RunStart(RunOf(i))]; }
  const T& operator[](std::size_t i) const { return runs_[RunOf(i)][i - RunStart(RunOf(i))]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(T&& item) {
    const std::size_t run = RunOf(size_);
    if (run == runs_.size()) {
      runs_.reserve(run + 1);  // before the run is taken, so that nothing can leak
      runs_.push_back(static_cast<T*>(AllocateTreeObject((kFirstRun << run) * sizeof(T))));
    }
    new (&runs_[run][size_ - RunStart(run)]) T(std::move(item));
    ++size_;
  }

 private:
  static_assert(alignof(T) <= 8, "tree memory is aligned to 8");
  static constexpr std::size_t kFirstRun = 8;
  // Run k holds items kFirstRun * (2^k - 1) up to kFirstRun * (2^(k+1) - 1), excluded.
  static std::size_t RunOf(std::size_t i) {
    return static_cast<std::size_t>(std::bit_width(i / kFirstRun + 1)) - 1;
  }
  static std::size_t RunStart(std::size_t run) { return kFirstRun * ((std::size_t{1} << run) - 1); }

  std::vector<T*, TreeAllocator<T*>> runs_;
  std::size_t size_ = 0;
};

// The text of a value: a pointer and a length (16 bytes, against 32 for a std::string). Text
// set while a parse fills the tree lies in the arena's blocks next to its objects, with no
// header of its own; text set by a client lies on the heap. Always followed by a NUL, so C
// library readers may take data() as a C string.
class TreeText {
 public:
  TreeText() = default;
  ~TreeText() { Release(); }
  TreeText(const TreeText&) = delete;
  TreeText& operator=(const TreeText&) = delete;

  void assign(std::string_view text);
  void clear() {
    Release();
    data_ = "";
    size_ = 0;
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  void Release() noexcept {
    if (on_heap_) FreeTreeText(const_cast<char*>(data_));
    on_heap_ = false;
  }

  const char* data_ = "";
  std::uint32_t size_ = 0;
  bool on_heap_ = false;
};

}  // namespace posfc::core
