// The value of an attribute, list element or dict entry, and the nodes it points to.
#pragma once

#include <cstddef>
#include <cstdint>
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

// An expression that still mentions ids after folding: its source text and the ids.
struct RawExpression {
  std::string text;
  std::unordered_set<std::string> references;
};

// The nine kinds of value, in a fixed order: other code dispatches on the index.
using Value = std::variant<std::shared_ptr<Object>, std::shared_ptr<Dict>, std::shared_ptr<List>,
                           std::string, bool, std::int32_t, double, Reference, RawExpression>;

// Named kind indices of Value.
namespace kind {
inline constexpr std::size_t object = 0;
inline constexpr std::size_t dict = 1;
inline constexpr std::size_t list = 2;
inline constexpr std::size_t string = 3;
inline constexpr std::size_t boolean = 4;
inline constexpr std::size_t integer = 5;
inline constexpr std::size_t floating = 6;
inline constexpr std::size_t reference = 7;
inline constexpr std::size_t raw_expression = 8;
}  // namespace kind

static_assert(std::variant_size_v<Value> == 9);
static_assert(std::is_same_v<std::variant_alternative_t<kind::object, Value>, std::shared_ptr<Object>>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::dict, Value>, std::shared_ptr<Dict>>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::list, Value>, std::shared_ptr<List>>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::string, Value>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::boolean, Value>, bool>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::integer, Value>, std::int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::floating, Value>, double>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::reference, Value>, Reference>);
static_assert(std::is_same_v<std::variant_alternative_t<kind::raw_expression, Value>, RawExpression>);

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
