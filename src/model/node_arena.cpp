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

}  // namespace

NodeArena::~NodeArena() {
  for (Block* block = late_blocks_.load(std::memory_order_acquire); block != nullptr;) {
    Block* previous = block->previous;
    std::free(block);
    block = previous;
  }
  for (Block* block = blocks_; block != nullptr;) {
    Block* previous = block->previous;
    if (block->mapped)
      quorvin::unmap_pages(block, block->bytes);
    else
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
  return allocate_late(bytes);
}

void* NodeArena::allocate_late(std::size_t bytes) {
  // The heap aligns to 16 bytes, and the head's room keeps that alignment.
  void* memory = std::malloc(head_room + bytes);
  if (memory == nullptr) throw std::bad_alloc();
  Block* block =
      ::new (memory) Block{late_blocks_.load(std::memory_order_relaxed), head_room + bytes, false};
  while (!late_blocks_.compare_exchange_weak(block->previous, block, std::memory_order_release,
                                             std::memory_order_relaxed)) {
  }
  live_.fetch_add(1, std::memory_order_relaxed);
  return static_cast<char*>(memory) + head_room;
}

void* NodeArena::allocate_in_new_block(std::size_t bytes, std::size_t alignment) {
  const bool large_arena = reserved_ >= mapped_from_;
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
  // Mapped pages fault in as huge pages, and go back to the system when the
  // tree does; where the system maps none, the block comes from the heap.
  if (map) {
    bytes = quorvin::mapped_size(bytes);
    memory = quorvin::map_pages(bytes);
  }
  const bool mapped = memory != nullptr;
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
