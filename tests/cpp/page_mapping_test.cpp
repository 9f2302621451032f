// Huge-page blocks and their recycling within a parse.
#include "page_mapping.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__linux__) && defined(MADV_HUGEPAGE)
#include <sys/mman.h>

namespace {

bool is_mapped(void* block) {
  unsigned char resident = 0;
  return mincore(block, 4096, &resident) == 0 || errno != ENOMEM;
}

void* map_one(std::size_t bytes) {
  void* block = quorvin::map_pages(bytes);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % quorvin::huge_page, 0u);
  std::memset(block, 0x5a, 64);  // writable
  return block;
}

TEST(PageMapping, GivesAlignedBlocksBackToTheSystemOutsideARecyclingScope) {
  for (const std::size_t bytes : {std::size_t{1}, quorvin::huge_page, 3 * quorvin::huge_page + 1}) {
    SCOPED_TRACE(bytes);
    void* block = map_one(bytes);
    quorvin::unmap_pages(block, bytes);
    EXPECT_FALSE(is_mapped(block));
  }
}

// Blocks of one huge page freed in a scope serve the next requests, still
// mapped; larger ones go back at once; the scope's end unmaps what it kept.
TEST(PageMapping, RecycledPagesServeTheNextBlocksUntilTheScopeEnds) {
  void* kept = nullptr;
  {
    quorvin::RecycledPages scope;
    kept = map_one(quorvin::huge_page);
    quorvin::unmap_pages(kept, quorvin::huge_page);
    EXPECT_TRUE(is_mapped(kept));
    void* again = quorvin::map_pages(quorvin::huge_page / 2);  // rounds to one huge page
    EXPECT_EQ(again, kept);

    void* large = map_one(2 * quorvin::huge_page);
    quorvin::unmap_pages(large, 2 * quorvin::huge_page);
    EXPECT_FALSE(is_mapped(large));

    quorvin::unmap_pages(again, quorvin::huge_page / 2);
    EXPECT_TRUE(is_mapped(kept));
  }
  EXPECT_FALSE(is_mapped(kept));
  EXPECT_EQ(quorvin::RecycledPages::current(), nullptr);
}

// An inner scope hands what it kept to the one around it; past its room a
// scope gives blocks back to the system.
TEST(PageMapping, InnerScopesReturnTheirBlocksToTheOuterOne) {
  quorvin::RecycledPages outer;
  void* inner_block = nullptr;
  {
    quorvin::RecycledPages inner;
    EXPECT_EQ(quorvin::RecycledPages::current(), &inner);
    inner_block = map_one(quorvin::huge_page);
    quorvin::unmap_pages(inner_block, quorvin::huge_page);
  }
  EXPECT_EQ(quorvin::RecycledPages::current(), &outer);
  EXPECT_TRUE(is_mapped(inner_block));
  EXPECT_EQ(quorvin::map_pages(quorvin::huge_page), inner_block);

  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(map_one(quorvin::huge_page));
  for (void* block : blocks) quorvin::unmap_pages(block, quorvin::huge_page);
  std::size_t still_mapped = 0;
  for (void* block : blocks) still_mapped += is_mapped(block) ? 1 : 0;
  EXPECT_LT(still_mapped, blocks.size());
  EXPECT_GT(still_mapped, 0u);
  quorvin::unmap_pages(inner_block, quorvin::huge_page);
}

}  // namespace
#endif
