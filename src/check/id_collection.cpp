// The check walk: fills the id table while enforcing the id, Value and Profile rules.
#include "check/id_collection.hpp"

#include <string_view>

#include "model/messages.hpp"
#include "model/semantic_error.hpp"

namespace Profile {

namespace {

// Walks the tree depth first, checking each object before the objects below it, and gathers ids
// and Value attributes in one table that the whole recursion shares. The first broken rule leaves
// as an exception, so a table is returned only when the entire walk has passed. An error names a
// node of the tree, not a text position, which is worked out later from that node.
void check_profile(const Object& object) {
  const ProfileCheck check = check_profile_attributes(object);
  switch (check.fault) {
    case ProfileFault::none:
      return;
    case ProfileFault::missing_description:
      throw SemanticError(messages::profile_missing_description(), Place::class_name_of(object));
    case ProfileFault::description_not_string:
      throw SemanticError(messages::description_not_string(), Place::name_of(*check.attribute));
    case ProfileFault::missing_application:
      throw SemanticError(messages::profile_missing_application(), Place::class_name_of(object));
    case ProfileFault::application_not_object:
      throw SemanticError(messages::application_not_object(), Place::name_of(*check.attribute));
  }
}

void collect(const Object& o, IdCollection& ids) {
  // An empty id counts as no id, so such objects stay out of the table and cannot clash.
  if (!o.id.empty() && !ids.objects.insert(o))
    throw SemanticError(messages::duplicate_id(o.id), Place::id_of(o));

  if (o.class_name == value_class) {
    // Tested before the attribute, so a Value lacking both is reported for its id.
    if (o.id.empty()) throw SemanticError(messages::value_missing_id(), Place::class_name_of(o));
    const Attribute* value = o.find_attribute("value");
    if (value == nullptr)
      throw SemanticError(messages::value_missing_value(o.id), Place::class_name_of(o));
    ids.values.emplace_back(o.id, value);
  }

  if (o.class_name == profile_class) check_profile(o);

  // Children first, then objects held directly by attributes; lists and
  // dicts are not searched.
  for (const auto& child : o.children) collect(*child, ids);
  for (const auto& attribute : o.attributes)
    if (kind_of(*attribute.value) == Kind::object)
      collect(*std::get<kind::object>(*attribute.value), ids);
}

}  // namespace

IdCollection collect_ids(const Object& root) {
  IdCollection ids;
  collect(root, ids);
  return ids;
}

}  // namespace Profile
