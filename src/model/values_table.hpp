// Maps the id of each Value object to that object's value, for evaluation.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>

#include "model/value.hpp"

namespace Profile {

// Keys view ids inside the document tree; the values are shared with it.
using ValuesTable = std::unordered_map<std::string_view, std::shared_ptr<Value>>;

}  // namespace Profile
