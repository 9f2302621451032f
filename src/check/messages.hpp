// The texts of the document-rule errors, each family built in one place.
#pragma once

#include <string>
#include <string_view>

namespace Profile::detail {

// Builds each error text from fixed wording plus, where the rule concerns one id or attribute, its
// name. The functions share no state, and each returns a string of its own, so the name passed in
// need not outlive the call. For example, the id `a` gives "Object id 'a' was declared multiple
// times".
inline std::string duplicate_id(std::string_view id) {
  return "Object id '" + std::string(id) + "' was declared multiple times";
}
inline std::string value_missing_id() { return "Value object is missing id"; }
inline std::string value_missing_value(std::string_view id) {
  return "Value object '" + std::string(id) + "' is missing 'value' attribute";
}
inline std::string profile_missing_description() { return "Profile object is missing description attribute"; }
inline std::string description_not_string() { return "Profile description must be a string"; }
inline std::string profile_missing_application() { return "Profile object is missing application attribute"; }
inline std::string application_not_object() { return "Application must be an object"; }

inline std::string duplicate_attribute(std::string_view name) {
  return "Attribute '" + std::string(name) + "' was declared multiple times";
}
// The id ends the text without quotes, so `x` gives "Unresolved reference: x".
inline std::string unresolved_reference(std::string_view id) { return "Unresolved reference: " + std::string(id); }
inline std::string reference_not_allowed(std::string_view id) {
  return "Reference to '" + std::string(id) + "' not allowed in expression";
}

}  // namespace Profile::detail
