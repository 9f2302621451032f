// One node of the document tree: class name, optional id, attributes and child objects.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.hpp"

namespace Profile {

struct Object {
  Object() = default;
  // The names are copied straight into their places: the parser makes each
  // object once, from its head.
  Object(std::string_view class_name, std::string_view id) : class_name(class_name), id(id) {}

  std::string class_name;
  std::string id;  // empty when the document gives none
  std::vector<Attribute> attributes;
  std::vector<std::shared_ptr<Object>> children;

  // The first attribute with exactly this name, or null.
  const Attribute* find_attribute(std::string_view name) const {
    for (const auto& attribute : attributes)
      if (attribute.name == name) return &attribute;
    return nullptr;
  }
};

}  // namespace Profile
