// Large blocks straight from the system, in huge pages where it has them.
// Includes nothing of ours, so that the engine, the tree and the Python layer share it.
#pragma once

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

// A zeroed block of at least `bytes` (rounded to mapped_size), aligned to
// huge_page and advised as huge; null where the system gives none (then the
// caller takes the heap). Pages are made as they are first touched.
inline void* map_pages(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::size_t size = mapped_size(bytes);
  if (size < bytes) return nullptr;  // overflow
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
  if (block != nullptr) munmap(block, mapped_size(bytes));
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace quorvin
