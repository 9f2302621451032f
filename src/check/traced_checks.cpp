// The checks from a check trace: the id table made along its chain, then the names looked up in it.
#include "check/traced_checks.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "model/object_rules.hpp"
#include "model/short_text.hpp"

namespace Profile {

bool traced_checks_pass(CheckTrace& trace, IdCollection& ids) {
  if (trace.doubtful || !trace.complete) return false;
  // The table is made in the order the check walk meets the objects, so
  // it is the one collect_ids makes; an id it already holds is a repeat.
  ids.objects.reserve(trace.ids);
  ids.values.reserve(trace.values.size());
  for (std::uint32_t i = trace.document.head; i != CheckTrace::none; i = trace.entries[i].next) {
    const CheckTrace::Entry& entry = trace.entries[i];
    if (entry.value == CheckTrace::fault) return false;
    if (!entry.object->id.empty() && !ids.objects.insert(*entry.object)) return false;
    if (entry.value != CheckTrace::none) ids.values.push_back(trace.values[entry.value]);
  }
  // Only the names are left to read.
  trace.entries = std::vector<CheckTrace::Entry>();
  trace.values = std::vector<std::pair<std::string_view, const Attribute*>>();
  for (std::size_t i = 0; i < trace.referenced.size(); ++i)
    if (ids.objects.find(trace.referenced[i]) == nullptr) return false;
  for (std::size_t i = 0; i < trace.in_expressions.size(); ++i) {
    const Object* object = ids.objects.find(trace.in_expressions[i]);
    if (object == nullptr || !same_text(object->class_name, value_class)) return false;
  }
  return true;
}

}  // namespace Profile
