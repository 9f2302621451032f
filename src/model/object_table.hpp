// The objects of one document by id: an open-addressing hash table whose keys are the objects' own
// ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "model/object.hpp"
#include "model/short_text.hpp"

namespace Profile {

// A pointer per slot, the key read from the object it points to, and the
// key's hash beside it: a node per entry with its own copy of the key view
// cost five times as much, and nothing iterates this table, so its order
// never shows. PERF NOTES: the objects lie all over the tree, and each read
// of one is a cache miss; with the hash at hand a probe reads an object only
// where the hashes agree, and an insert with a hash made beforehand (while
// the object was in the cache) reads none unless its id may be taken.
// Linear probing, at most half full.
class ObjectTable {
 public:
  // The hash `insert` takes with an object: that of its id.
  static std::uint32_t hash_of(std::string_view id) noexcept {
    return static_cast<std::uint32_t>(text_hash(id));
  }

  // Enters `object` under its id; false, and nothing changes, when another
  // object already holds that id.
  bool insert(const Object& object) { return insert(object, hash_of(object.id)); }
  // The same, `hash` being hash_of(object.id).
  bool insert(const Object& object, std::uint32_t hash) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot* slot = probe(slots_, hash, [&object] { return std::string_view(object.id); });
    if (slot->object != nullptr) return false;
    *slot = {&object, hash};
    ++size_;
    return true;
  }

  // Room for `count` objects without growing.
  void reserve(std::size_t count) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (2 * count > size) size *= 2;
    if (count != 0 && size != slots_.size()) rehash(size);
  }

  // The object with this id, or null.
  const Object* find(std::string_view id) const noexcept {
    if (size_ == 0) return nullptr;
    const std::uint32_t hash = hash_of(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.object == nullptr || (slot.hash == hash && same_text(slot.object->id, id)))
        return slot.object;
    }
  }
  std::size_t count(std::string_view id) const noexcept { return find(id) != nullptr ? 1 : 0; }
  const Object* at(std::string_view id) const {
    if (const Object* object = find(id)) return object;
    throw std::out_of_range("no object with this id");
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  struct Slot {
    const Object* object;  // null: free
    std::uint32_t hash;
  };
  using Slots = std::vector<Slot>;

  // The slot holding the id `id()` gives, or the free slot where it goes.
  template <typename Id>
  static Slot* probe(Slots& slots, std::uint32_t hash, Id id) noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.object == nullptr || (slot.hash == hash && same_text(slot.object->id, id())))
        return &slot;
    }
  }
  void grow() { rehash(slots_.empty() ? 16 : 2 * slots_.size()); }
  // The ids are distinct: each goes to the first free slot of its probe.
  void rehash(std::size_t size) {
    Slots larger(size, Slot{nullptr, 0});
    const std::size_t mask = size - 1;
    for (const Slot& slot : slots_) {
      if (slot.object == nullptr) continue;
      std::size_t i = slot.hash & mask;
      while (larger[i].object != nullptr) i = (i + 1) & mask;
      larger[i] = slot;
    }
    slots_ = std::move(larger);
  }

  Slots slots_;  // empty, or a power of two in size
  std::size_t size_ = 0;
};

}  // namespace Profile
