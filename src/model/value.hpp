// The value of an attribute, list element or dict entry, and the nodes it points to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "model/node_arena.hpp"

namespace Profile {

struct Object;
struct Dict;
struct List;

// A bare identifier that names an object id; resolved by lookup when needed.
struct Reference {
  std::string name;
};

// The ids an expression mentions, each once, in a hash set's own order. The
// set lives out of line, one pointer wide, so that a Value stays small: raw
// expressions are rare, list elements and attribute values are not. An
// empty set holds no allocation. Copies are deep, as the set's own.
//
// Names are added to a hash set; once an expression is complete, compact()
// settles them, in the order that set iterates them, in one array, a
// fraction of the hash set's memory. Iteration reads that array (settling
// the set first if need be); adding a name to a settled set makes a hash
// set of it again.
//
// PERF NOTES: most expressions name one or two ids. A hash set made empty
// iterates its first two names newest first, whatever they hash to, so up
// to two names added one at a time stay in a small array in that order,
// which settling keeps as it is. The hash set they stand for is made, by
// adding them again oldest first, only when a third name comes or a set of
// two is merged: the same steps give it the same buckets and order.
class ReferenceSet {
 public:
  using Set = std::unordered_set<std::string>;
  using value_type = std::string;
  using const_iterator = const std::string*;
  using iterator = const_iterator;

  ReferenceSet() noexcept = default;
  ReferenceSet(Set names) {  // NOLINT: implicit, as the set it stands for
    if (!names.empty()) word_ = reinterpret_cast<std::uintptr_t>(new Set(std::move(names)));
  }
  ReferenceSet(std::initializer_list<std::string> names) : ReferenceSet(Set(names)) {}
  ReferenceSet(const ReferenceSet& other) { copy_from(other); }
  ReferenceSet(ReferenceSet&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  ReferenceSet& operator=(const ReferenceSet& other) {
    if (this != &other) {
      ReferenceSet copy(other);
      swap(copy);
    }
    return *this;
  }
  ReferenceSet& operator=(ReferenceSet&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~ReferenceSet() { release(); }

  const_iterator begin() const {
    const Names* names = settled();
    return names ? names->data() : nullptr;
  }
  const_iterator end() const {
    const Names* names = settled();
    return names ? names->data() + names->size : nullptr;
  }
  std::size_t size() const noexcept {
    if (const Set* set = hashed()) return set->size();
    if (const Names* names = listed()) return names->size;
    return 0;
  }
  bool empty() const noexcept { return size() == 0; }
  std::size_t count(const std::string& name) const {
    if (const Set* set = hashed()) return set->count(name);
    if (const Names* names = listed())
      for (std::size_t i = 0; i < names->size; ++i)
        if (names->data()[i] == name) return 1;
    return 0;
  }

  void insert(std::string name) {
    if (word_ == 0) {
      Names* names = Names::make(2);
      names->push_back(std::move(name));
      word_ = reinterpret_cast<std::uintptr_t>(names) | small_tag;
      return;
    }
    if (Names* names = small(); names != nullptr && names->size == 1) {
      if (names->data()[0] != name) {
        names->push_back(std::move(name));
        names->data()[0].swap(names->data()[1]);  // newest first
      }
      return;
    }
    own_set().insert(std::move(name));
  }
  // Moves into this set the names of `other` it lacks, as Set::merge.
  void merge(ReferenceSet& other) {
    if (other.empty()) return;
    if (empty()) {
      word_ = std::exchange(other.word_, 0);
      return;
    }
    // One name merged is one name added (a name it has stays behind).
    if (Names* names = other.small(); names != nullptr && names->size == 1 && small()) {
      if (count(names->data()[0]) != 0) return;
      if (Names* own = small(); own->size == 1) {
        // The other's array takes this one's name after its own: newest first.
        names->push_back(std::move(own->data()[0]));
        Names::destroy(own);
        word_ = std::exchange(other.word_, 0);
        return;
      }
      insert(std::move(names->data()[0]));
      other.release();
      return;
    }
    own_set().merge(other.own_set());
    if (other.size() == 0) other.release();
  }
  // Becomes the set of `name` alone with this set merged into it, as that
  // merge would leave it, without the set of one name being made.
  void merge_into_name(std::string name) {
    if (Names* names = small(); names != nullptr && names->size == 1) {
      // This set's name is the newer one: it stays first.
      if (names->data()[0] != name) names->push_back(std::move(name));
      return;
    }
    ReferenceSet merged;
    merged.insert(std::move(name));
    merged.merge(*this);
    swap(merged);
  }
  // Settles the names in one array, in the order the hash set holds them.
  void compact() const { settled(); }

  void swap(ReferenceSet& other) noexcept { std::swap(word_, other.word_); }

  friend bool operator==(const ReferenceSet& a, const ReferenceSet& b) {
    if (a.size() != b.size()) return false;
    for (const auto& name : a)
      if (b.count(name) == 0) return false;
    return true;
  }
  friend bool operator!=(const ReferenceSet& a, const ReferenceSet& b) { return !(a == b); }

 private:
  // Names in one allocation: the counts, then room for `capacity` names.
  struct Names {
    std::size_t size;
    std::size_t capacity;

    static Names* make(std::size_t capacity) {
      void* block = ::operator new(sizeof(Names) + capacity * sizeof(std::string));
      return ::new (block) Names{0, capacity};
    }
    static void destroy(Names* names) noexcept {
      if (names == nullptr) return;
      for (std::size_t i = 0; i < names->size; ++i) names->data()[i].~basic_string();
      names->~Names();
      ::operator delete(names);
    }
    std::string* data() noexcept { return std::launder(reinterpret_cast<std::string*>(this + 1)); }
    const std::string* data() const noexcept { return const_cast<Names*>(this)->data(); }
    // Within the capacity.
    void push_back(std::string name) {
      ::new (static_cast<void*>(reinterpret_cast<std::string*>(this + 1) + size))
          std::string(std::move(name));
      ++size;
    }
  };
  static_assert(sizeof(Names) % alignof(std::string) == 0);
  struct Destroy {
    void operator()(Names* names) const noexcept { Names::destroy(names); }
  };
  using OwnedNames = std::unique_ptr<Names, Destroy>;
  // The low bits tell the arrays from the hash set; all three are aligned.
  static constexpr std::uintptr_t settled_tag = 1;
  static constexpr std::uintptr_t small_tag = 2;
  static constexpr std::uintptr_t tags = settled_tag | small_tag;

  const Set* hashed() const noexcept {
    return word_ != 0 && (word_ & tags) == 0 ? reinterpret_cast<const Set*>(word_) : nullptr;
  }
  Names* compacted() const noexcept {
    return (word_ & tags) == settled_tag ? reinterpret_cast<Names*>(word_ & ~tags) : nullptr;
  }
  // The one or two names added one at a time to a set made empty, newest first.
  Names* small() const noexcept {
    return (word_ & tags) == small_tag ? reinterpret_cast<Names*>(word_ & ~tags) : nullptr;
  }
  // Either array.
  Names* listed() const noexcept {
    return (word_ & tags) != 0 ? reinterpret_cast<Names*>(word_ & ~tags) : nullptr;
  }
  // The array, made from the hash set if there is one; null when empty.
  const Names* settled() const {
    if (const Set* set = hashed()) {
      OwnedNames names(Names::make(set->size()));
      for (const auto& name : *set) names->push_back(name);
      delete set;
      word_ = reinterpret_cast<std::uintptr_t>(names.release()) | settled_tag;
    } else if (small() != nullptr) {
      word_ = (word_ & ~tags) | settled_tag;  // already in the hash set's order
    }
    return compacted();
  }
  // The hash set, made from the array if there is one, or made empty.
  Set& own_set() {
    if (const Set* set = hashed()) return *const_cast<Set*>(set);
    auto set = std::make_unique<Set>();
    if (Names* names = small()) {
      // Added again as they came, oldest first: the same set.
      for (std::size_t i = names->size; i-- > 0;) set->insert(std::move(names->data()[i]));
      Names::destroy(names);
      word_ = 0;
    } else if (Names* names = compacted()) {
      set->reserve(names->size);
      for (std::size_t i = 0; i < names->size; ++i) set->insert(std::move(names->data()[i]));
      Names::destroy(names);
      word_ = 0;
    }
    word_ = reinterpret_cast<std::uintptr_t>(set.release());
    return *reinterpret_cast<Set*>(word_);
  }
  void copy_from(const ReferenceSet& other) {
    if (const Set* set = other.hashed())
      word_ = reinterpret_cast<std::uintptr_t>(new Set(*set));
    else if (const Names* names = other.listed()) {
      OwnedNames copy(Names::make(std::max<std::size_t>(names->size, 2)));
      for (std::size_t i = 0; i < names->size; ++i) copy->push_back(names->data()[i]);
      word_ = reinterpret_cast<std::uintptr_t>(copy.release()) | (other.word_ & tags);
    }
  }
  void release() noexcept {
    if (const Set* set = hashed())
      delete set;
    else
      Names::destroy(listed());
    word_ = 0;
  }

  // Null, a hash set, or an array tagged as settled or small. Settling
  // changes the form, not the names: hence mutable.
  mutable std::uintptr_t word_ = 0;
};

// An expression that still mentions ids after folding: its source text and the ids.
struct RawExpression {
  std::string text;
  ReferenceSet references;
};

// The nine kinds of value, in a fixed order: other code dispatches on the index.
using Value = std::variant<std::shared_ptr<Object>, std::shared_ptr<Dict>, std::shared_ptr<List>,
                           std::string, bool, std::int32_t, double, Reference, RawExpression>;

// The kinds, in the order of Value's alternatives. Dispatch with
// `switch (kind_of(value))`, a case for every kind and no `default:`: a kind
// added here is then a compile error (-Werror=switch) wherever it is not handled.
enum class Kind : unsigned char {
  object,
  dict,
  list,
  string,
  boolean,
  integer,
  floating,
  reference,
  raw_expression,
};

// The kind of a value. A valueless variant (never left behind by the parser)
// gives no Kind at all: a switch over every kind falls through, and the code
// after it throws std::bad_variant_access.
inline Kind kind_of(const Value& value) { return static_cast<Kind>(value.index()); }

// Named kind indices of Value, for std::get and std::in_place_index.
namespace kind {
inline constexpr std::size_t object = static_cast<std::size_t>(Kind::object);
inline constexpr std::size_t dict = static_cast<std::size_t>(Kind::dict);
inline constexpr std::size_t list = static_cast<std::size_t>(Kind::list);
inline constexpr std::size_t string = static_cast<std::size_t>(Kind::string);
inline constexpr std::size_t boolean = static_cast<std::size_t>(Kind::boolean);
inline constexpr std::size_t integer = static_cast<std::size_t>(Kind::integer);
inline constexpr std::size_t floating = static_cast<std::size_t>(Kind::floating);
inline constexpr std::size_t reference = static_cast<std::size_t>(Kind::reference);
inline constexpr std::size_t raw_expression = static_cast<std::size_t>(Kind::raw_expression);
}  // namespace kind

static_assert(std::variant_size_v<Value> == 9);
// Kind names every alternative, the last one last.
static_assert(static_cast<std::size_t>(Kind::raw_expression) + 1 == std::variant_size_v<Value>);
static_assert(
    std::is_same_v<std::variant_alternative_t<kind::object, Value>, std::shared_ptr<Object>>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::dict, Value>, std::shared_ptr<Dict>>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::list, Value>, std::shared_ptr<List>>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::string, Value>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::boolean, Value>, bool>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::integer, Value>, std::int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::floating, Value>, double>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::reference, Value>, Reference>);
static_assert(
    std::is_same_v<std::variant_alternative_t<kind::raw_expression, Value>, RawExpression>);
// A list element or dict value is a Value held inline: its size is the memory
// of one element of a long list.
static_assert(sizeof(Value) <= 48);

// `name: value` in an object body.
struct Attribute {
  Attribute() = default;
  // The name is copied straight into its place: an object's attributes are
  // made in their vector.
  Attribute(std::string_view name, std::shared_ptr<Value> value)
      : name(name), value(std::move(value)) {}

  std::string name;
  std::shared_ptr<Value> value;
};

// `{ key: value, ... }`; keys in source order, repeats kept.
struct Dict {
  using Items =
      std::vector<std::pair<std::string, Value>, NodeAllocator<std::pair<std::string, Value>>>;

  Dict() = default;
  explicit Dict(Items::allocator_type storage) : items(storage) {}

  Items items;
};

// `[ value, ... ]`.
struct List {
  using Items = std::vector<Value, NodeAllocator<Value>>;

  List() = default;
  explicit List(Items::allocator_type storage) : items(storage) {}

  Items items;
};

}  // namespace Profile
