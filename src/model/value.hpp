// The value of an attribute, list element or dict entry, and the nodes it points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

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
class ReferenceSet {
 public:
  using Set = std::unordered_set<std::string>;
  using value_type = std::string;
  using const_iterator = Set::const_iterator;
  using iterator = const_iterator;

  ReferenceSet() noexcept = default;
  ReferenceSet(Set names) {
    assign(std::move(names));
  }  // NOLINT: implicit, as the set it stands for
  ReferenceSet(std::initializer_list<std::string> names) { assign(Set(names)); }
  ReferenceSet(const ReferenceSet& other)
      : set_(other.set_ ? std::make_unique<Set>(*other.set_) : nullptr) {}
  ReferenceSet(ReferenceSet&&) noexcept = default;
  ReferenceSet& operator=(const ReferenceSet& other) {
    if (this != &other) set_ = other.set_ ? std::make_unique<Set>(*other.set_) : nullptr;
    return *this;
  }
  ReferenceSet& operator=(ReferenceSet&&) noexcept = default;
  ~ReferenceSet() = default;

  const Set& set() const noexcept { return set_ ? *set_ : empty_set(); }
  const_iterator begin() const noexcept { return set().begin(); }
  const_iterator end() const noexcept { return set().end(); }
  std::size_t size() const noexcept { return set_ ? set_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t count(const std::string& name) const { return set_ ? set_->count(name) : 0; }

  void insert(std::string name) {
    if (!set_) set_ = std::make_unique<Set>();
    set_->insert(std::move(name));
  }
  // Moves into this set the names of `other` it lacks, as Set::merge.
  void merge(ReferenceSet& other) {
    if (other.empty()) return;
    if (empty()) {
      set_ = std::move(other.set_);
      return;
    }
    set_->merge(*other.set_);
  }

  friend bool operator==(const ReferenceSet& a, const ReferenceSet& b) {
    return a.set() == b.set();
  }
  friend bool operator!=(const ReferenceSet& a, const ReferenceSet& b) { return !(a == b); }

 private:
  static const Set& empty_set() noexcept {
    static const Set empty;
    return empty;
  }
  void assign(Set names) {
    if (!names.empty()) set_ = std::make_unique<Set>(std::move(names));
  }

  std::unique_ptr<Set> set_;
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
  std::string name;
  std::shared_ptr<Value> value;
};

// `{ key: value, ... }`; keys in source order, repeats kept.
struct Dict {
  std::vector<std::pair<std::string, Value>> items;
};

// `[ value, ... ]`.
struct List {
  std::vector<Value> items;
};

}  // namespace Profile
