// The semantic actions of the profile grammar, one named function per rule.
// Private to src/parser: create_parser attaches them, nothing else calls them.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/expression.hpp"
#include "model/object.hpp"
#include "model/value.hpp"
#include "model/value_parts.hpp"
#include "peg/peglib.hpp"

namespace Profile::detail {

// The value of ObjectItem: a child object (index 0) or an attribute (index 1).
using ObjectItem = std::variant<std::shared_ptr<Object>, Attribute>;
using KeyValue = std::pair<std::string, Value>;

// The value of Attribute in a document parse: the attribute's value and
// where its name starts in the text (the name is the identifier there).
// Object makes the Attribute, its value placed with its siblings' at once:
// a value never gets a node of its own on the way.
struct AttributeItem {
  const char* name;
  Value value;
};

// The value of KeyVal in a document parse: the entry's value and where its
// key starts in the text (an identifier, or a string's opening quote).
// Dict makes the entry, the key read once into it.
struct KeyItem {
  const char* key;
  Value value;
};

// Values, expressions and the items of objects, lists and dicts travel
// inside the engine's value slots, with no allocation of their own.
static_assert(sizeof(Value) <= peg::Any::inline_size &&
              std::is_nothrow_move_constructible_v<Value>);
static_assert(sizeof(Expression) <= peg::Any::inline_size &&
              std::is_nothrow_move_constructible_v<Expression>);
static_assert(sizeof(AttributeItem) <= peg::Any::inline_size &&
              std::is_nothrow_move_constructible_v<AttributeItem>);
static_assert(sizeof(KeyItem) <= peg::Any::inline_size &&
              std::is_nothrow_move_constructible_v<KeyItem>);

// Moves the value of type T out of slot i, which is left empty: values
// travel by move, never by copy.
template <typename T>
T take(peg::SemanticValues& vs, std::size_t i) {
  return vs[i].take<T>();
}

// A Value moved from owns nothing: its pointers are null and its strings
// empty in their own bytes (the reference set's word is 0). So a slot whose
// Value, AttributeItem or KeyItem was moved out is emptied without the
// value's destructor (peg::Any::drop_moved_from).
template <typename T>
inline constexpr bool owns_nothing_moved_from =
    std::is_same_v<T, Value> || std::is_same_v<T, AttributeItem> || std::is_same_v<T, KeyItem>;

// What `make` makes of the Value in slot i (with_moved_parts), the slot
// left empty; throws std::bad_any_cast when it holds no Value.
template <typename Make>
auto take_moved_into(peg::SemanticValues& vs, std::size_t i, Make&& make) {
  Value* held = vs[i].get_if<Value>();
  if (held == nullptr) throw std::bad_any_cast();
  auto made = with_moved_parts(*held, make);
  vs[i].drop_moved_from<Value>();
  return made;
}

// Texts and plain values. Identifier, ClassName, Reference and Sign have no
// action: each rule that holds one reads it from its own match, and copies
// it only where a node keeps it (a name starts an attribute, a key or an
// operand; a class name starts an object head, an id ends it; a sign starts
// a factor). A parse that records where references stand gives
// Reference this action.
Reference on_reference(peg::SemanticValues& vs);
Value on_boolean(peg::SemanticValues& vs);
// The text between the quotes of a string's match.
std::string_view on_string(peg::SemanticValues& vs);
// String's action: the string's Value, which Value passes on as it is.
// KeyVal reads its key from its own match, a string key's Value unused.
Value on_string_value(peg::SemanticValues& vs);
// The number a literal's match reads as. Integer and Float have no action:
// Operand reads its literal, a value made only along the derivation.
std::int32_t on_integer(peg::SemanticValues& vs);
double on_float(peg::SemanticValues& vs);

// Containers and objects note what the checks need into the CheckTrace the
// user data of a document parse holds (parser/check_trace.hpp); with other
// user data they note nothing.

// Containers. String, Boolean, List and Dict make the Value itself, which
// Value passes on (Action::passing_lone_value) as it does Expr's and
// Object's; Value makes one of what the locating parser's Object, List and
// Dict make.
Value on_list(peg::SemanticValues& vs, std::any& dt);
KeyItem on_key_value(peg::SemanticValues& vs);
// KeyVal's key, written as a string or as an identifier.
std::string_view key_of(peg::SemanticValues& vs);
Value on_dict(peg::SemanticValues& vs, std::any& dt);
// For a parse that follows nodes by their address, where KeyVal makes a
// KeyValue: a Dict whose objects among the values stay the nodes they were
// made as.
std::shared_ptr<Dict> on_dict_in_place(peg::SemanticValues& vs);
Value on_value(peg::SemanticValues& vs);

// Expressions; `dt` is empty in a document parse and holds a
// `const ValuesTable*` when an expression text is evaluated.
// Operand, Factor, Product and Sum hand on a bare Number while the
// expression is a number (trivially copied and dropped), else an Expression.
Expression::Op on_operator(peg::SemanticValues& vs);
peg::Any on_operand(peg::SemanticValues& vs, std::any& dt);
peg::Any on_factor(peg::SemanticValues& vs);
peg::Any on_operation(peg::SemanticValues& vs);
Value on_expr(peg::SemanticValues& vs);

// Objects. A document parse gives AttrValue and ObjectItem no action: the
// Attribute action takes [name, Value] and makes an AttributeItem, and the
// Object action takes [head, items...], each item an object or an
// AttributeItem.
AttributeItem on_attribute_item(peg::SemanticValues& vs);
// In a document parse the object's node and lists come from its arena.
std::shared_ptr<Object> on_object_head(peg::SemanticValues& vs, std::any& dt);
// The object as a Value, which Value passes on as it is; an object's
// children and Document take the node out of it.
Value on_object(peg::SemanticValues& vs, std::any& dt);
// For a parse that follows nodes by their address, where AttrValue makes an
// Attribute holding the value's own node: Attribute and ObjectItem as the
// rules' values, and an Object whose attribute values and children stay the
// nodes they were made as (on_object puts values into shared blocks).
Attribute on_attribute(peg::SemanticValues& vs);
ObjectItem on_object_item(peg::SemanticValues& vs);
std::shared_ptr<Object> on_object_in_place(peg::SemanticValues& vs);
std::shared_ptr<Object> on_document(peg::SemanticValues& vs, std::any& dt);

}  // namespace Profile::detail
