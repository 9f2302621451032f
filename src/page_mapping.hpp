// Large blocks straight from the system, in huge pages where it has them.
// Includes nothing of ours, so that the engine, the tree and the Python layer share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvin {

// PERF NOTES: every fresh 4 KiB page a block touches costs a page fault; on a
// virtual machine about 3.5 microseconds, as long as the parse spends on 40
// bytes of text. A block mapped on a 2 MiB boundary and advised as huge takes
// one fault per 2 MiB, about an eighth of the cost per byte. Blocks of at
// least `huge_page` bytes are worth it: below that the system's own rounding
// would cost more memory than the faults it saves.
inline constexpr std::size_t huge_page = std::size_t{2} << 20;

// The bytes a block of `bytes` takes, rounded as map_pages maps it.
inline std::size_t mapped_size(std::size_t bytes) {
  return (bytes + huge_page - 1) / huge_page * huge_page;
}

// PERF NOTES: a parse frees huge pages as it goes (the trace's chunks, read
// once, while the replay builds the tree) and maps fresh ones (the tree's
// arena), which the system zeroes and faults in again: about a tenth of a
// large parse. Within a RecycledPages scope, blocks of one huge page that
// are given back wait on this thread for the next block asked for, and the
// scope unmaps what is left when it ends: nothing outlives the parse.
class RecycledPages {
 public:
  RecycledPages() : outer_(current_) { current_ = this; }
  RecycledPages(const RecycledPages&) = delete;
  RecycledPages& operator=(const RecycledPages&) = delete;
  ~RecycledPages();

  // The scope open on this thread, or null.
  static RecycledPages* current() noexcept { return current_; }
  // Keeps a block of one huge page; false when full.
  bool keep(void* block) noexcept {
    if (count_ == spare_.size()) return false;
    spare_[count_++] = block;
    return true;
  }
  // A kept block, or null.
  void* take() noexcept { return count_ != 0 ? spare_[--count_] : nullptr; }

 private:
  static inline thread_local RecycledPages* current_ = nullptr;
  RecycledPages* outer_;
  // A few: a parse that frees more than it asks for (a long list, its
  // values on the stack) must not hold its peak for longer.
  std::array<void*, 4> spare_{};
  std::size_t count_ = 0;
};

// A block of at least `bytes` (rounded to mapped_size), aligned to
// huge_page and advised as huge; null where the system gives none (then the
// caller takes the heap). Pages are made, zeroed, as they are first
// touched; a block recycled within a RecycledPages scope holds what its
// last user left in it.
inline void* map_pages(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::size_t size = mapped_size(bytes);
  if (size < bytes) return nullptr;  // overflow
  if (size == huge_page)
    if (RecycledPages* recycled = RecycledPages::current())
      if (void* block = recycled->take()) return block;
  // Mapped with room to slide to the boundary; the ends are given back.
  const std::size_t room = size + huge_page;
  void* mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
  if (aligned != start) munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + room - (aligned + size); tail != 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
  return block;
#else
  (void)bytes;
  return nullptr;
#endif
}

// Gives back a block of map_pages, `bytes` as asked for.
inline void unmap_pages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block == nullptr) return;
  const std::size_t size = mapped_size(bytes);
  if (size == huge_page)
    if (RecycledPages* recycled = RecycledPages::current())
      if (recycled->keep(block)) return;
  munmap(block, size);
#else
  (void)block;
  (void)bytes;
#endif
}

inline RecycledPages::~RecycledPages() {
  current_ = outer_;
  // Back to the scope around, if any, else to the system.
  for (std::size_t i = 0; i < count_; ++i) unmap_pages(spare_[i], huge_page);
}

}  // namespace quorvin
