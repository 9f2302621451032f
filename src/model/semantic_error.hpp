// The exception for documents that parse but break a document rule.
#pragma once

#include <stdexcept>
#include <string>

namespace Profile {

struct SemanticError : std::runtime_error {
  explicit SemanticError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Profile
