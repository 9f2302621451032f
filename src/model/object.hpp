// One node of the document tree: class name, optional id, attributes and child objects.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/node_arena.hpp"
#include "model/value.hpp"

namespace Profile {

struct Object {
  // A document parse cuts both lists from its arena, as the nodes.
  using Attributes = std::vector<Attribute, NodeAllocator<Attribute>>;
  using Children = std::vector<std::shared_ptr<Object>, NodeAllocator<std::shared_ptr<Object>>>;

  Object() = default;
  // The names are copied straight into their places: the parser makes each
  // object once, from its head.
  Object(std::string_view class_name, std::string_view id) : class_name(class_name), id(id) {}
  Object(std::string_view class_name, std::string_view id, NodeAllocator<void> nodes)
      : class_name(class_name), id(id), attributes(nodes), children(nodes) {}

  std::string class_name;
  std::string id;  // empty when the document gives none
  Attributes attributes;
  Children children;

  // The first attribute with exactly this name, or null.
  const Attribute* find_attribute(std::string_view name) const {
    for (const auto& attribute : attributes)
      if (attribute.name == name) return &attribute;
    return nullptr;
  }
};

}  // namespace Profile
