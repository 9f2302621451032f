// The memory of one parse's document tree: nodes bumped out of blocks, all freed at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "page_mapping.hpp"

namespace Profile {

// Blocks that a parse's nodes are cut from in order. Memory given back is not
// reused: the blocks are freed together, when the last allocation made from
// them is given back and the builder has let go. A tree thus outlives its
// parse, and a subtree its root, as shared_ptr counts make them.
//
// PERF NOTES: a tree of a 10 MB document is some 50 MB in a million small
// nodes. Cut from blocks, a node costs a few instructions and no allocator
// header, and freeing it one count. The first blocks come from the heap,
// small enough (64 KiB) that the allocator serves them from memory it has
// at hand, so a small document's tree takes no mapping. Past `mapped_from`,
// or from the first block for a text of `large_text` or more, the blocks
// are mappings advised to be huge pages (page_mapping.hpp), faulted in 2 MiB
// at a time where heap pages fault in 4 KiB at a time (some 0.5 us against
// 3.5 us a 4 KiB page here), and unmapped when the tree goes: a 10 MB
// document's first parse in a process faults 2,800 times, not 18,600.
//
// Only the builder cuts from the blocks. Once it lets go, an allocation (a
// parsed container grown by its user) is a heap block of its own, put on a
// list of its own with one atomic exchange and no lock: a tree's parts may
// live on in several threads, each growing its own.
class NodeArena {
 public:
  // Heap blocks start at this size and double up to `largest_heap_block`,
  // below the size the allocator would map on its own (128 KiB at least).
  static constexpr std::size_t first_block = std::size_t{16} << 10;
  static constexpr std::size_t largest_heap_block = std::size_t{64} << 10;
  // Once the blocks hold this much, each new one is a mapping of huge pages.
  static constexpr std::size_t mapped_from = std::size_t{4} << 20;
  // A text of this size or more makes a tree of several huge pages at once:
  // its arena maps from the first block, and none of its pages come from the heap.
  static constexpr std::size_t large_text = std::size_t{1} << 20;
  static constexpr std::size_t huge_page = quorvin::huge_page;

  // Held by the code that builds a tree: the arena, held once until the
  // builder is done (released when nothing made from it is left).
  class Building {
   public:
    // For the tree of a text of `text_size` bytes (0: unknown, start small).
    explicit Building(std::size_t text_size = 0)
        : arena_(new NodeArena(text_size >= large_text ? 0 : mapped_from)) {}
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
    ~Building() {
      arena_->finish_building();
      arena_->release();
    }
    NodeArena* get() const noexcept { return arena_; }

   private:
    NodeArena* arena_;
  };

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Room for `bytes` at `alignment` (a power of two, at most 16); one more
  // allocation alive.
  void* allocate(std::size_t bytes, std::size_t alignment) {
    if (building_.load(std::memory_order_relaxed)) {
      const std::uintptr_t start = (next_ + alignment - 1) & ~(alignment - 1);
      if (start <= end_ && bytes <= end_ - start) {
        next_ = start + bytes;
        live_.fetch_add(1, std::memory_order_relaxed);
        return reinterpret_cast<void*>(start);
      }
    }
    return allocate_slowly(bytes, alignment);
  }
  // One allocation gone (its memory stays until all are); the last frees the arena.
  void release() noexcept {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Arenas not yet freed, in the whole process: a tree's arena goes with
  // its last node.
  static std::size_t arenas_alive() noexcept { return alive_.load(std::memory_order_relaxed); }
  // What the arena holds, for tests: the blocks, and how many are mappings.
  std::size_t block_count() const noexcept;
  std::size_t mapped_block_count() const noexcept;
  std::size_t reserved_bytes() const noexcept { return reserved_; }

 private:
  // The head of each block, at its start.
  struct Block {
    Block* previous;
    std::size_t bytes;  // the whole block, head included
    bool mapped;
  };
  static constexpr std::size_t head_room = (sizeof(Block) + 15) & ~std::size_t{15};

  explicit NodeArena(std::size_t mapped_from) noexcept : mapped_from_(mapped_from) {
    alive_.fetch_add(1, std::memory_order_relaxed);
  }
  ~NodeArena();

  static inline std::atomic<std::size_t> alive_{0};

  // From now on allocations are blocks of their own (allocate_late); the
  // untouched rest of a mapped bump block goes back (touched, a huge page
  // would hold all of it).
  void finish_building() noexcept;
  void* allocate_slowly(std::size_t bytes, std::size_t alignment);
  void* allocate_late(std::size_t bytes);
  // The bytes cut from a new block (the bump block, or one of their own).
  void* allocate_in_new_block(std::size_t bytes, std::size_t alignment);
  // A block of `bytes` or more, mapped if `map` and the system allows.
  Block* new_block(std::size_t bytes, bool map);

  std::uintptr_t next_ = 0;  // the bump block's first free byte
  std::uintptr_t end_ = 0;   // and its end
  bool bump_block_mapped_ = false;
  Block* blocks_ = nullptr;                   // newest first
  std::atomic<Block*> late_blocks_{nullptr};  // those of allocate_late, newest first
  std::size_t reserved_ = 0;
  std::size_t mapped_from_;  // blocks are mapped once reserved_ reaches it
  std::size_t next_heap_block_ = first_block;
  std::atomic<std::size_t> live_{1};  // the builder's hold, then one per allocation
  std::atomic<bool> building_{true};
};

// The allocator of the tree's nodes and item storage: cuts from an arena,
// or with none (trees made outside a document parse) plain new and delete.
// It does not keep its arena alive; the storage it gave does. So a copy of
// a container gets storage from the heap (copying never touches the
// original's arena), and a container assigned to keeps its own allocator.
// The parser gives the heap's allocator to every container it leaves empty,
// so that one moved out of the tree and grown later never reaches an arena
// that went with the tree.
template <typename T>
class NodeAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  NodeAllocator() noexcept = default;
  explicit NodeAllocator(NodeArena* arena) noexcept : arena_(arena) {}
  template <typename U>
  NodeAllocator(const NodeAllocator<U>& other) noexcept  // NOLINT: implicit, as allocators are
      : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 16);
    if (arena_ == nullptr) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* items, std::size_t) noexcept {
    if (arena_ == nullptr)
      ::operator delete(items);
    else
      arena_->release();
  }
  NodeAllocator select_on_container_copy_construction() const noexcept { return NodeAllocator(); }

  NodeArena* arena() const noexcept { return arena_; }

  friend bool operator==(const NodeAllocator& a, const NodeAllocator& b) noexcept {
    return a.arena_ == b.arena_;
  }
  friend bool operator!=(const NodeAllocator& a, const NodeAllocator& b) noexcept {
    return a.arena_ != b.arena_;
  }

 private:
  NodeArena* arena_ = nullptr;
};

}  // namespace Profile
