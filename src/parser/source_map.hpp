// Where the parts of one document tree stand in its text, recorded by the actions of a locating
// parse.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// A parse by the locating parser (get_locating_parser) records byte offsets
// here, keyed by the addresses of the nodes of the tree it builds. Nodes move
// from action to action; entries follow them to where they finally rest.
struct SourceMap {
  struct ObjectPlaces {
    std::size_t class_name;
    std::size_t id;  // meaningful only when the object has an id
  };
  // An identifier that stands as a reference operand, in text order.
  struct Identifier {
    std::string_view name;
    std::size_t offset;
  };
  // A value made by the rule "Expr": its start and its reference operands.
  struct ExpressionPlaces {
    std::size_t start = 0;
    std::vector<Identifier> identifiers;
  };

  explicit SourceMap(std::string_view text) : text(text) {}

  std::string_view text;
  std::unordered_map<const Object*, ObjectPlaces> objects;
  // Keyed by Attribute::value, whose heap address stays with the attribute.
  std::unordered_map<const Value*, std::size_t> attribute_names;
  // Keyed by the value where it finally rests: an attribute's heap value, a
  // list element, or a dict entry's value.
  std::unordered_map<const Value*, ExpressionPlaces> expressions;

  // Called by the locating parser's actions.
  void object_head(const Object& object, std::string_view match);
  void attribute(const Attribute& attribute, std::string_view match);
  void operand(std::string_view name);
  void expression(const Value& made, std::string_view match);
  // A value moved out of `from` into `to` (a list element).
  void moved(const Value* from, const Value* to);
  // A dict entry made from the value at `from`; the next `Dict` claims it.
  void pair(const Value* from, std::string_view match);
  void dict(const Dict& dict, std::string_view match);

 private:
  std::size_t offset(std::string_view match) const {
    return static_cast<std::size_t>(match.data() - text.data());
  }

  // Reference operands not yet claimed by the Expr around them.
  std::vector<Identifier> operands_;
  // Dict entries not yet claimed by the Dict around them: start, and the
  // places of a value made by Expr.
  std::vector<std::pair<std::size_t, std::optional<ExpressionPlaces>>> pairs_;
};

}  // namespace Profile
