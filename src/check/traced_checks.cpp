// The checks from a check trace: ids told apart by their numbers, references looked up by theirs.
#include "check/traced_checks.hpp"

#include <cstdint>
#include <vector>

namespace Profile {

bool traced_checks_pass(CheckTrace& trace, IdCollection& ids) {
  if (trace.doubtful || !trace.complete) return false;
  constexpr std::uint8_t held = 1;        // an object the table holds has this id
  constexpr std::uint8_t held_value = 2;  // and it is a Value object
  std::vector<std::uint8_t> names(trace.names.size(), 0);
  std::size_t count = 0;
  for (std::uint32_t i = trace.document.head; i != CheckTrace::none; i = trace.entries[i].next) {
    const CheckTrace::Entry& entry = trace.entries[i];
    if (entry.fault) return false;
    if (entry.name == CheckTrace::none) continue;
    std::uint8_t& name = names[entry.name];
    if (name != 0) return false;  // the id came before
    name = entry.value_class ? held | held_value : held;
    ++count;
  }
  for (const std::uint32_t name : trace.referenced)
    if (names[name] == 0) return false;
  for (const std::uint32_t name : trace.in_expressions)
    if ((names[name] & held_value) == 0) return false;

  // What the table needs is left: the rest goes before the table is made.
  names = std::vector<std::uint8_t>();
  trace.referenced = std::vector<std::uint32_t>();
  trace.in_expressions = std::vector<std::uint32_t>();
  trace.names.keep_hashes_only();

  ids.objects.reserve(count);
  ids.values.reserve(trace.values.size());
  for (std::uint32_t i = trace.document.head; i != CheckTrace::none; i = trace.entries[i].next) {
    const CheckTrace::Entry& entry = trace.entries[i];
    if (entry.name != CheckTrace::none)
      ids.objects.insert_new(*entry.object, trace.names.hash_of(entry.name));
    if (entry.value != CheckTrace::none) ids.values.push_back(trace.values[entry.value]);
  }
  return true;
}

}  // namespace Profile
