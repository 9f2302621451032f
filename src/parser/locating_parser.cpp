// The locating parser: the shared parser's actions, each followed by a record into the SourceMap.
#include <any>
#include <memory>
#include <vector>

#include "parser/actions.hpp"
#include "parser/parser.hpp"
#include "parser/source_map.hpp"

namespace Profile {

namespace {

SourceMap& source_map(std::any& dt) { return *std::any_cast<SourceMap*>(dt); }

// The heap value of slot i, taken before the action moves what it points to.
const Value* value_in(peg::SemanticValues& vs, std::size_t i) {
  return peg::any_cast<std::shared_ptr<Value>&>(vs[i]).get();
}

peg::parser create_locating_parser() {
  using namespace detail;
  peg::parser p = create_parser();

  p["Reference"] = [](peg::SemanticValues& vs, std::any& dt) {
    source_map(dt).operand(vs.sv());
    return on_reference(vs);
  };
  p["List"] = [](peg::SemanticValues& vs, std::any& dt) {
    std::vector<const Value*> from;
    from.reserve(vs.size());
    for (std::size_t i = 0; i < vs.size(); ++i) from.push_back(value_in(vs, i));
    auto list = on_list(vs);
    for (std::size_t i = 0; i < from.size(); ++i) source_map(dt).moved(from[i], &list->items[i]);
    return list;
  };
  p["KeyVal"] = [](peg::SemanticValues& vs, std::any& dt) {
    const Value* from = value_in(vs, 1);
    auto pair = on_key_value(vs);
    source_map(dt).pair(from, vs.sv());
    return pair;
  };
  p["Dict"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto dict = on_dict(vs);
    source_map(dt).dict(*dict, vs.sv());
    return dict;
  };
  // The user data is no values table: names stay names, as in a document parse.
  p["Operand"] = [](peg::SemanticValues& vs) {
    std::any no_table;
    return on_operand(vs, no_table);
  };
  p["Expr"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto value = on_expr(vs);
    source_map(dt).expression(*value, vs.sv());
    return value;
  };
  p["Attribute"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto attribute = on_attribute(vs);
    source_map(dt).attribute(attribute, vs.sv());
    return attribute;
  };
  p["ObjectHead"] = [](peg::SemanticValues& vs, std::any& dt) {
    auto object = on_object_head(vs);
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
