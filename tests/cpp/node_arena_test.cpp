// The node arena: blocks from the heap growing into mappings, large requests, lifetime.
#include "model/node_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Profile::NodeAllocator;
using Profile::NodeArena;

// A cut of `bytes` filled with a byte of its own, to be checked later.
struct Cut {
  unsigned char* bytes;
  std::size_t size;
  unsigned char fill;
};

Cut cut(NodeArena* arena, std::size_t size, unsigned char fill) {
  auto* bytes = static_cast<unsigned char*>(arena->allocate(size, 16));
  std::memset(bytes, fill, size);
  return Cut{bytes, size, fill};
}

bool intact(const Cut& c) {
  for (std::size_t i = 0; i < c.size; ++i)
    if (c.bytes[i] != c.fill) return false;
  return true;
}

TEST(NodeArena, BlocksGrowFromTheHeapIntoMappings) {
  const std::size_t before = NodeArena::arenas_alive();
  {
    NodeArena::Building building;
    NodeArena* arena = building.get();
    EXPECT_EQ(NodeArena::arenas_alive(), before + 1);
    EXPECT_EQ(arena->block_count(), 0u);  // a parse that makes nothing takes no block
    std::vector<Cut> cuts;
    cuts.push_back(cut(arena, 40, 1));
    EXPECT_EQ(arena->block_count(), 1u);
    EXPECT_EQ(arena->reserved_bytes(), NodeArena::first_block);
    // Small cuts until the arena is well past the size where blocks are mapped.
    while (arena->reserved_bytes() < 3 * NodeArena::mapped_from)
      cuts.push_back(cut(arena, 16 + cuts.size() % 200, static_cast<unsigned char>(cuts.size())));
#if defined(__linux__)
    EXPECT_GE(arena->mapped_block_count(), 2u);
#endif
    EXPECT_GT(arena->block_count(), arena->mapped_block_count());
    // Bumped: the cuts stay apart, each as it was written.
    for (const Cut& c : cuts) ASSERT_TRUE(intact(c));
    for (std::size_t i = 0; i < cuts.size(); ++i) arena->release();
  }
  EXPECT_EQ(NodeArena::arenas_alive(), before);
}

// The tree of a large text starts in huge pages: none of its blocks is
// made from the heap, and one large enough for a huge page is a mapping.
TEST(NodeArena, ALargeTextsTreeIsMappedFromItsFirstBlock) {
  NodeArena::Building building(NodeArena::large_text);
  NodeArena* arena = building.get();
  const Cut first = cut(arena, 40, 7);
  EXPECT_EQ(arena->block_count(), 1u);
#if defined(__linux__)
  EXPECT_EQ(arena->mapped_block_count(), 1u);
  EXPECT_EQ(arena->reserved_bytes(), NodeArena::huge_page);
#endif
  EXPECT_TRUE(intact(first));
  arena->release();
}

TEST(NodeArena, AFewHeapBlocksHoldASmallTree) {
  NodeArena::Building building;
  NodeArena* arena = building.get();
  // 64 KiB in small cuts: blocks double from the first, none of them mapped.
  for (std::size_t made = 0; made < (std::size_t{64} << 10); made += 48) arena->allocate(48, 8);
  EXPECT_EQ(arena->mapped_block_count(), 0u);
  EXPECT_LE(arena->block_count(), 3u);
  EXPECT_LT(arena->reserved_bytes(), std::size_t{128} << 10);
  for (std::size_t made = 0; made < (std::size_t{64} << 10); made += 48) arena->release();
}

// A request too large for the usual block gets a block of its own, a
// mapping when it is a huge page or more; the bump block goes on where it was.
TEST(NodeArena, LargeRequestsGetBlocksOfTheirOwn) {
  struct Case {
    const char* name;
    std::size_t size;
    bool mapped;
  };
  const std::vector<Case> cases = {
      {"larger than the first block", 3 * NodeArena::first_block, false},
      {"three huge pages and a little", 3 * NodeArena::huge_page + 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeArena::Building building;
    NodeArena* arena = building.get();
    const Cut before = cut(arena, 24, 7);
    const Cut large = cut(arena, c.size, 9);
    const Cut after = cut(arena, 24, 8);
    EXPECT_EQ(arena->block_count(), 2u);
#if defined(__linux__)
    EXPECT_EQ(arena->mapped_block_count(), c.mapped ? 1u : 0u);
#endif
    EXPECT_EQ(after.bytes, before.bytes + 32);  // the next cut of the first block
    EXPECT_TRUE(intact(before));
    EXPECT_TRUE(intact(large));
    EXPECT_TRUE(intact(after));
    for (int i = 0; i < 3; ++i) arena->release();
  }
}

// The arena outlives its builder while anything made from it is alive, and
// goes with the last of them; allocations after the build still work.
TEST(NodeArena, LastReleaseFreesTheArena) {
  const std::size_t before = NodeArena::arenas_alive();
  std::optional<std::vector<int, NodeAllocator<int>>> kept;
  {
    NodeArena::Building building;
    kept.emplace(NodeAllocator<int>(building.get()));
    kept->assign(100, 5);
  }
  EXPECT_EQ(NodeArena::arenas_alive(), before + 1);
  // Grown once the builder is done: more allocations from the same arena.
  for (int i = 0; i < 10000; ++i) kept->push_back(i);
  EXPECT_EQ((*kept)[99], 5);
  EXPECT_EQ(kept->back(), 9999);
  EXPECT_NE(kept->get_allocator().arena(), nullptr);
  EXPECT_EQ(NodeArena::arenas_alive(), before + 1);
  kept.reset();
  EXPECT_EQ(NodeArena::arenas_alive(), before);
}

// Once the builder is done, threads may grow containers of one tree at once.
TEST(NodeArena, GrowsFromSeveralThreadsOnceBuilt) {
  using Ints = std::vector<int, NodeAllocator<int>>;
  std::vector<Ints> lists;
  lists.reserve(4);
  {
    NodeArena::Building building;
    for (int i = 0; i < 4; ++i) {
      lists.emplace_back(NodeAllocator<int>(building.get()));
      lists.back().reserve(1);  // its storage keeps the arena
    }
  }
  std::vector<std::thread> threads;
  for (Ints& list : lists)
    threads.emplace_back([&list] {
      for (int i = 0; i < 20000; ++i) list.push_back(i);
    });
  for (std::thread& thread : threads) thread.join();
  for (const Ints& list : lists) {
    ASSERT_EQ(list.size(), 20000u);
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
  }
}

// With no arena, the allocator is plain new and delete; a copy of a
// container never shares its original's arena.
TEST(NodeAllocator, CopiesTakeTheirStorageFromTheHeap) {
  NodeArena::Building building;
  std::vector<int, NodeAllocator<int>> parsed(NodeAllocator<int>(building.get()));
  parsed.assign({1, 2, 3});
  const std::vector<int, NodeAllocator<int>> copy = parsed;
  EXPECT_EQ(copy.get_allocator().arena(), nullptr);
  EXPECT_EQ(copy, parsed);
  std::vector<int, NodeAllocator<int>> plain;
  plain.assign(1000, 1);
  EXPECT_EQ(plain.get_allocator().arena(), nullptr);
}

}  // namespace
