// The resolution walk over the whole tree, objects inside lists and dicts included.
#include "check/reference_resolver.hpp"

#include "check/id_collection.hpp"
#include "model/messages.hpp"
#include "model/object_rules.hpp"
#include "model/semantic_error.hpp"

namespace Profile {

namespace {

// Reports the first attribute, in body order, whose name came before.
void check_unique_names(const Object& object) {
  if (const Attribute* repeated = first_repeated_name(object))
    throw SemanticError(messages::duplicate_attribute(repeated->name), Place::name_of(*repeated));
}

// Whether resolve_value has anything to do: most values are plain texts
// and numbers, which are passed over without a call.
bool may_mention_ids(const Value& value) {
  switch (kind_of(value)) {
    case Kind::object:
    case Kind::dict:
    case Kind::list:
    case Kind::reference:
    case Kind::raw_expression:
      return true;
    case Kind::string:
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:
      return false;
  }
  return true;  // a valueless variant: left to resolve_value, as before
}

}  // namespace

void ReferenceResolver::resolve_object(const std::shared_ptr<Object>& object) const {
  // The set of names is gone before the walk goes below this object.
  check_unique_names(*object);
  for (const auto& child : object->children) resolve_object(child);
  for (const auto& attribute : object->attributes)
    if (may_mention_ids(*attribute.value)) resolve_value(*attribute.value);
}

void ReferenceResolver::resolve_value(const Value& value) const {
  switch (kind_of(value)) {
    case Kind::object:
      resolve_object(std::get<kind::object>(value));
      break;
    case Kind::dict:
      for (const auto& item : std::get<kind::dict>(value)->items)
        if (may_mention_ids(item.second)) resolve_value(item.second);
      break;
    case Kind::list:
      for (const auto& item : std::get<kind::list>(value)->items)
        if (may_mention_ids(item)) resolve_value(item);
      break;
    case Kind::reference: {
      const auto& name = std::get<kind::reference>(value).name;
      if (ids.objects.count(name) == 0)
        throw SemanticError(messages::unresolved_reference(name),
                            Place::identifier_in(value, name));
      break;
    }
    case Kind::raw_expression:
      resolve_expression(std::get<kind::raw_expression>(value));
      break;
    case Kind::string:
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:  // nothing to resolve
      break;
  }
}

void ReferenceResolver::resolve_expression(const RawExpression& expression) const {
  // Evaluation reads the number through the `value` attribute, so only Value
  // objects may stand in an expression.
  // Every Value object has an id and is in the table (collect_ids saw to
  // that), so its class tells whether `values` holds the id.
  for (const auto& id : expression.references) {
    const Object* object = ids.objects.find(id);
    if (object == nullptr)
      throw SemanticError(messages::unresolved_reference(id), Place::identifier_in(expression, id));
    if (object->class_name != value_class)
      throw SemanticError(messages::reference_not_allowed(id),
                          Place::identifier_in(expression, id));
  }
}

}  // namespace Profile
