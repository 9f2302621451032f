// Blocks of the node arena: small ones from the heap, then mappings of huge pages.
#include "model/node_arena.hpp"

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Profile {

namespace {

std::size_t round_up(std::size_t bytes, std::size_t step) {
  return (bytes + step - 1) / step * step;
}

#if defined(__linux__)
// `bytes` (a multiple of huge_page) at an address aligned to huge_page,
// advised to be backed by huge pages; null if the system refuses.
void* map_huge(std::size_t bytes) {
  const std::size_t slack = NodeArena::huge_page;
  void* mapping =
      mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = round_up(start, slack);
  // The slack before and after the aligned part goes back at once.
  if (aligned != start) munmap(mapping, aligned - start);
  if (const std::size_t after = start + slack - aligned; after != 0)
    munmap(reinterpret_cast<void*>(aligned + bytes), after);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}
#endif

}  // namespace

NodeArena::~NodeArena() {
  for (Block* block = blocks_; block != nullptr;) {
    Block* previous = block->previous;
#if defined(__linux__)
    if (block->mapped) {
      munmap(block, block->bytes);
      block = previous;
      continue;
    }
#endif
    std::free(block);
    block = previous;
  }
  alive_.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t NodeArena::block_count() const noexcept {
  std::size_t count = 0;
  for (const Block* block = blocks_; block != nullptr; block = block->previous) ++count;
  return count;
}

std::size_t NodeArena::mapped_block_count() const noexcept {
  std::size_t count = 0;
  for (const Block* block = blocks_; block != nullptr; block = block->previous)
    count += block->mapped ? 1 : 0;
  return count;
}

void NodeArena::finish_building() noexcept {
  building_.store(false, std::memory_order_relaxed);
#if defined(__linux__)
  constexpr std::size_t page = 4096;
  if (!bump_block_mapped_) return;
  const std::uintptr_t untouched = round_up(next_, page);
  if (untouched < end_)
    madvise(reinterpret_cast<void*>(untouched), end_ - untouched, MADV_DONTNEED);
#endif
}

void* NodeArena::allocate_slowly(std::size_t bytes, std::size_t alignment) {
  if (building_.load(std::memory_order_relaxed)) return allocate_in_new_block(bytes, alignment);
  // The builder is done: whoever grows a container of the tree may do so
  // beside another thread growing another.
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uintptr_t start = (next_ + alignment - 1) & ~(alignment - 1);
  if (start <= end_ && bytes <= end_ - start) {
    next_ = start + bytes;
    live_.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<void*>(start);
  }
  return allocate_in_new_block(bytes, alignment);
}

void* NodeArena::allocate_in_new_block(std::size_t bytes, std::size_t alignment) {
  const bool large_arena = reserved_ >= mapped_from;
  const std::size_t usual = large_arena ? huge_page : next_heap_block_;
  // A request that would leave much of a usual block unused gets a block of
  // its own, and the bump block stays. Only one of a huge page or more is
  // mapped: a smaller one would hold a whole huge page once touched.
  const bool own_block = bytes > usual / 4;
  Block* block =
      own_block ? new_block(head_room + bytes, bytes >= huge_page) : new_block(usual, large_arena);
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + head_room;
  live_.fetch_add(1, std::memory_order_relaxed);
  if (own_block) return reinterpret_cast<void*>(first);
  const std::uintptr_t start = (first + alignment - 1) & ~(alignment - 1);
  next_ = start + bytes;
  end_ = reinterpret_cast<std::uintptr_t>(block) + block->bytes;
  bump_block_mapped_ = block->mapped;
  return reinterpret_cast<void*>(start);
}

NodeArena::Block* NodeArena::new_block(std::size_t bytes, bool map) {
  void* memory = nullptr;
  bool mapped = false;
#if defined(__linux__)
  // Mapped pages fault in as huge pages, and go back to the system when the
  // tree does.
  if (map) {
    bytes = round_up(bytes, huge_page);
    memory = map_huge(bytes);
    mapped = memory != nullptr;
  }
#else
  (void)map;
#endif
  if (memory == nullptr) {
    memory = std::malloc(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    if (bytes == next_heap_block_)
      next_heap_block_ = std::min(next_heap_block_ * 2, largest_heap_block);
  }
  Block* block = ::new (memory) Block{blocks_, bytes, mapped};
  blocks_ = block;
  reserved_ += bytes;
  return block;
}

}  // namespace Profile
