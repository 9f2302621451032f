// The exception for every failure of a document: its message and its place.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/place.hpp"

namespace Profile {

// Where an error lies in the text: a byte offset, and the line and column
// that a syntax-error record gives for it (both from 1).
struct Location {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;
};

// A syntax error, the nesting bound, a broken document rule or a failed
// evaluation. For a syntax error `message` is the whole record, for instance
// "2:9 syntax error, unexpected ',', expecting '}'.()\n", `msg` its middle
// "syntax error, unexpected ',', expecting '}'." and `location` 2:9. For the
// others `msg` equals `message` ("Unresolved reference: nowhere"), and
// `place` names the node until Profile::locate fills in `location`.
struct DocumentError : std::runtime_error {
  // A message whose place is a node of the tree (or unknown).
  explicit DocumentError(const std::string& message, Place place = {})
      : std::runtime_error(message), message(message), msg(message), place(std::move(place)) {}
  // A syntax-error record, whose place the engine has already worked out.
  DocumentError(const std::string& record, std::string msg, Location location)
      : std::runtime_error(record), message(record), msg(std::move(msg)), location(location) {}

  // Whole, NULs included: what() stops at the first NUL.
  std::string message;
  std::string msg;
  Place place;
  std::optional<Location> location;
};

}  // namespace Profile
