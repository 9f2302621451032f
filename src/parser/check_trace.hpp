// What a document parse's actions note for the checks after it, sparing those a walk.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/node_arena.hpp"
#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// Names as the actions meet them, their bytes copied one after another:
// a name's copy outlives any move of the value it came from. Appending costs
// no look-up while the parse runs; the names are looked up in one pass after it.
class NameList {
 public:
  // False, and nothing kept, when the bytes would pass four gigabytes.
  bool add(std::string_view name) {
    if (name.size() > room_ - used_ && !grow(name.size())) return false;
    // A plain copy into room already there: no check or fill per name.
    if (!name.empty()) std::memcpy(bytes_.get() + used_, name.data(), name.size());
    used_ += static_cast<std::uint32_t>(name.size());
    ends_.push_back(used_);
    return true;
  }
  std::size_t size() const noexcept { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.get() + start, ends_[i] - start);
  }
  // Room for `count` names of `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes);

 private:
  // Room for `more` bytes past those used; false past four gigabytes.
  bool grow(std::size_t more);

  std::unique_ptr<char[]> bytes_;    // uninitialised: room not written is never touched
  std::uint32_t used_ = 0;           // bytes written
  std::uint32_t room_ = 0;           // bytes allocated
  std::vector<std::uint32_t> ends_;  // where each name ends in `bytes_`
};

// Kept by the actions of a document parse (the parse's user data holds a
// CheckTrace*), read once it is over. Each object, list and dict action
// notes, while its nodes are still in the cache:
// - the objects the check walk will look at (those with an id, and Value and
//   Profile objects), chained in the order that walk meets them: an object,
//   then its children, then the objects its attributes hold, lists and dicts
//   left out;
// - the names each reference and each expression uses, to be looked up in
//   the id table once it is made;
// - whatever already shows a possible fault the walk would report: a
//   repeated attribute name, a Value object without id or `value`, a
//   Profile object that breaks its rule.
// An object, list or dict hands the chain of its subtree to the action that
// takes it in through `pending`, a stack in the order the actions run. An
// object's own entry is made by its own action, while it is in the cache.
// Anything unexpected makes the trace doubtful, and the walks are then run
// over the tree as before: they find and report the first fault in their
// own order, which the trace does not try to reproduce.
struct CheckTrace {
  static constexpr std::uint32_t none = UINT32_MAX;

  // `Entry::value` of an object that breaks the Value or Profile rule.
  static constexpr std::uint32_t fault = UINT32_MAX - 1;

  // An object the check walk looks at; its id is read from it once the
  // parse is over, the object in its last place.
  struct Entry {
    const Object* object;
    std::uint32_t next;   // the next entry in walk order, or none
    std::uint32_t value;  // a Value object's index in `values`, none, or fault
  };
  struct Chain {
    std::uint32_t head = none;
    std::uint32_t tail = none;
  };
  // The chain of an object's subtree, from its action until the one that
  // takes it in.
  struct Pending {
    const Object* object;
    Chain chain;
  };

  std::vector<Entry> entries;
  // Each Value object's id and `value` attribute, as the id table lists them.
  std::vector<std::pair<std::string_view, const Attribute*>> values;
  std::size_t ids = 0;      // entries whose object has an id
  NameList referenced;      // names that references use
  NameList in_expressions;  // names that expressions use
  Chain document;           // the root and its chain
  bool complete = false;    // the root is made, and `document` its chain
  // Where the parse's nodes are made (null: from the heap). Read by every
  // action, doubtful trace or not.
  NodeArena* arena = nullptr;
  bool doubtful = false;

  // The trace a parse's user data holds, or null (another parse's data, or
  // a trace gone doubtful, which notes nothing more).
  static CheckTrace* of(std::any& dt) {
    // The pointer's own type: std::any_cast tells it by one comparison,
    // where any other type costs a comparison of type names.
    CheckTrace** trace = std::any_cast<CheckTrace*>(&dt);
    return trace != nullptr && !(*trace)->doubtful ? *trace : nullptr;
  }

  // Room for what a document of `size` bytes usually notes, so that the
  // tables seldom grow on the way.
  void reserve(std::size_t size);

  // An object's attributes and children are in place: the object's entry
  // and the pending chains of its children and attribute objects make the
  // object's chain, which waits for whatever takes the object in.
  void object_made(const Object& object);
  // A list's or dict's values are in place: the chains of the objects among
  // them are dropped (the check walk does not search containers), their
  // references noted.
  template <typename Items, typename ValueOf>
  void container_made(const Items& items, ValueOf value_of);
  // The root, in its place.
  void document_made(const Object& root);

 private:
  std::vector<Pending> pending_;
  std::vector<Pending> children_;
  std::vector<Pending> attribute_objects_;

  // The pending chains of an object's children and attribute objects are
  // taken into children_ and attribute_objects_.
  void take_items(const Object& object);
  Chain entry_of(const Object& object);
  void append(Chain& chain, Chain tail);
  void note_names(const Value& value);
  // Notes the names of the references and expressions among the values;
  // gives the number of objects among them.
  template <typename Items, typename ValueOf>
  std::size_t note_values(const Items& items, ValueOf value_of);
};

template <typename Items, typename ValueOf>
std::size_t CheckTrace::note_values(const Items& items, ValueOf value_of) {
  std::size_t objects = 0;
  for (const auto& item : items) {
    const Value& value = value_of(item);
    if (kind_of(value) == Kind::object)
      ++objects;
    else if (kind_of(value) == Kind::reference || kind_of(value) == Kind::raw_expression)
      note_names(value);
  }
  return objects;
}

template <typename Items, typename ValueOf>
void CheckTrace::container_made(const Items& items, ValueOf value_of) {
  const std::size_t objects = note_values(items, value_of);
  if (objects == 0) return;
  if (objects > pending_.size()) {
    doubtful = true;
    return;
  }
  std::size_t next = pending_.size() - objects;
  const std::size_t first = next;
  for (const auto& item : items) {
    const Value& value = value_of(item);
    if (kind_of(value) == Kind::object &&
        pending_[next++].object != std::get<kind::object>(value).get()) {
      doubtful = true;
      return;
    }
  }
  pending_.resize(first);
}

}  // namespace Profile
