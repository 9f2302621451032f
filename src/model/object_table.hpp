// The objects of one document by id: an open-addressing hash table whose keys are the objects' own
// ids.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "model/object.hpp"
#include "model/short_text.hpp"

namespace Profile {

// One pointer per slot, the key read from the object it points to: a node
// per entry with its own copy of the key view cost five times as much, and
// nothing iterates this table, so its order never shows. Linear probing,
// at most half full.
class ObjectTable {
 public:
  // Enters `object` under its id; false, and nothing changes, when another
  // object already holds that id.
  bool insert(const Object& object) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const Object** slot = probe(slots_, object.id);
    if (*slot != nullptr) return false;
    *slot = &object;
    ++size_;
    return true;
  }

  // Makes room for `count` entries at once: the size the table would have
  // grown to, entering them one by one.
  void reserve(std::size_t count) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (2 * count > size) size *= 2;
    if (count != 0 && size != slots_.size()) rehash(size);
  }

  // The object whose id is `id`, or null.
  const Object* find(std::string_view id) const noexcept {
    if (size_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = text_hash(id) & mask;; i = (i + 1) & mask) {
      const Object* object = slots_[i];
      if (object == nullptr || same_text(object->id, id)) return object;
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
  using Slots = std::vector<const Object*>;

  // The slot holding `id`, or the empty slot where it belongs.
  static const Object** probe(Slots& slots, std::string_view id) noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = text_hash(id) & mask;; i = (i + 1) & mask) {
      const Object*& object = slots[i];
      if (object == nullptr || same_text(object->id, id)) return &object;
    }
  }
  void grow() { rehash(slots_.empty() ? 16 : 2 * slots_.size()); }
  void rehash(std::size_t size) {
    Slots larger(size, nullptr);
    for (const Object* object : slots_)
      if (object != nullptr) *probe(larger, object->id) = object;
    slots_ = std::move(larger);
  }

  Slots slots_;  // empty, or a power of two in size
  std::size_t size_ = 0;
};

}  // namespace Profile
