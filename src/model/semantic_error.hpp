// The exception for documents that parse but break a document rule.
#pragma once

#include <string>
#include <utility>

#include "model/document_error.hpp"

namespace Profile {

struct SemanticError : DocumentError {
  explicit SemanticError(const std::string& message, Place place = {})
      : DocumentError(message, std::move(place)) {}
};

}  // namespace Profile
