// One evaluation of a document: each Value object followed and each stored
// expression computed at most once, for the JSON text and the Python tree alike.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "limits.hpp"
#include "model/expression.hpp"
#include "model/id_collection.hpp"
#include "model/value.hpp"
#include "model/values_table.hpp"

namespace Profile {

// Lives for one call and only reads the tree whose id table it was made from.
// A walk over the tree reports each reference to a Value object with `enter`
// (or `note`, when `known` says the object was walked before) and `leave`;
// once every reference has been walked so, `substitute` gives in O(1) what
// a reference stands for.
class Evaluation {
 public:
  struct ValueObject {
    std::string_view id;
    const Value* value;
    std::size_t index;  // 0, 1, 2 ... in no particular order: for tables beside this one
    // The longest chain of Value objects followed from here, itself
    // included; 0 until a walk of its value has ended.
    std::size_t chain = 0;
    bool in_progress = false;
    // The first Value object along plain references from here whose value
    // is no such reference: the value a reference here stands for.
    const ValueObject* target = nullptr;
  };

  // `ids` is the table the parse built (Profile::parse); it and its tree
  // must outlive the evaluation.
  explicit Evaluation(const IdCollection& ids);
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  bool empty() const { return objects_.empty(); }
  std::size_t size() const { return objects_.size(); }

  // The Value object `reference` names, or null when it names an object of
  // another class.
  ValueObject* find(const Reference& reference);

  // The number `expression` stands for, computed on first request.
  Number number(const RawExpression& expression);

  // Whether `object` was walked before and its chains, followed from here,
  // stay within the bound: then `note` stands for walking it again.
  bool known(const ValueObject& object) const {
    return object.chain != 0 &&
           stack_.size() + object.chain <= quorvin::limits::followed_references;
  }
  void note(const ValueObject& object);
  // Around a walk of `object`'s value in place of `reference`. `enter`
  // refuses a cycle and a chain past the bound.
  void enter(const Reference& reference, ValueObject& object);
  void leave(ValueObject& object);
  // The id of the Value object whose value is being walked, innermost first;
  // empty outside any.
  std::string_view innermost() const;

  // What a reference to `object` stands for; `object` must have been walked.
  const Value& substitute(const ValueObject& object) const;

 private:
  struct Frame {
    ValueObject* object;
    std::size_t deepest;  // the enclosing walk's deepest chain so far
  };

  ValuesTable values_;  // the table the expression actions read
  std::unordered_map<std::string_view, ValueObject> objects_;
  std::unordered_map<const RawExpression*, Number> numbers_;
  std::vector<Frame> stack_;
  std::size_t deepest_ = 0;  // deepest stack reached in the innermost walk
};

}  // namespace Profile
