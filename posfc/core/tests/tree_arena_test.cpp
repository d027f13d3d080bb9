// The memory of parsed trees: small blocks first, then aligned chunks offered as huge pages,
// allocations too large for a chunk on their own, and the process-wide cache that hands the
// chunks of a finished tree to the next one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posfc/core/tree_arena.h"

namespace posfc::core {
namespace {

// Allocates 1 KB pieces until the arena takes its first chunk; the piece that did.
std::byte* FillUntilChunk(TreeArena& arena) {
  while (true) {
    auto* p = static_cast<std::byte*>(arena.Allocate(1024));
    std::memset(p, 0x5A, 1024);
    if (arena.chunk_bytes() > 0) return p;
  }
}

TEST(TreeArena, SmallTreesStayInSmallBlocksLargeOnesGoOnInAlignedChunks) {
  TreeArena arena;
  for (int i = 0; i < 100; ++i) std::memset(arena.Allocate(64), 1, 64);
  EXPECT_EQ(arena.bytes_reserved(), TreeArena::kBlock);
  EXPECT_EQ(arena.chunk_bytes(), 0u);

  std::byte* first_in_chunk = FillUntilChunk(arena);
  EXPECT_EQ(arena.bytes_reserved(), TreeArena::kSmallBytes + TreeArena::kChunk);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first_in_chunk) % TreeArena::kChunk, 0u);
  // A chunk is filled before the next is taken.
  for (std::size_t used = 1024; used + 1024 <= TreeArena::kChunk; used += 1024) {
    EXPECT_EQ(arena.Allocate(1024), first_in_chunk + used);
  }
  EXPECT_EQ(arena.chunk_bytes(), TreeArena::kChunk);
  (void)arena.Allocate(1024);
  EXPECT_EQ(arena.chunk_bytes(), 2 * TreeArena::kChunk);
}

// Told the size of the text a tree is read from, an arena starts a tree of a large text in
// chunks, from its first piece; for a smaller text it stays in small blocks up to a chunk's
// worth, past the default limit, and only then takes a chunk.
TEST(TreeArena, ExpectedSizeChoosesBlocksOrChunks) {
  {
    TreeArena arena;
    arena.ExpectBytes(TreeArena::kChunkText);
    std::memset(arena.Allocate(64), 1, 64);
    EXPECT_EQ(arena.chunk_bytes(), TreeArena::kChunk);
    EXPECT_EQ(arena.bytes_reserved(), TreeArena::kChunk);
  }
  {
    TreeArena arena;
    arena.ExpectBytes(TreeArena::kChunkText - 1);
    FillUntilChunk(arena);
    const std::size_t blocks = TreeArena::kChunk / TreeArena::kBlock;
    EXPECT_GT(blocks * TreeArena::kBlock, TreeArena::kSmallBytes);
    EXPECT_EQ(arena.bytes_reserved(), blocks * TreeArena::kBlock + TreeArena::kChunk);
  }
}

// The flags of the mapping that holds `p`, from /proc/self/smaps ("" when not found).
std::string MappingFlags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping starts with its range ("begin-end perms ..."); its fields follow.
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = at >= begin && at < end;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return "";
}

TEST(TreeArena, ChunksAreOfferedAsHugePages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  TreeArena arena;
  std::byte* chunk = FillUntilChunk(arena);
  const std::string flags = MappingFlags(chunk);
  ASSERT_FALSE(flags.empty());
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

TEST(TreeArena, AllocationLargerThanAChunkLeavesTheCurrentBlockInUse) {
  TreeArena arena;
  auto* a = static_cast<std::byte*>(arena.Allocate(16));
  const std::size_t big = TreeArena::kChunk + 1;
  auto* large = static_cast<std::byte*>(arena.Allocate(big));
  std::memset(large, 0x33, big);
  auto* b = static_cast<std::byte*>(arena.Allocate(16));
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(arena.bytes_reserved(), TreeArena::kBlock + big);
}

// Pieces of every size and alignment across small blocks and chunks never overlap and keep
// their alignment.
TEST(TreeArena, PiecesAreAlignedAndDistinct) {
  TreeArena arena;
  struct Piece {
    unsigned char* p;
    std::size_t size;
  };
  std::vector<Piece> pieces;
  std::size_t total = 0;
  for (std::size_t i = 0; total < TreeArena::kSmallBytes + 2 * TreeArena::kChunk; ++i) {
    const std::size_t size = 1 + (i * 37) % 300;
    const std::size_t align = std::size_t{1} << (i % 4);
    auto* p = static_cast<unsigned char*>(arena.Allocate(size, align));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << i;
    std::memset(p, static_cast<int>(i & 0xFF), size);
    pieces.push_back({p, size});
    total += size;
  }
  EXPECT_GE(arena.chunk_bytes(), 2 * TreeArena::kChunk);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t k = 0; k < pieces[i].size; ++k) {
      ASSERT_EQ(pieces[i].p[k], static_cast<unsigned char>(i & 0xFF)) << "piece " << i;
    }
  }
}

// A finished tree's chunk stays mapped in the cache and serves the next tree.
TEST(TreeArena, ChunksOfAFinishedTreeServeTheNext) {
  std::byte* first = nullptr;
  {
    TreeArena arena;
    first = FillUntilChunk(arena);
  }
  EXPECT_FALSE(MappingFlags(first).empty());
  TreeArena next;
  EXPECT_EQ(FillUntilChunk(next), first);
}

// A text larger than the cache can serve has the rest of its tree's chunks prepared ahead on
// another thread; the tree takes them in turn and maps more itself once they run out.
TEST(TreeArena, ALargeTreesChunksArePreparedAhead) {
  constexpr std::size_t kChunk = TreeArena::kChunk;
  constexpr std::size_t kExpected = TreeArena::kCachedBytes / kChunk + 2;
  TreeArena arena;
  // Three quarters of a text's size are prepared: more than the cache can hold.
  arena.ExpectBytes(kExpected * kChunk / 3 * 4);
  // Half chunks, so every chunk holds two pieces; two chunks beyond what was prepared.
  std::vector<std::byte*> pieces;
  for (std::size_t i = 0; i < 2 * (kExpected + 3); ++i) {
    auto* p = static_cast<std::byte*>(arena.Allocate(kChunk / 2));
    p[0] = std::byte{1};
    p[kChunk / 2 - 1] = std::byte{2};
    pieces.push_back(p);
  }
  EXPECT_GT(arena.chunks_fed(), 0u);
  EXPECT_EQ(arena.chunk_bytes(), (kExpected + 3) * kChunk);
  std::sort(pieces.begin(), pieces.end());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_GE(pieces[i] - pieces[i - 1], static_cast<std::ptrdiff_t>(kChunk / 2));
  }
}

// A list of tree items grows without moving the ones it holds (a vector would copy them, and
// in an arena its outgrown copies would stay), keeps their order, and destroys each once.
TEST(TreeList, ItemsStayWhereTheyAreAndAreDestroyedOnce) {
  struct Counted {
    int value;
    int* destroyed;
    Counted(int v, int* d) : value(v), destroyed(d) {}
    Counted(Counted&& other) noexcept : value(other.value), destroyed(other.destroyed) {
      other.destroyed = nullptr;
    }
    ~Counted() {
      if (destroyed != nullptr) ++*destroyed;
    }
  };
  for (const bool in_arena : {true, false}) {
    SCOPED_TRACE(in_arena ? "in an arena" : "on the heap");
    int destroyed = 0;
    constexpr int kItems = 1000;  // runs of 8 up to 512 items, the last partly filled
    {
      TreeArena arena;
      std::unique_ptr<TreeArenaScope> scope;
      if (in_arena) scope = std::make_unique<TreeArenaScope>(&arena);
      TreeList<Counted> list;
      EXPECT_TRUE(list.empty());
      std::vector<const Counted*> where;
      for (int i = 0; i < kItems; ++i) {
        list.push_back(Counted(i, &destroyed));
        where.push_back(&list.back());
      }
      ASSERT_EQ(list.size(), static_cast<std::size_t>(kItems));
      for (int i = 0; i < kItems; ++i) {
        const auto at = static_cast<std::size_t>(i);
        EXPECT_EQ(list[at].value, i);
        EXPECT_EQ(&list[at], where[at]) << "item " << i << " moved";
      }
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, kItems);
  }
}

// Lifetime notices: a watched object reports its address once, when it is deleted, whether it
// came from the heap or from an arena; an object nobody watches reports nothing.
std::vector<const void*> gone_objects;
void RecordGone(const void* object) noexcept { gone_objects.push_back(object); }

TEST(TreeArena, WatchedObjectsReportTheirEnd) {
  SetTreeObjectGoneHandler(&RecordGone);
  TreeArena arena;
  for (bool in_arena : {false, true}) {
    SCOPED_TRACE(in_arena ? "arena" : "heap");
    gone_objects.clear();
    std::unique_ptr<TreeArenaScope> scope;
    if (in_arena) scope = std::make_unique<TreeArenaScope>(&arena);
    void* watched = AllocateTreeObject(48);
    void* plain = AllocateTreeObject(48);
    WatchTreeObject(watched);
    FreeTreeObject(plain);
    EXPECT_TRUE(gone_objects.empty());
    FreeTreeObject(watched);
    EXPECT_EQ(gone_objects, std::vector<const void*>{watched});
    // A new object at the same place starts unwatched.
    void* next = AllocateTreeObject(48);
    FreeTreeObject(next);
    EXPECT_EQ(gone_objects.size(), 1u);
  }
  SetTreeObjectGoneHandler(nullptr);
}

}  // namespace
}  // namespace posfc::core
