// Turns the place of an error, a node of the tree, into a byte offset, line and column of the text.
#include "check/locate.hpp"

#include <any>
#include <memory>
#include <variant>

#include "parser/parser.hpp"
#include "parser/source_map.hpp"
#include "peg/peglib.hpp"

namespace Profile {

namespace {

// A Place may name a Reference or RawExpression by the alternative's own address.
const void* alternative_address(const Value& value) {
  // The alternative lives inside the variant, so this is the address of the held Reference or
  // RawExpression. For an object, list or dict it is the address of the pointer, not of what it
  // points to.
  return std::visit([](const auto& alternative) -> const void* { return &alternative; }, value);
}

// Walks the tree an error was found in and the tree of the locating parse
// side by side: the same text gives the same shape, node for node.
struct TwinFinder {
  // Only compared with addresses in the first tree, never dereferenced. One of the three pointers
  // below is set when the search succeeds, and it points into the twin tree, so it must not
  // outlive that tree.
  const void* node;
  const Object* object = nullptr;
  const Attribute* attribute = nullptr;
  const Value* value = nullptr;

  bool in_object(const Object& mine, const Object& twin) {
    if (&mine == node) {
      object = &twin;
      return true;
    }
    // The loops index both trees with one counter, so unequal sizes must stop here or the twin
    // would be read out of bounds.
    if (mine.children.size() != twin.children.size() ||
        mine.attributes.size() != twin.attributes.size())
      return false;
    for (std::size_t i = 0; i < mine.children.size(); ++i)
      if (in_object(*mine.children[i], *twin.children[i])) return true;
    for (std::size_t i = 0; i < mine.attributes.size(); ++i) {
      // The attribute is tested before its value is entered, so a place naming the attribute ends
      // the search here.
      if (&mine.attributes[i] == node) {
        attribute = &twin.attributes[i];
        return true;
      }
      if (in_value(*mine.attributes[i].value, *twin.attributes[i].value)) return true;
    }
    return false;
  }

  bool in_value(const Value& mine, const Value& twin) {
    // Past this check both variants hold the same alternative, so switching on the kind of one
    // makes std::get valid on the other.
    if (mine.index() != twin.index()) return false;
    if (&mine == node || alternative_address(mine) == node) {
      value = &twin;
      return true;
    }
    switch (kind_of(mine)) {
      case Kind::object:
        return in_object(*std::get<kind::object>(mine), *std::get<kind::object>(twin));
      case Kind::list: {
        const auto& items = std::get<kind::list>(mine)->items;
        const auto& twins = std::get<kind::list>(twin)->items;
        if (items.size() != twins.size()) return false;
        for (std::size_t i = 0; i < items.size(); ++i)
          if (in_value(items[i], twins[i])) return true;
        return false;
      }
      case Kind::dict: {
        const auto& items = std::get<kind::dict>(mine)->items;
        const auto& twins = std::get<kind::dict>(twin)->items;
        if (items.size() != twins.size()) return false;
        // Only the value half of each pair is searched; a key is never matched.
        for (std::size_t i = 0; i < items.size(); ++i)
          if (in_value(items[i].second, twins[i].second)) return true;
        return false;
      }
      case Kind::string:
      case Kind::boolean:
      case Kind::integer:
      case Kind::floating:
      case Kind::reference:
      case Kind::raw_expression:  // no node inside that a place could name
        return false;
    }
    return false;
  }
};

// The place's part selects both the twin pointer to read and the table of the map to look in. The
// result is empty when the search ended on another kind of node or the table has no entry for it.
std::optional<std::size_t> offset_in(const SourceMap& map, const TwinFinder& found,
                                     const Place& place) {
  switch (place.part) {
    case Place::Part::class_name:
    case Place::Part::id: {
      if (found.object == nullptr) return std::nullopt;
      const auto entry = map.objects.find(found.object);
      if (entry == map.objects.end()) return std::nullopt;
      return place.part == Place::Part::id ? entry->second.id : entry->second.class_name;
    }
    case Place::Part::attribute_name: {
      if (found.attribute == nullptr) return std::nullopt;
      // The key is the address of the Value that the attribute points to, not of the Attribute
      // itself.
      const auto entry = map.attribute_names.find(found.attribute->value.get());
      if (entry == map.attribute_names.end()) return std::nullopt;
      return entry->second;
    }
    case Place::Part::identifier: {
      if (found.value == nullptr) return std::nullopt;
      const auto entry = map.expressions.find(found.value);
      if (entry == map.expressions.end()) return std::nullopt;
      // An id used twice in one expression is shown at its first use.
      for (const auto& identifier : entry->second.identifiers)
        if (identifier.name == place.name) return identifier.offset;
      // When no recorded identifier has the name, the start of the whole expression is used
      // instead.
      return entry->second.start;
    }
    case Place::Part::none:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> locate(std::string_view text, const Object& root, const Place& place) {
  if (place.empty() || place.node == nullptr) return std::nullopt;
  SourceMap map(text);
  // The parse receives only a pointer, so the map must stay alive until the parse and the lookup
  // are both done.
  std::any user_data = &map;
  std::shared_ptr<Object> twin_root;
  const auto result = get_locating_parser()["Document"].parse_and_get_value(
      text.data(), text.size(), user_data, twin_root);
  if (!result.ret || !twin_root) return std::nullopt;
  TwinFinder finder{place.node};
  // The search must come before the lookup: the map is keyed by addresses in the twin tree, which
  // mean nothing for nodes under `root`.
  if (!finder.in_object(root, *twin_root)) return std::nullopt;
  return offset_in(map, finder, place);
}

void locate(DocumentError& error, std::string_view text, const Object& root) {
  // A location already set is kept, which also avoids the second parse. If no place is found, the
  // location stays empty and nothing is thrown.
  if (error.location) return;
  if (const auto offset = locate(text, root, error.place)) {
    const auto [line, column] = peg::line_and_column(text.data(), *offset);
    error.location = Location{*offset, line, column};
  }
}

}  // namespace Profile
