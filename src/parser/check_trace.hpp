// What a document parse's actions note for the checks after it, sparing those a walk.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// The names of one parse, each given a number once: equal texts, equal
// numbers. The bytes are copied, so a name's number outlives any move of
// the node it came from.
class NameTable {
 public:
  // The name's number; `full` when the table has no room left for a new
  // name (sixteen million names, or four gigabytes of them).
  std::uint32_t number_of(std::string_view name, std::size_t hash);
  static constexpr std::uint32_t full = UINT32_MAX;
  std::size_t size() const noexcept { return names_.size(); }
  // The hash the name was numbered by.
  std::size_t hash_of(std::uint32_t number) const { return names_[number].hash; }
  // Keeps only what hash_of reads.
  void keep_hashes_only();
  // Room for about `count` names of about `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes);

 private:
  struct Name {
    std::size_t hash;
    std::uint32_t offset;
    std::uint32_t size;
  };
  void grow();
  void grow(std::size_t size);

  // A slot holds a name's number plus one in its low bits, and in its high
  // bits a tag of the name's hash.
  static constexpr std::uint32_t number_bits = (std::uint32_t{1} << 24) - 1;
  static constexpr std::size_t most_names = number_bits - 1;
  static std::uint32_t tag_of(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32) & ~number_bits;
  }

  std::vector<Name> names_;
  std::string bytes_;
  std::vector<std::uint32_t> slots_;  // tag and number plus one, or 0; a power of two in size
};

// Kept by the actions of a document parse (the parse's user data holds a
// CheckTrace*), read once it is over. Each object, list and dict action
// notes, while its nodes are still in the cache:
// - the objects the check walk will look at (those with an id, and Value and
//   Profile objects), chained in the order that walk meets them: an object,
//   then its children, then the objects its attributes hold, lists and dicts
//   left out;
// - the names each reference and each expression uses, to be looked up once
//   the ids are known;
// - whatever already shows a possible fault the walk would report: a
//   repeated attribute name, a Value object without id or `value`, a
//   Profile object that breaks its rule.
// An object, list or dict hands the chain of its subtree to the action that
// takes it in through `pending`, a stack in the order the actions run. An
// object's own entry is made by its own action, while it is in the cache;
// the action that moves it into a block of its siblings points the entry at
// its new place.
// Anything unexpected makes the trace doubtful, and the walks are then run
// over the tree as before: they find and report the first fault in their
// own order, which the trace does not try to reproduce.
struct CheckTrace {
  static constexpr std::uint32_t none = UINT32_MAX;

  // An object the check walk looks at.
  struct Entry {
    const Object* object;
    std::uint32_t name;   // the number of its id (text_hash in `names`), or none
    std::uint32_t next;   // the next entry in walk order, or none
    std::uint32_t value;  // for a Value object, its index in `values`; else none
    bool value_class;     // a Value object
    bool fault;           // breaks the Value or Profile rule
  };
  struct Chain {
    std::uint32_t head = none;
    std::uint32_t tail = none;
  };
  // The chain of an object's subtree, from its action until the one that
  // takes it in; `own`: the chain starts with the object's own entry.
  struct Pending {
    const Object* object;
    Chain chain;
    bool own;
  };

  std::vector<Entry> entries;
  // Each Value object's id and `value` attribute, as the id table lists them.
  std::vector<std::pair<std::string_view, const Attribute*>> values;
  NameTable names;
  std::vector<std::uint32_t> referenced;      // names that references use
  std::vector<std::uint32_t> in_expressions;  // names that expressions use
  Chain document;                             // the root and its chain
  bool complete = false;                      // the root is made, and `document` its chain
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

  // An object's attributes and children are in place, its children not yet
  // moved: the pending chains of its children and attribute objects are taken.
  void object_filled(const Object& object);
  // The object's children are where they stay (their entries are pointed
  // there): the object's entry and their chains make the object's chain,
  // which waits for whatever takes the object in.
  void object_made(const Object& object);
  // A list's or dict's values are in place, the objects among them not yet
  // moved: their chains are dropped (the check walk does not search
  // containers), their references noted.
  template <typename Items, typename ValueOf>
  void container_made(const Items& items, ValueOf value_of);
  // The root, in its place.
  void document_made(const Object& root);

 private:
  std::vector<Pending> pending_;
  std::vector<Pending> children_;
  std::vector<Pending> attribute_objects_;

  Chain entry_of(const Object& object);
  void append(Chain& chain, Chain tail);
  void note_names(const Value& value);
  // The number of `name`, or none when the names have run out: the trace
  // is then doubtful.
  std::uint32_t number_of(std::string_view name, std::size_t hash);
};

template <typename Items, typename ValueOf>
void CheckTrace::container_made(const Items& items, ValueOf value_of) {
  std::size_t objects = 0;
  for (const auto& item : items) {
    const Value& value = value_of(item);
    if (kind_of(value) == Kind::object)
      ++objects;
    else if (kind_of(value) == Kind::reference || kind_of(value) == Kind::raw_expression)
      note_names(value);
  }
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
