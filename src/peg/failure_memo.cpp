// The failure memo's condensed records, and the load-time analysis of which
// rules read the choice state they inherit (see failure_memo.hpp).
#include "peg/failure_memo.hpp"

namespace peg::detail {

std::vector<FailureMemo::FrontierRecord> FailureMemo::condensed(size_t first) const {
  size_t from = first;
  for (size_t i = first; i < frontier_.size(); ++i)
    if (frontier_[i].restart) from = i;
  std::vector<FrontierRecord> kept;
  for (size_t i = from; i < frontier_.size(); ++i) {
    bool seen = false;
    for (const auto& k : kept) seen = seen || same_item(k.item, frontier_[i].item);
    if (!seen) kept.push_back({frontier_[i].item, i == from && frontier_[i].restart});
  }
  return kept;
}

namespace {

// What a node does first to the failure-recording state: record a failure
// that depends on the inherited choice state, start a choice (which sets
// that state anew; skipped alternatives record without reading it), or
// neither. Rules are not left recursive, so the recursion ends.
enum class FirstEffect : uint8_t { none, reads, starts_choice };

FirstEffect first_effect(const Grammar& g, uint32_t index) {
  const Node& n = g.nodes[index];
  switch (n.kind) {
    case NodeKind::choice:
      return FirstEffect::starts_choice;
    case NodeKind::class_star:
      return FirstEffect::none;
    case NodeKind::literal:
      return g.literals[n.a]->empty() ? FirstEffect::none : FirstEffect::reads;
    case NodeKind::literal_char:
    case NodeKind::char_class:
    case NodeKind::class_plus:
    case NodeKind::any:
      return FirstEffect::reads;
    case NodeKind::optional:
    case NodeKind::zero_or_more:
    case NodeKind::one_or_more:
    case NodeKind::and_predicate:
    case NodeKind::not_predicate:
      return first_effect(g, n.a);
    case NodeKind::sequence:
      for (uint32_t i = n.a; i < n.b; ++i) {
        FirstEffect effect = first_effect(g, g.children[i]);
        if (effect != FirstEffect::none) return effect;
      }
      return FirstEffect::none;
    case NodeKind::rule_ref:
      return first_effect(g, g.rules[n.a].body);
  }
  return FirstEffect::reads;
}

}  // namespace

void compute_reads_inherited_keep(Grammar& grammar) {
  for (auto& rule : grammar.rules)
    rule.reads_inherited_keep = first_effect(grammar, rule.body) != FirstEffect::starts_choice;
}

}  // namespace peg::detail
