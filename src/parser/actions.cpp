// The actions that build texts, numbers, containers and objects while a document is matched.
#include "parser/actions.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/value_parts.hpp"
#include "parser/check_trace.hpp"

namespace Profile::detail {

namespace {

// Alternatives of the rules whose body is an ordered choice.
namespace boolean_choice {
inline constexpr std::size_t false_literal = 0;
inline constexpr std::size_t true_literal = 1;
// Two alternatives: whatever is not the one is the other.
static_assert(false_literal + 1 == true_literal);
}  // namespace boolean_choice

namespace value_choice {
inline constexpr std::size_t object = 0;
inline constexpr std::size_t dict = 1;
inline constexpr std::size_t list = 2;
inline constexpr std::size_t string = 3;
inline constexpr std::size_t boolean = 4;
inline constexpr std::size_t expr = 5;
// The first five alternatives are in the order of the kinds they make.
static_assert(object == kind::object && dict == kind::dict && list == kind::list &&
              string == kind::string && boolean == kind::boolean);
// Expr comes last: every other alternative is named by a case of on_value.
static_assert(expr == boolean + 1);
}  // namespace value_choice

namespace object_item_choice {
inline constexpr std::size_t object = 0;
inline constexpr std::size_t attribute = 1;
}  // namespace object_item_choice
// ObjectItem holds each alternative at the index of the choice that made it.
static_assert(std::is_same_v<std::variant_alternative_t<object_item_choice::object, ObjectItem>,
                             std::shared_ptr<Object>>);
static_assert(std::is_same_v<std::variant_alternative_t<object_item_choice::attribute, ObjectItem>,
                             Attribute>);

// Integer literals wrap modulo 2^32 here, so any number of digits reads in
// one pass and never fails: Integer also matches inside float literals. The
// Factor action refuses an integer operand that does not fit.
std::int32_t read_integer(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t magnitude = 0;
  for (; i < text.size(); ++i)
    magnitude = magnitude * 10u + static_cast<std::uint32_t>(text[i] - '0');
  return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

// Whether a decimal text whose value lies outside the range of a double is
// too large (else too small). No out-of-range value is anywhere near 1, so
// the sign of the decimal exponent of its first non-zero digit decides.
bool beyond_largest(std::string_view number) {
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  std::int64_t magnitude = 0;
  std::int64_t fraction_digits = 0;
  bool seen_non_zero = false;
  bool after_point = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      after_point = true;
      continue;
    }
    if (after_point) ++fraction_digits;
    if (!seen_non_zero && number[i] != '0') {
      seen_non_zero = true;
      magnitude = after_point ? -fraction_digits : 0;
    } else if (seen_non_zero && !after_point) {
      ++magnitude;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    // Saturate: the digit counts above can never come close to this.
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    for (; i < number.size(); ++i)
      if (exponent < cap) exponent = exponent * 10 + (number[i] - '0');
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// PERF NOTES: the common literal the quick way (Clinger's): digits worth at
// most 2^53 and a power of ten up to 1e22 are exact doubles, so one
// multiplication or division rounds once, correctly, and gives the double
// from_chars gives. The same longest prefix is read: an exponent counts
// only with a digit after its 'e' and sign. False, and `value` untouched,
// for a literal outside that.
bool read_float_exactly(std::string_view text, double& value) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int largest_power = 22;
  constexpr std::uint64_t exact = std::uint64_t{1} << 53;
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  int scale = 0;  // the digits times ten to this
  bool any_digit = false;
  for (; i < text.size() && is_digit(text[i]); ++i, any_digit = true)
    if ((digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0')) > exact) return false;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i, any_digit = true, --scale)
      if ((digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0')) > exact) return false;
  }
  if (!any_digit) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative_exponent = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative_exponent = text[j++] == '-';
    int exponent = 0;
    for (; j < text.size() && is_digit(text[j]); ++j)
      if ((exponent = exponent * 10 + (text[j] - '0')) > 2 * largest_power) return false;
    scale += negative_exponent ? -exponent : exponent;
  }
  if (scale < -largest_power || scale > largest_power) return false;
  const auto magnitude = static_cast<double>(digits);
  const double result = scale < 0 ? magnitude / powers[-scale] : magnitude * powers[scale];
  value = negative ? -result : result;
  return true;
}

// Reads a float literal without the C locale: the point is always '.', and
// the longest prefix that forms a number counts, so "2e1.5" reads as 20.
double read_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  if (read_float_exactly(text, value)) return value;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    const bool negative = text.front() == '-';
    const std::string_view number(text.data(), static_cast<std::size_t>(end - text.data()));
    value = beyond_largest(number) ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  }
  return value;
}

// What a document parse's user data holds for an action that makes nodes,
// read at one look: the check trace (null where the data is another parse's,
// or the trace is doubtful, as CheckTrace::of) and the arena the nodes are cut
// from (null: other parses take nodes from the heap). Nothing the action does
// before it notes into the trace makes the trace doubtful.
struct ParseData {
  CheckTrace* trace;
  NodeArena* arena;
};
ParseData parse_data(std::any& dt) {
  CheckTrace** held = std::any_cast<CheckTrace*>(&dt);
  if (held == nullptr) return {nullptr, nullptr};
  return {(*held)->doubtful ? nullptr : *held, (*held)->arena};
}

// An object's attribute values share one allocation and one reference
// count: each pointer into the block aliases the block's owner. A node of
// its own costs a control block, as much again as a Value. (Child objects
// are not moved into such blocks after the fact: in the arena the nodes
// they leave would stay as holes, more than the control blocks saved.)
constexpr std::size_t largest_block = 32;

// Room for Size nodes, each made by moving a node in: cheaper than making it
// empty and assigning to it. The maker must make all Size of them, and
// nothing may throw in between (moves of nodes do not).
template <typename Node, std::size_t Size>
struct Block {
  Block() noexcept {}  // the nodes are made by the caller, in place
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    for (Node& node : nodes) node.~Node();
  }
  union {
    Node nodes[Size];
  };
};

template <typename Node, std::size_t Size>
Node* make_block(std::shared_ptr<void>& owner, NodeArena* arena) {
  auto block = std::allocate_shared<Block<Node, Size>>(NodeAllocator<Block<Node, Size>>(arena));
  Node* first = block->nodes;
  owner = std::move(block);
  return first;
}

template <typename Node, std::size_t... Sizes>
constexpr auto block_makers(std::index_sequence<Sizes...>) {
  return std::array<Node* (*)(std::shared_ptr<void>&, NodeArena*), sizeof...(Sizes)>{
      &make_block<Node, Sizes + 1>...};
}

// A container of the tree that stays empty takes no storage, so none of the
// arena's: it is given the heap's allocator, so that moved out of the tree on
// its own and grown after the tree is gone, it never reaches a freed arena.
// A container with storage keeps its arena alive by that storage.
template <typename Container>
void empty_on_the_heap(Container& container) {
  if (container.capacity() == 0) Container().swap(container);  // allocators swap too
}

// A List or Dict with its items' storage reserved for `size` of them.
template <typename Node>
std::shared_ptr<Node> make_node(std::size_t size, NodeArena* arena) {
  auto node = std::allocate_shared<Node>(NodeAllocator<Node>(arena),
                                         typename Node::Items::allocator_type(arena));
  node->items.reserve(size);
  empty_on_the_heap(node->items);
  return node;
}

// The bytes an identifier goes on with.
constexpr std::array<bool, 256> make_identifier_bytes() {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return bytes;
}
constexpr std::array<bool, 256> identifier_bytes = make_identifier_bytes();

// The identifier that starts at `name`. The text goes on past it (an
// attribute's ':' follows its name), so the scan stops inside the text.
std::string_view identifier_at(const char* name) {
  const char* end = name;
  while (identifier_bytes[static_cast<unsigned char>(*end)]) ++end;
  return std::string_view(name, static_cast<std::size_t>(end - name));
}

// ClassName's match at the start of `head`: identifiers joined by dots.
// Within the head it is followed by layout, which starts with no identifier
// byte and no dot, so it ends at the first byte that is neither.
std::string_view class_name_at(std::string_view head) {
  std::size_t end = 0;
  while (end < head.size() &&
         (identifier_bytes[static_cast<unsigned char>(head[end])] || head[end] == '.'))
    ++end;
  return head.substr(0, end);
}

// The key that starts at `key`: a string's text between its quotes (it
// has no escapes), or an identifier.
std::string_view key_at(const char* key) {
  if (*key != '"') return identifier_at(key);
  const char* end = ++key;
  while (*end != '"') ++end;
  return std::string_view(key, static_cast<std::size_t>(end - key));
}

std::shared_ptr<Object> build_object(peg::SemanticValues& vs) {
  auto object = take<std::shared_ptr<Object>>(vs, 0);
  std::size_t attributes = 0;
  for (std::size_t i = 1; i < vs.size(); ++i)
    if (peg::any_cast<ObjectItem&>(vs[i]).index() == object_item_choice::attribute) ++attributes;
  object->attributes.reserve(attributes);
  object->children.reserve(vs.size() - 1 - attributes);
  for (std::size_t i = 1; i < vs.size(); ++i) {
    auto& item = peg::any_cast<ObjectItem&>(vs[i]);
    if (item.index() == object_item_choice::attribute)
      object->attributes.push_back(std::move(std::get<object_item_choice::attribute>(item)));
    else
      object->children.push_back(std::move(std::get<object_item_choice::object>(item)));
  }
  return object;
}

}  // namespace

Reference on_reference(peg::SemanticValues& vs) {
  return Reference{std::string(vs.sv())};  // the identifier is the whole match
}

Value on_boolean(peg::SemanticValues& vs) {
  // Anything but boolean_choice::true_literal is boolean_choice::false_literal.
  return Value(std::in_place_index<kind::boolean>, vs.choice() == boolean_choice::true_literal);
}

std::string_view on_string(peg::SemanticValues& vs) {
  // No escapes: everything between the quotes stays as written.
  const std::string_view text = vs.sv();
  return text.substr(1, text.size() - 2);
}

Value on_string_value(peg::SemanticValues& vs) {
  return Value(std::in_place_index<kind::string>, on_string(vs));
}

std::int32_t on_integer(peg::SemanticValues& vs) { return read_integer(vs.token()); }

double on_float(peg::SemanticValues& vs) { return read_float(vs.token()); }

Value on_list(peg::SemanticValues& vs, std::any& dt) {
  const auto [trace, arena] = parse_data(dt);
  auto list = make_node<List>(vs.size(), arena);
  for (auto& slot : vs) {
    with_moved_parts(peg::any_cast<Value&>(slot), [&](auto&&... parts) {
      list->items.emplace_back(std::forward<decltype(parts)>(parts)...);
    });
    slot.drop_moved_from<Value>();
  }
  if (trace != nullptr)
    trace->container_made(list->items, [](const Value& value) -> const Value& { return value; });
  return Value(std::in_place_index<kind::list>, std::move(list));
}

std::string_view key_of(peg::SemanticValues& vs) { return key_at(vs.sv().data()); }

KeyItem on_key_value(peg::SemanticValues& vs) {
  // Dict reads the key from the text, once, into the entry it makes.
  return take_moved_into(vs, 1, [&](auto&&... parts) {
    return KeyItem{vs.sv().data(), Value(std::forward<decltype(parts)>(parts)...)};
  });
}

std::shared_ptr<Dict> on_dict_in_place(peg::SemanticValues& vs) {
  auto dict = std::make_shared<Dict>();
  dict->items.reserve(vs.size());
  for (auto& slot : vs) dict->items.push_back(std::move(peg::any_cast<KeyValue&>(slot)));
  return dict;
}

Value on_dict(peg::SemanticValues& vs, std::any& dt) {
  const auto [trace, arena] = parse_data(dt);
  auto dict = make_node<Dict>(vs.size(), arena);
  for (auto& slot : vs) {
    // A key written as a string or as an identifier is the same key. Each
    // part is made once, in its place.
    auto& item = peg::any_cast<KeyItem&>(slot);
    with_moved_parts(item.value, [&](auto&&... parts) {
      dict->items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key_at(item.key)),
                               std::forward_as_tuple(std::forward<decltype(parts)>(parts)...));
    });
    slot.drop_moved_from<KeyItem>();
  }
  if (trace != nullptr)
    trace->container_made(dict->items,
                          [](const KeyValue& item) -> const Value& { return item.second; });
  return Value(std::in_place_index<kind::dict>, std::move(dict));
}

Value on_value(peg::SemanticValues& vs) {
  if (vs[0].get_if<Value>() != nullptr) return take<Value>(vs, 0);  // made by the alternative
  switch (vs.choice()) {
    case value_choice::object:
      return Value(std::in_place_index<kind::object>, take<std::shared_ptr<Object>>(vs, 0));
    case value_choice::dict:
      return Value(std::in_place_index<kind::dict>, take<std::shared_ptr<Dict>>(vs, 0));
    case value_choice::list:
      return Value(std::in_place_index<kind::list>, take<std::shared_ptr<List>>(vs, 0));
    case value_choice::string:  // made by String, taken above; else its match is this one
      return on_string_value(vs);
    case value_choice::boolean:
      return Value(std::in_place_index<kind::boolean>, take<bool>(vs, 0));
    default:  // value_choice::expr: Expr has made the value (taken above)
      return take<Value>(vs, 0);
  }
}

Attribute on_attribute(peg::SemanticValues& vs) {
  // Made from its two parts at once: AttrValue's empty name is left behind.
  return Attribute{identifier_at(vs.sv().data()),
                   std::move(peg::any_cast<Attribute&>(vs[1]).value)};
}

ObjectItem on_object_item(peg::SemanticValues& vs) {
  // Each moves once, straight from its slot into the item.
  if (vs.choice() == object_item_choice::object)
    return ObjectItem(std::in_place_index<object_item_choice::object>,
                      std::move(peg::any_cast<std::shared_ptr<Object>&>(vs[0])));
  return ObjectItem(std::in_place_index<object_item_choice::attribute>,
                    std::move(peg::any_cast<Attribute&>(vs[0])));
}

std::shared_ptr<Object> on_object_head(peg::SemanticValues& vs, std::any& dt) {
  // ClassName (no action) starts the match; an id (Identifier's empty value
  // after ClassName's) ends it, after layout, which ends in no identifier byte.
  const std::string_view text = vs.sv();
  std::string_view id;
  if (vs.size() >= 2) {
    std::size_t start = text.size();
    while (identifier_bytes[static_cast<unsigned char>(text[start - 1])]) --start;
    id = text.substr(start);
  }
  // Both names copied straight into their places.
  NodeArena* arena = parse_data(dt).arena;
  return std::allocate_shared<Object>(NodeAllocator<Object>(arena), class_name_at(text), id,
                                      NodeAllocator<void>(arena));
}

AttributeItem on_attribute_item(peg::SemanticValues& vs) {
  // Object reads the name from the text, once, into the attribute it makes.
  return take_moved_into(vs, 1, [&](auto&&... parts) {
    return AttributeItem{vs.sv().data(), Value(std::forward<decltype(parts)>(parts)...)};
  });
}

Value on_object(peg::SemanticValues& vs, std::any& dt) {
  static constexpr auto value_blocks =
      block_makers<Value>(std::make_index_sequence<largest_block>());
  const auto [trace, arena] = parse_data(dt);
  auto object = take<std::shared_ptr<Object>>(vs, 0);
  std::size_t attributes = 0;
  for (std::size_t i = 1; i < vs.size(); ++i)
    if (vs[i].get_if<AttributeItem>() != nullptr) ++attributes;
  object->attributes.reserve(attributes);
  empty_on_the_heap(object->attributes);
  // Most objects hold no child: their list stays without an allocation.
  if (const std::size_t children = vs.size() - 1 - attributes; children != 0)
    object->children.reserve(children);
  else
    empty_on_the_heap(object->children);
  // Two or more values share one block, each moved in straight from its
  // slot; a lone value gets a node of its own.
  std::shared_ptr<void> owner;
  Value* block = nullptr;
  if (attributes >= 2 && attributes <= largest_block) {
    block = value_blocks[attributes - 1](owner, arena);
    Value* next = block;
    for (std::size_t i = 1; i < vs.size(); ++i)
      if (auto* item = vs[i].get_if<AttributeItem>())
        with_moved_parts(item->value, [&](auto&&... parts) {
          new (next++) Value(std::forward<decltype(parts)>(parts)...);
        });
  }
  for (std::size_t i = 1; i < vs.size(); ++i) {
    if (auto* item = vs[i].get_if<AttributeItem>()) {
      object->attributes.emplace_back(
          identifier_at(item->name),
          block != nullptr
              ? std::shared_ptr<Value>(owner, block++)
              : std::allocate_shared<Value>(NodeAllocator<Value>(arena), std::move(item->value)));
      vs[i].drop_moved_from<AttributeItem>();
    } else {
      object->children.push_back(std::move(std::get<kind::object>(peg::any_cast<Value&>(vs[i]))));
      vs[i].drop_moved_from<Value>();
    }
  }
  if (trace != nullptr) trace->object_made(*object);
  return Value(std::in_place_index<kind::object>, std::move(object));
}

std::shared_ptr<Object> on_object_in_place(peg::SemanticValues& vs) { return build_object(vs); }

std::shared_ptr<Object> on_document(peg::SemanticValues& vs, std::any& dt) {
  // The object comes as a Value from on_object, or as its node from
  // on_object_in_place.
  std::shared_ptr<Object> root;
  if (auto* value = vs[0].get_if<Value>())
    root = std::move(std::get<kind::object>(*value));
  else
    root = take<std::shared_ptr<Object>>(vs, 0);
  if (CheckTrace* trace = CheckTrace::of(dt)) trace->document_made(*root);
  return root;
}

}  // namespace Profile::detail
