// The locating parser: the shared parser's actions, each followed by a record into the SourceMap.
#include <any>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/actions.hpp"
#include "parser/parser.hpp"
#include "parser/source_map.hpp"

namespace Profile {

namespace {

SourceMap& source_map(std::any& dt) { return *std::any_cast<SourceMap*>(dt); }

// The shared parser hands values inline from rule to rule, so they move
// while a document is matched. The source map keys values by address: here
// every value made by Value or Expr lives in a heap node of its own until it
// comes to rest, and the map follows it there.
using HeapValue = std::shared_ptr<Value>;

HeapValue& heap_value(peg::SemanticValues& vs, std::size_t i) {
  return peg::any_cast<HeapValue&>(vs[i]);
}

peg::parser create_locating_parser() {
  using namespace detail;
  peg::parser p = create_parser();

  p["Reference"] = [](peg::SemanticValues& vs, std::any& dt) {
    source_map(dt).operand(vs.sv());
    return on_reference(vs);
  };
  p["Value"] = [](peg::SemanticValues& vs) {
    if (vs[0].get_if<HeapValue>() != nullptr) return std::move(heap_value(vs, 0));  // made by Expr
    return std::make_shared<Value>(on_value(vs));
  };
  p["AttrValue"] = [](peg::SemanticValues& vs) {
    return Attribute{std::string_view(), std::move(heap_value(vs, 0))};
  };
  p["List"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto list = std::make_shared<List>();
    list->items.reserve(vs.size());
    for (std::size_t i = 0; i < vs.size(); ++i) {
      list->items.push_back(std::move(*heap_value(vs, i)));
      source_map(dt).moved(heap_value(vs, i).get(), &list->items.back());
    }
    return list;
  };
  p["KeyVal"] = [](peg::SemanticValues& vs, std::any& dt) {
    const HeapValue value = std::move(heap_value(vs, 1));
    KeyValue pair(std::string(key_of(vs)), std::move(*value));
    source_map(dt).pair(value.get(), vs.sv());
    return pair;
  };
  p["Dict"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto dict = on_dict_in_place(vs);
    source_map(dt).dict(*dict, vs.sv());
    return dict;
  };
  // The user data is no values table: names stay names, as in a document parse.
  p["Operand"] = [](peg::SemanticValues& vs) {
    std::any no_table;
    return on_operand(vs, no_table);
  };
  p["Expr"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto value = std::make_shared<Value>(on_expr(vs));
    source_map(dt).expression(*value, vs.sv());
    return value;
  };
  p["Attribute"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto attribute = on_attribute(vs);
    source_map(dt).attribute(attribute, vs.sv());
    return attribute;
  };
  p["ObjectItem"] = on_object_item;
  p["Object"] = on_object_in_place;
  p["ObjectHead"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto object = on_object_head(vs, dt);
    source_map(dt).object_head(*object, vs.sv());
    return object;
  };
  return p;
}

}  // namespace

const peg::parser& get_locating_parser() {
  static const peg::parser parser = create_locating_parser();
  return parser;
}

}  // namespace Profile
