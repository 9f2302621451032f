// The check trace: chains of the objects the check walk will meet, and the names references use.
#include "parser/check_trace.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "model/object_rules.hpp"
#include "model/short_text.hpp"

namespace Profile {

void NameList::reserve(std::size_t count, std::size_t bytes) {
  ends_.reserve(count);
  if (bytes > room_) grow(bytes - used_);
}

bool NameList::grow(std::size_t more) {
  constexpr std::size_t most = UINT32_MAX;
  if (more > most - used_) return false;
  const std::size_t room =
      std::min(most, std::max<std::size_t>(used_ + more, 2 * std::size_t{room_}));
  std::unique_ptr<char[]> larger(new char[room]);
  if (used_ != 0) std::memcpy(larger.get(), bytes_.get(), used_);
  bytes_ = std::move(larger);
  room_ = static_cast<std::uint32_t>(room);
  return true;
}

void CheckTrace::reserve(std::size_t size) {
  // The generated benchmark document: an object with an id every 200 bytes,
  // a reference every 500 and a name in an expression every 300, names of 6
  // bytes. Many fewer in plain data. Room reserved and not used is never
  // touched, so it costs no memory.
  entries.reserve(size / 192);
  values.reserve(size / 480);
  referenced.reserve(size / 480, size / 60);
  in_expressions.reserve(size / 288, size / 36);
}

CheckTrace::Chain CheckTrace::entry_of(const Object& object) {
  const bool is_value = same_text(object.class_name, value_class);
  const bool is_profile = same_text(object.class_name, profile_class);
  if (object.id.empty() && !is_value && !is_profile) return {};
  if (entries.size() >= fault) {  // numbers would run out: leave it to the walks
    doubtful = true;
    return {};
  }
  Entry entry{&object, none, none};
  if (!object.id.empty()) ++ids;
  if (is_value) {
    const Attribute* value = object.find_attribute("value");
    if (object.id.empty() || value == nullptr) {
      entry.value = fault;
    } else {
      entry.value = static_cast<std::uint32_t>(values.size());
      values.emplace_back(object.id, value);
    }
  }
  if (is_profile && check_profile_attributes(object).fault != ProfileFault::none)
    entry.value = fault;
  const auto index = static_cast<std::uint32_t>(entries.size());
  entries.push_back(entry);
  return {index, index};
}

void CheckTrace::append(Chain& chain, Chain tail) {
  if (tail.head == none) return;
  if (chain.head == none)
    chain = tail;
  else {
    entries[chain.tail].next = tail.head;
    chain.tail = tail.tail;
  }
}

void CheckTrace::note_names(const Value& value) {
  if (kind_of(value) == Kind::reference) {
    if (!referenced.add(std::get<kind::reference>(value).name)) doubtful = true;
  } else if (kind_of(value) == Kind::raw_expression) {
    for (const std::string& name : std::get<kind::raw_expression>(value).references)
      if (!in_expressions.add(name)) doubtful = true;
  }
}

void CheckTrace::take_items(const Object& object) {
  // The resolution walk reports a repeated name: the trace cannot tell
  // whether another fault comes before it.
  if (first_repeated_name(object) != nullptr) {
    doubtful = true;
    return;
  }
  const std::size_t objects =
      object.children.size() +
      note_values(object.attributes,
                  [](const Attribute& attribute) -> const Value& { return *attribute.value; });
  children_.clear();
  attribute_objects_.clear();
  if (objects == 0) return;
  if (objects > pending_.size()) {
    doubtful = true;
    return;
  }
  // The pending chains come in body order, children and attributes mixed;
  // each subsequence in its own order.
  const std::size_t first = pending_.size() - objects;
  std::size_t child = 0;
  auto attribute = object.attributes.begin();
  for (std::size_t i = first; i < pending_.size(); ++i) {
    const Pending& taken = pending_[i];
    if (child < object.children.size() && taken.object == object.children[child].get()) {
      children_.push_back(taken);
      ++child;
      continue;
    }
    while (attribute != object.attributes.end() && kind_of(*attribute->value) != Kind::object)
      ++attribute;
    if (attribute != object.attributes.end() &&
        taken.object == std::get<kind::object>(*attribute->value).get()) {
      attribute_objects_.push_back(taken);
      ++attribute;
      continue;
    }
    doubtful = true;
    return;
  }
  pending_.resize(first);
}

void CheckTrace::object_made(const Object& object) {
  take_items(object);
  if (doubtful) return;
  Chain chain = entry_of(object);
  for (const Pending& child : children_) append(chain, child.chain);
  for (const Pending& attribute_object : attribute_objects_) append(chain, attribute_object.chain);
  pending_.push_back(Pending{&object, chain});
}

void CheckTrace::document_made(const Object& root) {
  if (pending_.size() != 1 || pending_.front().object != &root) {
    doubtful = true;
    return;
  }
  document = pending_.front().chain;
  pending_.clear();
  complete = !doubtful;
}

}  // namespace Profile
