// The first run of a parse by a grammar's generated matcher: match, then run
// the actions along the trace of the derivation that succeeded.
#include <stdexcept>

#include "peg/compiled.hpp"
#include "peg/grammar.hpp"

namespace peg::detail {

// HOW IT STAYS THE INTERPRETER'S PARSE. The generated matcher matches as the
// interpreter does, without values, and traces each successful rule match
// in post-order with the value-stack mark it started at. Replaying the trace
// gives each action exactly the values, text, and alternative the
// interpreter's first run gives it on that derivation, in the same order;
// the interpreter runs actions also in attempts that later fail, whose
// values are dropped, so only actions with side effects (user data, an
// exception) could tell, and only in an attempt that fails inside a parse
// that succeeds. Every parse that fails is the interpreter's: its values,
// records and messages, by construction.

std::vector<std::vector<uint32_t>> rule_reaches(const Grammar& grammar) {
  const size_t count = grammar.rules.size();
  std::vector<std::vector<uint32_t>> calls(count);
  for (uint32_t r = 0; r < count; ++r) {
    std::vector<uint32_t> todo{grammar.rules[r].body};
    while (!todo.empty()) {
      const Node& n = grammar.nodes[todo.back()];
      todo.pop_back();
      switch (n.kind) {
        case NodeKind::rule_ref:
          calls[r].push_back(n.a);
          break;
        case NodeKind::sequence:
        case NodeKind::choice:
          for (uint32_t i = n.a; i < n.b; ++i) todo.push_back(grammar.children[i]);
          break;
        case NodeKind::optional:
        case NodeKind::zero_or_more:
        case NodeKind::one_or_more:
        case NodeKind::and_predicate:
        case NodeKind::not_predicate:
          todo.push_back(n.a);
          break;
        default:
          break;
      }
    }
  }
  std::vector<std::vector<uint32_t>> reaches(count);
  for (uint32_t r = 0; r < count; ++r) {
    std::vector<char> seen(count, 0);
    std::vector<uint32_t> todo{r};
    while (!todo.empty()) {
      const uint32_t q = todo.back();
      todo.pop_back();
      if (seen[q]) continue;
      seen[q] = 1;
      reaches[r].push_back(q);
      todo.insert(todo.end(), calls[q].begin(), calls[q].end());
    }
  }
  return reaches;
}

bool parse_compiled(const Grammar& grammar, uint32_t rule, const char* s, size_t n, std::any& dt,
                    Any& value, const Interrupt& interrupt) {
  if (n >= UINT32_MAX) return false;  // trace positions are 32 bits
  const size_t count = grammar.rules.size();
  std::vector<char> value_free(count, 1);
  for (uint32_t r = 0; r < count; ++r)
    for (uint32_t q : grammar.reaches[r])
      if (grammar.rules[q].definition->action) value_free[r] = 0;

  compiled::Run run(s, n, value_free.data(), interrupt, count);
  try {
    if (grammar.compiled->match(run, rule, 0) != n) return false;
  } catch (const compiled::Bail&) {
    return false;
  }

  std::vector<Any> values;
  values.reserve(64);
  const auto truncate = [&values](size_t mark) {
    while (values.size() > mark) values.pop_back();
  };
  size_t replayed = 0;
  run.trace.consume([&](const compiled::TraceEntry& entry) {
    if (interrupt && ++replayed % interrupt_interval == 0) interrupt();
    if (values.size() < entry.mark) throw std::logic_error("compiled trace out of step");
    const detail::Rule& matched = grammar.rules[entry.rule];
    if (matched.ignored) {
      truncate(entry.mark);
    } else if (const Action& action = matched.definition->action) {
      const Node& body = grammar.nodes[matched.body];
      const size_t choices = body.kind == NodeKind::choice ? body.b - body.a : 0;
      SemanticValues vs(values.data() + entry.mark, values.size() - entry.mark,
                        std::string_view(s + entry.start, entry.end - entry.start), entry.choice,
                        choices);
      Any made = action(vs, dt);
      truncate(entry.mark);
      values.push_back(std::move(made));
    } else if (values.size() == entry.mark) {
      values.emplace_back();
    } else {
      truncate(entry.mark + 1);  // the first value is the rule's, in place
    }
  });
  if (!values.empty()) value = std::move(values.back());
  return true;
}

}  // namespace peg::detail
