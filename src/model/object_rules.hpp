// The rules one object keeps by itself, read by the check walks and by the parse's check trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// The class of the objects that give a value to the expressions that name
// them. The whole class name must match; a dotted name ending in it does not count.
inline constexpr std::string_view value_class = "Value";

// The root's class, which must say what the document is for; the whole
// class name must match, a dotted name ending in it does not count.
inline constexpr std::string_view profile_class = "Profile";

// What a Profile object lacks, the first in the order the rule is checked.
enum class ProfileFault : unsigned char {
  none,
  missing_description,
  description_not_string,
  missing_application,
  application_not_object,
};

struct ProfileCheck {
  ProfileFault fault = ProfileFault::none;
  const Attribute* attribute = nullptr;  // the attribute at fault, if it exists
};

inline ProfileCheck check_profile_attributes(const Object& object) {
  const Attribute* description = object.find_attribute("description");
  if (description == nullptr) return {ProfileFault::missing_description, nullptr};
  if (kind_of(*description->value) != Kind::string)
    return {ProfileFault::description_not_string, description};
  const Attribute* application = object.find_attribute("application");
  if (application == nullptr) return {ProfileFault::missing_application, nullptr};
  if (kind_of(*application->value) != Kind::object)
    return {ProfileFault::application_not_object, application};
  return {};
}

// The first attribute, in body order, whose name came before; null when
// every name is new.
inline const Attribute* first_repeated_name(const Object& object) {
  // Up to this many attributes, comparing each name with the ones before it
  // costs less than hashing them into a set (which allocates per name).
  constexpr std::size_t few_attributes = 32;
  const std::size_t count = object.attributes.size();
  const Attribute* const attributes = object.attributes.data();
  if (count < 2) return nullptr;
  if (count <= few_attributes) {
    // Names that differ in length, first or last byte differ in this word,
    // which most pairs fail on before their bytes are compared.
    // A word's bit in a 256-bit mask marks the words seen: only a name
    // whose bit is set already is compared with the names before it, so a
    // body of distinct names costs a few instructions per name.
    std::array<std::uint64_t, few_attributes> keys;
    std::array<std::uint64_t, 4> seen{};
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = attributes[i].name;
      const std::size_t size = name.size();
      const char* const bytes = name.data();
      const std::uint64_t key =
          size == 0 ? 0
                    : static_cast<std::uint64_t>(size) << 16 |
                          static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[0])) << 8 |
                          static_cast<unsigned char>(bytes[size - 1]);
      keys[i] = key;
      const auto bit = static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> 56);
      std::uint64_t& word = seen[bit >> 6];
      const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
      if ((word & mask) != 0) {
        for (std::size_t j = 0; j < i; ++j)
          if (keys[j] == key && attributes[j].name == name) return &attributes[i];
      }
      word |= mask;
    }
    return nullptr;
  }
  std::unordered_set<std::string_view> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (!names.insert(attributes[i].name).second) return &attributes[i];
  return nullptr;
}

}  // namespace Profile
