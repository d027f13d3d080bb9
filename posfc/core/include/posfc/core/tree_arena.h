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

#include <cstddef>
#include <memory>
#include <vector>

namespace posfc::core {

class TreeArena {
 public:
  TreeArena() = default;
  // Hands its blocks back to a process-wide cache (at most kCachedBytes), so the next parse
  // reuses memory that is already mapped instead of faulting in fresh pages.
  ~TreeArena();
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;

  // `size` bytes aligned for any object; never null (throws std::bad_alloc).
  void* Allocate(std::size_t size);
  std::size_t bytes_reserved() const { return reserved_; }

 private:
  // Below the heap's mapping threshold, so blocks are reused memory, not fresh pages.
  static constexpr std::size_t kBlock = 60 * 1024;
  static constexpr std::size_t kCachedBytes = 64u << 20;
  struct Block {
    std::unique_ptr<std::byte[]> memory;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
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

// The same memory for the containers inside tree objects (their child slots and items).
template <typename T>
struct TreeAllocator {
  using value_type = T;
  TreeAllocator() = default;
  template <typename U>
  TreeAllocator(const TreeAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateTreeObject(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { FreeTreeObject(p); }
  friend bool operator==(const TreeAllocator&, const TreeAllocator&) { return true; }
};

}  // namespace posfc::core
