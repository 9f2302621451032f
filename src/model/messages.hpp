// Every message a document can be refused with, each family built in one place.
// The engine's own texts (syntax errors, grammar loading) stay in src/peg.
#pragma once

#include <string>
#include <string_view>

#include "limits.hpp"

namespace Profile::messages {

// Before parsing: brackets nested past the bound (src/check/parse.cpp).
inline std::string nesting_too_deep() {
  return "nesting deeper than " + std::to_string(quorvin::limits::document_nesting) + " levels";
}

// While matching: an integer literal outside 32 bits (src/parser/expression_actions.cpp).
// A literal of thousands of digits is named by its first ones.
inline std::string integer_literal_outside_32_bits(std::string_view digits) {
  constexpr std::size_t shown = 20;
  std::string text = "integer literal ";
  if (digits.size() > shown + 3)
    text.append(digits.substr(0, shown)).append("...");
  else
    text.append(digits);
  return text + " does not fit in 32 bits";
}

// The check walk (src/check/id_collection.cpp).
inline std::string duplicate_id(std::string_view id) {
  return "Object id '" + std::string(id) + "' was declared multiple times";
}
inline std::string value_missing_id() { return "Value object is missing id"; }
inline std::string value_missing_value(std::string_view id) {
  return "Value object '" + std::string(id) + "' is missing 'value' attribute";
}
inline std::string profile_missing_description() {
  return "Profile object is missing description attribute";
}
inline std::string description_not_string() { return "Profile description must be a string"; }
inline std::string profile_missing_application() {
  return "Profile object is missing application attribute";
}
inline std::string application_not_object() { return "Application must be an object"; }

// The resolution walk (src/check/reference_resolver.cpp).
inline std::string duplicate_attribute(std::string_view name) {
  return "Attribute '" + std::string(name) + "' was declared multiple times";
}
inline std::string unresolved_reference(std::string_view id) {
  return "Unresolved reference: " + std::string(id);
}
inline std::string reference_not_allowed(std::string_view id) {
  return "Reference to '" + std::string(id) + "' not allowed in expression";
}

// Evaluation (src/json/evaluation.cpp, evaluate_expression.cpp and the
// expression actions in src/parser/expression_actions.cpp).
inline std::string reference_cycle(std::string_view id) {
  return "Reference cycle through '" + std::string(id) + "'";
}
inline std::string reference_chain_too_long(std::string_view id) {
  return "Reference chain through '" + std::string(id) + "' exceeds " +
         std::to_string(quorvin::limits::followed_references) + " references";
}
inline std::string not_a_number(std::string_view expression) {
  return "Expression '" + std::string(expression) + "' does not evaluate to a number";
}
inline std::string not_usable_in_expression(std::string_view id) {
  return "Cannot use '" + std::string(id) + "' within expression";
}

// The evaluated JSON text (src/json/json_writer.cpp). `followed` is the
// innermost reference being followed, the cause of the depth, or empty.
inline std::string json_text_too_deep(std::string_view followed) {
  std::string message = "JSON text nested more than " +
                        std::to_string(quorvin::limits::json_text_depth) + " levels deep";
  if (!followed.empty()) message += " at '" + std::string(followed) + "'";
  return message;
}
inline std::string json_text_too_large(std::string_view id) {
  return "References expand the JSON text beyond its size limit at '" + std::string(id) + "'";
}

// Not the document's fault: the module's own grammar was refused (src/parser/create_parser.cpp).
inline std::string grammar_not_loaded() { return "Failed to load profile grammar"; }

}  // namespace Profile::messages
