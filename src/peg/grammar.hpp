// The compiled form of a grammar: a flat table of expression nodes per rule,
// with what matching and error reporting need precomputed at load time.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "peg/peglib.hpp"

namespace peg {

namespace detail {

inline constexpr uint32_t no_index = UINT32_MAX;

// The leaves come first, up to class_plus: the matcher tests kind <= class_plus.
enum class NodeKind : uint8_t {
  literal,       // a: index into Grammar::literals
  literal_char,  // a one-byte literal; a: index into Grammar::literals, b: the byte
  char_class,    // a: index into Grammar::classes
  class_star,    // a class directly under `*`: takes its whole run at once
  class_plus,    // a class directly under `+`
  any,           // `.`
  sequence,      // a, b: range [a, b) of Grammar::children
  choice,        // a, b: range [a, b) of Grammar::children
  optional,      // a: child node
  zero_or_more,
  one_or_more,
  and_predicate,
  not_predicate,
  rule_ref,  // a: rule index
};

struct Node {
  NodeKind kind;
  uint32_t a = 0;
  uint32_t b = 0;
};

// What a node can start with, so that it can be passed over without trying,
// and what a choice that passes it over as an alternative reports.
struct NodeStart {
  std::bitset<256> first_bytes;
  bool can_be_empty = false;
  ErrorInfo::Expected skip_item{nullptr, nullptr};  // recorded when skipped; may be empty
};

struct Rule {
  std::string name;
  uint32_t body = no_index;  // root node of the rule's expression
  bool ignored = false;      // `~Name`: its value never reaches the caller
  bool is_token = false;     // names no other rule outside predicates
  // Whether a failure can be recorded before the rule starts a choice of its
  // own, that is, whether its records depend on the choice state it inherits.
  bool reads_inherited_keep = true;
  // When no rule it names, directly or not, is recursive: the most frames a
  // match of it takes. Such a rule, when none of those rules has an action,
  // is scanned (see Matcher::scan).
  uint32_t scan_frames = no_index;
  std::vector<uint32_t> named_rules;  // named directly in its body, each once
  // A rule tried as an alternative before others, whose body is a sequence
  // that starts with elements reaching no recursive rule: those elements,
  // the rules they name directly, and the most frames their match takes,
  // counting the rule's own. 0 elements: no guard.
  uint32_t guard_elements = 0;
  uint32_t guard_frames = 0;
  std::vector<uint32_t> guard_rules;
  std::unique_ptr<Definition> definition;
};

}  // namespace detail

struct CompiledMatcher;

namespace detail {
struct Plan;
}  // namespace detail

struct Grammar {
  std::string text;  // what it was loaded from
  // PERF NOTES: a matcher generated from exactly `text` (parser::attach)
  // takes the first run of a parse; see compiled_parse.cpp.
  const CompiledMatcher* compiled = nullptr;
  std::vector<std::vector<uint32_t>> reaches;  // by rule: itself and the rules it can call
  // By alternative of each rule's body (the body itself when it is not a
  // choice), those of rule r from alternative_first[r] on: the values a match
  // by it leaves, the same in every match, or UINT32_MAX where that varies.
  std::vector<uint32_t> alternative_values;
  std::vector<uint32_t> alternative_first;  // one more than rules
  std::vector<detail::Node> nodes;
  std::vector<detail::NodeStart> node_starts;  // parallel to nodes
  // Four words a node: the bytes it can start with, all of them when it can
  // match the empty text; the first run's test before it tries a node.
  std::vector<uint64_t> start_words;
  std::vector<uint32_t> children;  // child node indices of sequences and choices
  // PERF NOTES: a choice of up to 254 alternatives has a jump table: row k
  // (of k = 0..alternatives) gives, for each next byte, the first alternative
  // from k on that can start with it, so the first run goes straight to the
  // alternatives worth trying. choice_tables holds the rows; choice_table
  // gives a choice node's first row (no_index for other nodes).
  std::vector<uint32_t> choice_table;  // parallel to nodes
  std::vector<uint8_t> choice_tables;
  // PERF NOTES: strings and comments are runs of `(!X .)*`, about ten node
  // visits a byte. Where X matches exactly when the next byte is one of a
  // set, the first run takes the run in one loop over the bytes instead:
  // until_class is that set (an index into classes; no_index for other
  // nodes), until_frames the frames the run takes when matched node by node.
  std::vector<uint32_t> until_class;  // parallel to nodes
  std::vector<uint32_t> until_frames;
  std::vector<std::unique_ptr<std::string>> literals;  // stable addresses for error items
  std::vector<std::bitset<256>> classes;
  std::vector<detail::Rule> rules;
  std::unordered_map<std::string, uint32_t> rule_index;
  // The compiled run's tables for the actions last seen attached
  // (compiled_parse.cpp), made on a parse that finds none or finds them
  // changed.
  mutable std::shared_ptr<const detail::Plan> plan;
};

// Builds a grammar from text; returns null and reports through `log` when the
// text is malformed or uses notation this engine does not support.
std::unique_ptr<Grammar> load_grammar_text(std::string_view text, const Log& log);

namespace detail {

// Calls `visit` with the index of each direct child of node `index`; leaves
// and rule references have none.
template <typename Visit>
void for_each_child(const Grammar& grammar, uint32_t index, Visit&& visit) {
  const Node& n = grammar.nodes[index];
  switch (n.kind) {
    case NodeKind::sequence:
    case NodeKind::choice:
      for (uint32_t i = n.a; i < n.b; ++i) visit(grammar.children[i]);
      break;
    case NodeKind::optional:
    case NodeKind::zero_or_more:
    case NodeKind::one_or_more:
    case NodeKind::and_predicate:
    case NodeKind::not_predicate:
      visit(n.a);
      break;
    default:
      break;
  }
}

// Appends the rules a match of node `index` can call at its own start
// position: in a sequence, those of its elements up to the first that must
// take some text, which `may_be_empty(node)` tells.
template <typename MayBeEmpty>
void left_calls(const Grammar& grammar, uint32_t index, const MayBeEmpty& may_be_empty,
                std::vector<uint32_t>& out) {
  const Node& n = grammar.nodes[index];
  if (n.kind == NodeKind::rule_ref) {
    out.push_back(n.a);
  } else if (n.kind == NodeKind::sequence) {
    for (uint32_t i = n.a; i < n.b; ++i) {
      left_calls(grammar, grammar.children[i], may_be_empty, out);
      if (!may_be_empty(grammar.children[i])) break;
    }
  } else {
    for_each_child(grammar, index,
                   [&](uint32_t child) { left_calls(grammar, child, may_be_empty, out); });
  }
}

// For each rule, itself and every rule a match of it can call.
std::vector<std::vector<uint32_t>> rule_reaches(const Grammar& grammar);
// Sets Grammar::alternative_values and alternative_first.
void count_alternative_values(Grammar& grammar);

// The first run of a parse by the grammar's compiled matcher, its actions run
// along the derivation that succeeded. False when it leaves the parse to the
// interpreter: the match failed, or could have reached the nesting bound.
// `shallow` as Result::shallow.
bool parse_compiled(const Grammar& grammar, uint32_t rule, const char* s, size_t n, std::any& dt,
                    Any& value, const Interrupt& interrupt, bool& shallow);

}  // namespace detail

}  // namespace peg
