// Memoised evaluation: a Value object is walked once per call, however many
// references lead to it, and a stored expression is parsed again once.
#include "json/evaluation.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "json/evaluate_expression.hpp"
#include "model/document_error.hpp"
#include "model/messages.hpp"

namespace Profile {

namespace {

// The errors of following a reference point at that reference in the document.
DocumentError reference_cycle(const Reference& reference) {
  return DocumentError(messages::reference_cycle(reference.name), Place::identifier_of(reference));
}

DocumentError reference_chain_too_long(const Reference& reference) {
  return DocumentError(messages::reference_chain_too_long(reference.name),
                       Place::identifier_of(reference));
}

}  // namespace

Evaluation::Evaluation(const IdCollection& ids) : values_(build_values_table(ids)) {
  objects_.reserve(values_.size());
  std::size_t index = 0;
  for (const auto& [id, value] : values_)
    objects_.emplace(id, ValueObject{id, value.get(), index++});
}

Evaluation::ValueObject* Evaluation::find(const Reference& reference) {
  if (objects_.empty()) return nullptr;
  const auto found = objects_.find(reference.name);
  return found == objects_.end() ? nullptr : &found->second;
}

Number Evaluation::number(const RawExpression& expression) {
  const auto found = numbers_.find(&expression);
  if (found != numbers_.end()) return found->second;
  const std::shared_ptr<Value> result = evaluate_expression(expression, values_);
  const Number n =
      kind_of(*result) == Kind::integer
          ? Number(std::in_place_index<number_kind::integer>, std::get<kind::integer>(*result))
          : Number(std::in_place_index<number_kind::floating>, std::get<kind::floating>(*result));
  numbers_.emplace(&expression, n);
  return n;
}

void Evaluation::note(const ValueObject& object) {
  deepest_ = std::max(deepest_, stack_.size() + object.chain);
}

void Evaluation::enter(const Reference& reference, ValueObject& object) {
  // A mark on the object, not a search of the stack: cycles cost O(1) to find.
  if (object.in_progress) throw reference_cycle(reference);
  if (stack_.size() == quorvin::limits::followed_references)
    throw reference_chain_too_long(reference);
  stack_.push_back(Frame{&object, deepest_});
  object.in_progress = true;
  deepest_ = stack_.size();
}

void Evaluation::leave(ValueObject& object) {
  object.in_progress = false;
  const Frame frame = stack_.back();
  stack_.pop_back();
  object.chain = deepest_ - stack_.size();
  deepest_ = std::max(frame.deepest, deepest_);
  // A plain reference to another Value object was walked just now, so that
  // object's target is known: chains collapse to one step.
  object.target = &object;
  if (object.value != nullptr && kind_of(*object.value) == Kind::reference)
    if (const ValueObject* next = find(std::get<kind::reference>(*object.value)))
      if (next->target != nullptr) object.target = next->target;
}

std::string_view Evaluation::innermost() const {
  return stack_.empty() ? std::string_view() : stack_.back().object->id;
}

const Value& Evaluation::substitute(const ValueObject& object) const {
  if (object.target == nullptr || object.target->value == nullptr)
    throw std::logic_error("Value object '" + std::string(object.id) +
                           "' substituted before it was walked");
  return *object.target->value;
}

}  // namespace Profile
