// Names where in the document an error lies, by the node of the tree it concerns.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// The tree keeps no source positions: a document that is fine pays nothing
// for them. A Place names the node instead; Profile::locate (src/check)
// turns it into a byte offset by parsing the text again, only when an error
// is reported. `node` is compared by address within the tree the error was
// found in, so a Place is valid only while that tree is alive.
struct Place {
  enum class Part : unsigned char {
    none,            // no place known
    class_name,      // the first character of an Object's class name
    id,              // an Object's id
    attribute_name,  // an Attribute's name
    identifier,      // the identifier `name` in a reference or expression; its start when `name` is
                     // empty
  };

  Part part = Part::none;
  // Object* (class_name, id), Attribute* (attribute_name), or for
  // identifier the Value, or its Reference or RawExpression alternative.
  const void* node = nullptr;
  std::string name;

  bool empty() const { return part == Part::none; }

  static Place class_name_of(const Object& object) { return {Part::class_name, &object, {}}; }
  static Place id_of(const Object& object) { return {Part::id, &object, {}}; }
  static Place name_of(const Attribute& attribute) {
    return {Part::attribute_name, &attribute, {}};
  }
  static Place identifier_in(const Value& value, std::string_view name) {
    return {Part::identifier, &value, std::string(name)};
  }
  static Place identifier_in(const RawExpression& expression, std::string_view name) {
    return {Part::identifier, &expression, std::string(name)};
  }
  static Place identifier_of(const Reference& reference) {
    return {Part::identifier, &reference, reference.name};
  }
  // Known by its name only, deep in an evaluation: the caller that knows
  // which expression was evaluated fills in `node`.
  static Place identifier_named(std::string_view name) {
    return {Part::identifier, nullptr, std::string(name)};
  }
};

}  // namespace Profile
