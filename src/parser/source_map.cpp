// Records offsets of a locating parse; nodes move between actions, so entries follow them.
#include "parser/source_map.hpp"

#include <iterator>

namespace Profile {

void SourceMap::object_head(const Object& object, std::string_view match) {
  // The head is the class name, then layout and the id when there is one.
  const std::size_t start = offset(match);
  objects[&object] = {start, start + match.size() - object.id.size()};
}

void SourceMap::attribute(const Attribute& attribute, std::string_view match) {
  attribute_names[attribute.value.get()] = offset(match);
}

void SourceMap::operand(std::string_view name) { operands_.push_back({name, offset(name)}); }

void SourceMap::expression(const Value& made, std::string_view match) {
  // A number has no identifier that an error could point at.
  if (kind_of(made) != Kind::reference && kind_of(made) != Kind::raw_expression) return;
  // The operands matched inside this Expr are the last ones recorded; any
  // recorded before its start belong to attempts that were given up.
  const std::size_t start = offset(match);
  auto first = operands_.end();
  while (first != operands_.begin() && std::prev(first)->offset >= start) --first;
  ExpressionPlaces places{start, std::vector<Identifier>(first, operands_.end())};
  operands_.erase(first, operands_.end());
  expressions[&made] = std::move(places);
}

void SourceMap::moved(const Value* from, const Value* to) {
  const auto found = expressions.find(from);
  if (found == expressions.end()) return;
  ExpressionPlaces places = std::move(found->second);
  expressions.erase(found);
  expressions[to] = std::move(places);
}

void SourceMap::pair(const Value* from, std::string_view match) {
  std::optional<ExpressionPlaces> places;
  const auto found = expressions.find(from);
  if (found != expressions.end()) {
    places = std::move(found->second);
    expressions.erase(found);
  }
  pairs_.emplace_back(offset(match), std::move(places));
}

void SourceMap::dict(const Dict& dict, std::string_view match) {
  // Entries of dicts inside this one were claimed when those ended, so the
  // last pairs starting inside this dict are its own, in order.
  const std::size_t start = offset(match);
  auto first = pairs_.end();
  while (first != pairs_.begin() && std::prev(first)->first >= start) --first;
  if (static_cast<std::size_t>(pairs_.end() - first) == dict.items.size()) {
    for (std::size_t i = 0; i < dict.items.size(); ++i)
      if (first[i].second) expressions[&dict.items[i].second] = std::move(*first[i].second);
  }
  pairs_.erase(first, pairs_.end());
}

}  // namespace Profile
