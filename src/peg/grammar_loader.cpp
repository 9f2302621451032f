// Reads grammar text in cpp-peglib's notation (the subset this project uses)
// and compiles it into the node table the matcher runs on.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "limits.hpp"
#include "peg/failure_memo.hpp"
#include "peg/grammar.hpp"
#include "peg/messages.hpp"

namespace peg {

namespace {

namespace messages = detail::messages;
using detail::for_each_child;
using detail::no_index;
using detail::Node;
using detail::NodeKind;
using detail::NodeStart;

// A parsed expression before rule names are resolved.
struct Expr {
  // The reader produces only kinds the notation spells out; literal_char, class_star and
  // class_plus are picked later by GrammarCompiler::emit_node.
  NodeKind kind;
  std::string text;         // literal bytes, or the referenced rule's name
  std::bitset<256> bytes;   // character class
  // A choice has at least two operands, a sequence none or at least two, since read_expression and
  // read_sequence unwrap a single one. Repetitions and predicates have exactly one.
  std::vector<Expr> items;  // operands
  size_t offset = 0;        // where it stands in the grammar text, for messages
};

// One definition as read. Its position in the vector becomes its rule index, which rule_ref nodes
// carry.
struct RuleText {
  std::string name;
  bool ignored = false;
  Expr body;
  size_t offset = 0;
};

// Thrown by both the reader and the compiler and caught in load_grammar_text. The offset counts
// bytes from the start of the grammar text.
struct LoadError {
  size_t offset;
  std::string message;
};

// Recursive descent over the grammar notation.
class GrammarReader {
 public:
  explicit GrammarReader(std::string_view text) : text_(text) {}

  // Each round either consumes a definition or throws, so the loop ends. Text holding only blanks
  // and comments yields no rule and is refused.
  std::vector<RuleText> read_rules() {
    std::vector<RuleText> rules;
    skip_spacing();
    while (pos_ < text_.size()) {
      // The load-time checks follow chains of rules recursively.
      if (rules.size() == max_rules) fail(messages::too_many_rules);
      rules.push_back(read_definition());
    }
    if (rules.empty()) fail(messages::no_rule);
    return rules;
  }

 private:
  [[noreturn]] void fail(std::string message) { fail_at(pos_, std::move(message)); }
  [[noreturn]] static void fail_at(size_t offset, std::string message) {
    throw LoadError{offset, std::move(message)};
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // Near the end of the text substr returns a shorter piece, which compares unequal. This needs
  // pos_ <= text_.size(), which holds because every advance follows a bounds check or a successful
  // match.
  bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  // Whoever consumes a complete token calls this afterwards, so the at() tests that follow look
  // straight at the next token.
  void skip_spacing() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  static bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static bool is_identifier_char(char c) {
    return is_identifier_start(c) || (c >= '0' && c <= '9');
  }

  std::string read_identifier() {
    if (pos_ >= text_.size() || !is_identifier_start(text_[pos_]))
      fail(messages::rule_name_expected);
    size_t start = pos_;
    while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  RuleText read_definition() {
    RuleText rule;
    // Taken before `~`, so messages about the rule point at the start of its whole definition.
    rule.offset = pos_;
    if (at('~')) {
      rule.ignored = true;
      ++pos_;
    }
    rule.name = read_identifier();
    if (at('(')) fail(messages::macros_unsupported);
    skip_spacing();
    if (!at("<-")) fail(messages::arrow_expected);
    pos_ += 2;
    skip_spacing();
    rule.body = read_expression();
    return rule;
  }

  // True where a new definition starts, which ends the current expression.
  bool at_definition_start() {
    // Definitions have no terminator, so a sequence must look ahead for `Name <-`. In `A <- B C <-
    // D`, the lookahead at C finds the arrow and ends A's body after B. The position is restored
    // in either case, so nothing is consumed.
    size_t saved = pos_;
    if (at('~')) ++pos_;
    bool starts = false;
    if (pos_ < text_.size() && is_identifier_start(text_[pos_])) {
      read_identifier();
      // Line ends and comments are skipped too, so a name and its arrow may stand on different
      // lines.
      skip_spacing();
      starts = at("<-");
    }
    pos_ = saved;
    return starts;
  }

  Expr read_expression() {
    Expr choice{NodeKind::choice, {}, {}, {}, pos_};
    choice.items.push_back(read_sequence());
    while (at('/')) {
      ++pos_;
      skip_spacing();
      choice.items.push_back(read_sequence());
    }
    // A lone alternative stands for itself, so a choice node never has fewer than two. Nothing
    // after a `/` still adds an alternative: `'a' /` ends in an empty sequence, which matches the
    // empty text.
    if (choice.items.size() == 1) return std::move(choice.items.front());
    return choice;
  }

  Expr read_sequence() {
    Expr sequence{NodeKind::sequence, {}, {}, {}, pos_};
    // A stray `)` outside a group ends the body here; read_definition then refuses it because no
    // rule name starts there.
    while (pos_ < text_.size() && !at('/') && !at(')') && !at_definition_start())
      sequence.items.push_back(read_prefix());
    if (sequence.items.size() == 1) return std::move(sequence.items.front());
    return sequence;  // an empty sequence matches the empty text
  }

  Expr read_prefix() {
    size_t start = pos_;
    std::optional<NodeKind> predicate;
    if (at('&')) predicate = NodeKind::and_predicate;
    if (at('!')) predicate = NodeKind::not_predicate;
    if (predicate) {
      ++pos_;
      skip_spacing();
    }
    // The suffix is read inside the predicate, so `!'a'*` means `!('a'*)`. A second predicate, as
    // in `!!'a'`, reaches read_primary and is refused there.
    Expr suffix = read_suffix();
    if (!predicate) return suffix;
    Expr node{*predicate, {}, {}, {}, start};
    node.items.push_back(std::move(suffix));
    return node;
  }

  Expr read_suffix() {
    size_t start = pos_;
    Expr primary = read_primary();
    std::optional<NodeKind> repetition;
    if (at('?')) repetition = NodeKind::optional;
    if (at('*')) repetition = NodeKind::zero_or_more;
    if (at('+')) repetition = NodeKind::one_or_more;
    if (!repetition) return primary;
    ++pos_;
    // `'a'*?` is refused here. The grouped form `('a'*)*` gets past the reader, and
    // check_repetitions refuses it because its operand can match the empty text.
    if (at('?') || at('*') || at('+')) fail(messages::repeated_repetition);
    skip_spacing();
    Expr node{*repetition, {}, {}, {}, start};
    node.items.push_back(std::move(primary));
    return node;
  }

  Expr read_primary() {
    size_t start = pos_;
    if (pos_ >= text_.size()) fail(messages::expression_expected);
    char c = text_[pos_];
    if (is_identifier_start(c)) {
      std::string name = read_identifier();
      // Tested before spacing is skipped: `A(B)` is taken as a macro call and refused, while `A
      // (B)` is the rule A followed by a group.
      if (at('(')) fail(messages::macros_unsupported);
      skip_spacing();
      return Expr{NodeKind::rule_ref, std::move(name), {}, {}, start};
    }
    if (c == '(') {
      // Reading and compiling recurse once per level of grouping.
      if (++group_depth_ > max_group_depth) fail(messages::groups_too_deep);
      ++pos_;
      skip_spacing();
      // The group's expression is returned as it is, so parentheses shape the tree but leave no
      // node of their own. `()` gives an empty sequence.
      Expr inner = read_expression();
      if (!at(')')) fail(messages::group_not_closed);
      ++pos_;
      skip_spacing();
      // Not undone when reading fails, since an error abandons the whole reader.
      --group_depth_;
      return inner;
    }
    if (c == '\'' || c == '"') return read_literal();
    if (c == '[') return read_class();
    if (c == '.') {
      ++pos_;
      skip_spacing();
      return Expr{NodeKind::any, {}, {}, {}, start};
    }
    fail(messages::unsupported_notation(c));
  }

  // One character of a literal or class, with the escapes the notation knows.
  unsigned char read_char() {
    // The caller must have checked that a character is left. Escape errors are reported at the
    // backslash, not after it.
    const size_t start = pos_;
    char c = text_[pos_++];
    if (c != '\\') return static_cast<unsigned char>(c);
    if (pos_ >= text_.size()) fail_at(start, messages::escape_cut_off);
    char e = text_[pos_++];
    switch (e) {
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'f':
        return '\f';
      case 'v':
        return '\v';
      case '\'':
      case '"':
      case '[':
      case ']':
      case '\\':
      case '-':
      case '^':
        return static_cast<unsigned char>(e);
      default:
        fail_at(start, messages::unsupported_escape(e));
    }
  }

  Expr read_literal() {
    size_t start = pos_;
    char quote = text_[pos_++];
    std::string bytes;
    while (true) {
      if (pos_ >= text_.size()) fail_at(start, messages::literal_not_closed);
      // The raw character is compared before read_char decodes it, so an escaped quote does not
      // close the literal: `'it\'s'` gives the four bytes of it's. The other kind of quote needs
      // no escape.
      if (text_[pos_] == quote) break;
      bytes.push_back(static_cast<char>(read_char()));
    }
    ++pos_;
    // An `i` directly after the quote is a case marker only when no identifier character follows:
    // `'a'i` is refused, while `'a'if` is a literal followed by the rule name `if`.
    if (at('i') && !(pos_ + 1 < text_.size() && is_identifier_char(text_[pos_ + 1])))
      fail(messages::case_insensitive_unsupported);
    skip_spacing();
    return Expr{NodeKind::literal, std::move(bytes), {}, {}, start};
  }

  Expr read_class() {
    size_t start = pos_;
    ++pos_;
    // Only an unescaped `^` in first place is refused; `\^`, or a `^` further on, stands for
    // itself.
    if (at('^')) fail(messages::negated_class_unsupported);
    std::bitset<256> bytes;
    bool empty = true;
    while (true) {
      if (pos_ >= text_.size()) fail_at(start, messages::class_not_closed);
      if (text_[pos_] == ']') break;
      const size_t range_start = pos_;
      unsigned char first = read_char();
      unsigned char last = first;
      // A `-` just before the closing bracket is an ordinary member, so `[a-]` holds two bytes,
      // while `[a-c]` holds three.
      if (at('-') && pos_ + 1 < text_.size() && text_[pos_ + 1] != ']') {
        ++pos_;
        last = read_char();
        if (last < first) fail_at(range_start, messages::range_backwards);
      }
      // With last >= first already established, these two tests keep the whole range within bytes
      // 1 to 127.
      if (first == 0 || last >= 0x80) fail_at(range_start, messages::class_not_ascii);
      for (unsigned c = first; c <= last; ++c) bytes.set(c);
      empty = false;
    }
    ++pos_;
    if (empty) fail_at(start, messages::class_empty);
    skip_spacing();
    return Expr{NodeKind::char_class, {}, bytes, {}, start};
  }

  static constexpr size_t max_group_depth = quorvin::limits::grammar_group_depth;
  static constexpr size_t max_rules = quorvin::limits::grammar_rules;

  // A view only: the caller's text must outlive the reader. The rules it returns hold their own
  // copies of names and literals.
  std::string_view text_;
  size_t pos_ = 0;
  size_t group_depth_ = 0;
};

// Turns the parsed rules into the node table and checks them as a whole.
class GrammarCompiler {
 public:
  // Both references must stay valid throughout compile(), as later checks go back to rules_ for
  // the offsets of their messages.
  GrammarCompiler(Grammar& grammar, std::vector<RuleText>& rules) : g_(grammar), rules_(rules) {}

  // The order matters. Names are declared before bodies are emitted, so that rules may refer
  // forward. Nullability feeds both checks. The left recursion check must precede compute_starts
  // and deciding_bytes, which follow rules recursively and would otherwise not end. Tokens come
  // before starts, which read is_token. Scan frames come before guards and until runs, which rely
  // on every count being known, and until runs also read node_starts.
  void compile() {
    declare_rules();
    for (uint32_t r = 0; r < rules_.size(); ++r) g_.rules[r].body = emit(rules_[r].body);
    compute_nullable();
    check_repetitions();
    check_left_recursion();
    compute_tokens();
    compute_starts();
    detail::compute_reads_inherited_keep(g_);  // for the failure memo
    compute_scan_frames();
    compute_guards();
    compute_until_runs();
  }

 private:
  [[noreturn]] static void fail(size_t offset, std::string message) {
    throw LoadError{offset, std::move(message)};
  }

  void declare_rules() {
    g_.rules.resize(rules_.size());
    for (uint32_t r = 0; r < rules_.size(); ++r) {
      // A repeated name fails at the second definition, since the first already holds the map
      // entry.
      if (!g_.rule_index.emplace(rules_[r].name, r).second)
        fail(rules_[r].offset, messages::rule_defined_twice(rules_[r].name));
      g_.rules[r].name = rules_[r].name;
      g_.rules[r].ignored = rules_[r].ignored;
      // Held by pointer, so its address stays fixed; rule_start stores that address in error
      // items.
      g_.rules[r].definition = std::make_unique<Definition>(g_, r, rules_[r].name);
    }
  }

  uint32_t add_node(Node node) {
    g_.nodes.push_back(node);
    return static_cast<uint32_t>(g_.nodes.size() - 1);
  }

  // Emits the node of `e`, remembering where `e` stands for the messages
  // of the checks that follow.
  uint32_t emit(const Expr& e) {
    // Operands are emitted before the node that holds them, so the new node is the last in the
    // table and the resize makes room for just its offset. Each operand has already stored its
    // own.
    const uint32_t index = emit_node(e);
    node_offsets_.resize(g_.nodes.size());
    node_offsets_[index] = e.offset;
    return index;
  }

  uint32_t emit_node(const Expr& e) {
    switch (e.kind) {
      case NodeKind::literal:
        // The string is allocated separately because start_of hands out its address, which must
        // survive growth of the vector. Each occurrence in the text gets its own entry, even when
        // the bytes repeat.
        g_.literals.push_back(std::make_unique<std::string>(e.text));
        if (e.text.size() == 1)
          return add_node({NodeKind::literal_char, static_cast<uint32_t>(g_.literals.size() - 1),
                           static_cast<unsigned char>(e.text[0])});
        return add_node({NodeKind::literal, static_cast<uint32_t>(g_.literals.size() - 1), 0});
      case NodeKind::char_class:
        g_.classes.push_back(e.bytes);
        return add_node({NodeKind::char_class, static_cast<uint32_t>(g_.classes.size() - 1), 0});
      case NodeKind::any:
        return add_node({NodeKind::any, 0, 0});
      case NodeKind::rule_ref: {
        auto found = g_.rule_index.find(e.text);
        if (found == g_.rule_index.end()) fail(e.offset, messages::rule_not_defined(e.text));
        return add_node({NodeKind::rule_ref, found->second, 0});
      }
      case NodeKind::sequence:
      case NodeKind::choice: {
        // The operands' indices are gathered first, because emitting an operand may append
        // children of its own and would break up this node's range. For `(A B) / C` in an empty
        // table, the sequence becomes node 2 with children [0, 2), and the choice node 4 with
        // children [2, 4).
        std::vector<uint32_t> kids;
        kids.reserve(e.items.size());
        for (const Expr& item : e.items) kids.push_back(emit(item));
        auto first = static_cast<uint32_t>(g_.children.size());
        g_.children.insert(g_.children.end(), kids.begin(), kids.end());
        return add_node({e.kind, first, static_cast<uint32_t>(g_.children.size())});
      }
      case NodeKind::zero_or_more:
      case NodeKind::one_or_more:
        // A class run is matched in one step.
        if (e.items[0].kind == NodeKind::char_class) {
          // The class gets no node of its own here: the run node points directly at the set.
          g_.classes.push_back(e.items[0].bytes);
          auto kind =
              e.kind == NodeKind::zero_or_more ? NodeKind::class_star : NodeKind::class_plus;
          return add_node({kind, static_cast<uint32_t>(g_.classes.size() - 1), 0});
        }
        [[fallthrough]];
      default: {
        uint32_t child = emit(e.items[0]);
        return add_node({e.kind, child, 0});
      }
    }
  }

  // Whether a node can match without consuming input.
  bool nullable(uint32_t index) const {
    // A rule reference is answered from rule_nullable_ instead of being followed, so this ends
    // even for recursive rules. The answer is final only once compute_nullable has finished.
    const Node& n = g_.nodes[index];
    switch (n.kind) {
      case NodeKind::literal:
        return g_.literals[n.a]->empty();
      case NodeKind::literal_char:
        return false;
      case NodeKind::char_class:
      case NodeKind::class_plus:
      case NodeKind::any:
        return false;
      case NodeKind::class_star:
      case NodeKind::optional:
      case NodeKind::zero_or_more:
      case NodeKind::and_predicate:
      case NodeKind::not_predicate:
        return true;
      case NodeKind::one_or_more:
        return nullable(n.a);
      case NodeKind::sequence:
        for (uint32_t i = n.a; i < n.b; ++i)
          if (!nullable(g_.children[i])) return false;
        return true;
      case NodeKind::choice:
        for (uint32_t i = n.a; i < n.b; ++i)
          if (nullable(g_.children[i])) return true;
        return false;
      case NodeKind::rule_ref:
        return rule_nullable_[n.a];
    }
    return false;
  }

  void compute_nullable() {
    rule_nullable_.assign(g_.rules.size(), false);
    // Passes repeat until one changes nothing. Flags only turn from false to true, so this ends.
    // With `A <- B` and `B <- 'x'?`, the first pass marks B, the second marks A, and the third
    // finds nothing new.
    for (bool changed = true; changed;) {
      changed = false;
      for (uint32_t r = 0; r < g_.rules.size(); ++r) {
        if (!rule_nullable_[r] && nullable(g_.rules[r].body)) {
          rule_nullable_[r] = true;
          changed = true;
        }
      }
    }
  }

  // A repetition of something that can match the empty text would never end.
  void check_repetitions() {
    for (uint32_t i = 0; i < g_.nodes.size(); ++i) {
      const Node& n = g_.nodes[i];
      if ((n.kind == NodeKind::zero_or_more || n.kind == NodeKind::one_or_more) && nullable(n.a))
        fail(node_offsets_[i], messages::empty_repetition(owner_name(i)));
    }
  }

  std::string owner_name(uint32_t node) const {
    // Nodes are emitted rule by rule, each rule's body last.
    for (const auto& rule : g_.rules)
      if (node <= rule.body) return rule.name;
    return {};
  }

  // Rules reachable from a node without consuming input.
  void left_calls(uint32_t index, std::vector<uint32_t>& out) const {
    // The list may name a rule more than once. Rules inside predicates are included, since a
    // predicate runs them at the same position.
    detail::left_calls(
        g_, index, [this](uint32_t node) { return nullable(node); }, out);
  }

  // A depth-first walk over calls made before any text is consumed. Reaching a rule that is still
  // active closes a cycle that would recurse forever at one position. `A <- 'x'? A` is refused
  // because `'x'?` may match nothing; `A <- 'x' A` passes because the walk stops after `'x'`.
  void check_left_recursion() {
    enum class Mark : uint8_t { unseen, active, done };
    std::vector<Mark> marks(g_.rules.size(), Mark::unseen);
    std::function<void(uint32_t)> visit = [&](uint32_t r) {
      marks[r] = Mark::active;
      std::vector<uint32_t> calls;
      left_calls(g_.rules[r].body, calls);
      for (uint32_t callee : calls) {
        if (marks[callee] == Mark::active)
          fail(rules_[callee].offset, messages::left_recursive(g_.rules[callee].name));
        if (marks[callee] == Mark::unseen) visit(callee);
      }
      marks[r] = Mark::done;
    };
    for (uint32_t r = 0; r < g_.rules.size(); ++r)
      if (marks[r] == Mark::unseen) visit(r);
  }

  // Looks only at the names written in the expression and does not go into the rules they refer
  // to.
  bool names_a_rule(uint32_t index) const {
    const Node& n = g_.nodes[index];
    switch (n.kind) {
      case NodeKind::rule_ref:
        return true;
      case NodeKind::sequence:
      case NodeKind::choice:
        for (uint32_t i = n.a; i < n.b; ++i)
          if (names_a_rule(g_.children[i])) return true;
        return false;
      case NodeKind::optional:
      case NodeKind::zero_or_more:
      case NodeKind::one_or_more:
        return names_a_rule(n.a);
      default:
        return false;  // predicates do not count
    }
  }

  // A token rule names no other rule outside predicates; error messages name it.
  void compute_tokens() {
    // For example `Word <- !Keyword [a-z]+` is a token, as its only reference stands inside a
    // predicate.
    for (auto& rule : g_.rules) rule.is_token = !names_a_rule(rule.body);
  }

  // What a node can start with; `item` is what a skip of it reports.
  struct Start {
    // An upper bound: a byte outside the set cannot begin a match that takes text, but a byte
    // inside it may still fail. When can_be_empty is set, the bytes alone cannot rule the node
    // out.
    std::bitset<256> bytes;
    bool can_be_empty = false;
    ErrorInfo::Expected item{nullptr, nullptr};
    bool has_item() const { return item.literal || item.rule; }
  };

  // Goes through references by way of rule_start. It ends because it follows only what can run at
  // the node's own start position, and check_left_recursion has excluded cycles there.
  Start start_of(uint32_t index) {
    const Node& n = g_.nodes[index];
    Start s;
    switch (n.kind) {
      case NodeKind::literal:
      case NodeKind::literal_char: {
        const std::string& text = *g_.literals[n.a];
        if (text.empty())
          s.can_be_empty = true;
        else
          s.bytes.set(static_cast<unsigned char>(text[0]));
        s.item.literal = g_.literals[n.a].get();
        return s;
      }
      case NodeKind::char_class:
      case NodeKind::class_plus:
        s.bytes = g_.classes[n.a];
        return s;
      case NodeKind::class_star:
        s.bytes = g_.classes[n.a];
        s.can_be_empty = true;
        return s;
      case NodeKind::any:
        s.bytes.set();
        return s;
      // A predicate takes no text, so the element after it supplies the bytes. What it forbids is
      // not subtracted: `!'a' .` still lists every byte, `a` included.
      case NodeKind::and_predicate:
      case NodeKind::not_predicate:
        s.can_be_empty = true;
        return s;
      case NodeKind::optional:
      case NodeKind::zero_or_more:
        s = start_of(n.a);
        s.can_be_empty = true;
        return s;
      case NodeKind::one_or_more:
        return start_of(n.a);
      // Merges the elements up to and including the first that must take text. For `'-'? [0-9]+`
      // that gives `-` and the digits, not empty, with the literal `-` as the item.
      case NodeKind::sequence: {
        s.can_be_empty = true;
        ErrorInfo::Expected rule_item{nullptr, nullptr};
        for (uint32_t i = n.a; i < n.b && s.can_be_empty; ++i) {
          Start e = start_of(g_.children[i]);
          s.bytes |= e.bytes;
          s.can_be_empty = e.can_be_empty;
          if (e.item.literal && !s.item.literal) s.item = e.item;
          if (e.item.rule && !rule_item.rule) rule_item = e.item;
        }
        // The first literal wins even when a rule item came earlier; the first rule item serves
        // only when no literal was found.
        if (!s.item.literal) s.item = rule_item;
        return s;
      }
      case NodeKind::choice:
        for (uint32_t i = n.a; i < n.b; ++i) {
          Start e = start_of(g_.children[i]);
          s.bytes |= e.bytes;
          s.can_be_empty = s.can_be_empty || e.can_be_empty;
        }
        return s;
      case NodeKind::rule_ref: {
        s = rule_start(n.a);
        return s;
      }
    }
    return s;
  }

  // Computed once per rule and kept. A token rule is named only when its body offers no item:
  // `Comma <- ','` reports the literal, while `Sign <- '+' / '-'` reports Sign, because a choice
  // gives no item.
  Start rule_start(uint32_t r) {
    if (rule_starts_[r]) return *rule_starts_[r];
    Start s = start_of(g_.rules[r].body);
    if (!s.has_item() && g_.rules[r].is_token) s.item = {nullptr, g_.rules[r].definition.get()};
    rule_starts_[r] = s;
    return s;
  }

  void compute_starts() {
    rule_starts_.assign(g_.rules.size(), std::nullopt);
    g_.node_starts.resize(g_.nodes.size());
    for (uint32_t i = 0; i < g_.nodes.size(); ++i) {
      Start s = start_of(i);
      g_.node_starts[i] = NodeStart{s.bytes, s.can_be_empty, s.item};
    }
    // The same sets as words, a word of 64 bytes at a time.
    g_.start_words.assign(4 * g_.nodes.size(), 0);
    // to_ullong throws when a bit beyond the 64th is set, so the shifted set is cut to its low 64
    // bits first. Byte 97, for instance, ends up as bit 33 of word 1.
    const std::bitset<256> word_mask(~uint64_t{0});
    for (size_t i = 0; i < g_.nodes.size(); ++i) {
      const NodeStart& start = g_.node_starts[i];
      for (unsigned word = 0; word < 4; ++word)
        g_.start_words[4 * i + word] =
            start.can_be_empty ? ~uint64_t{0}
                               : ((start.first_bytes >> (64 * word)) & word_mask).to_ullong();
    }
    compute_choice_tables();
  }

  void compute_choice_tables() {
    g_.choice_table.assign(g_.nodes.size(), no_index);
    for (uint32_t i = 0; i < g_.nodes.size(); ++i) {
      const Node& n = g_.nodes[i];
      // For other kinds a and b are not a range and this difference means nothing; the kind test
      // below discards it.
      const uint32_t count = n.b - n.a;
      if (n.kind != NodeKind::choice || count > 254) continue;
      g_.choice_table[i] = static_cast<uint32_t>(g_.choice_tables.size() / 256);
      g_.choice_tables.resize(g_.choice_tables.size() + 256 * (count + 1));
      // Taken after the resize, which may move the storage.
      uint8_t* rows = g_.choice_tables.data() + 256 * static_cast<size_t>(g_.choice_table[i]);
      for (unsigned byte = 0; byte < 256; ++byte) {
        uint8_t next = static_cast<uint8_t>(count);
        rows[256 * count + byte] = next;
        // Filled from the last alternative back, so each row either names its own alternative or
        // takes over the answer of the row below it. With `'a' / 'b' / 'a'` and next byte `a`,
        // rows 3 down to 0 hold 3, 2, 2, 0. The value `count` means that no alternative is left to
        // try.
        for (uint32_t k = count; k-- > 0;) {
          const NodeStart& start = g_.node_starts[g_.children[n.a + k]];
          if (start.can_be_empty || start.first_bytes[byte]) next = static_cast<uint8_t>(k);
          rows[256 * k + byte] = next;
        }
      }
    }
  }

  // The frames the matcher takes at most for a node (match) or a rule
  // (match_rule), counted as it counts them; no_index when a rule it reaches
  // is recursive. `active` marks the rules being counted.
  uint32_t node_frames(uint32_t index, std::vector<char>& active) {
    // `.` is not in the list of free leaves below: it takes the default path and counts one frame.
    const Node& n = g_.nodes[index];
    switch (n.kind) {
      case NodeKind::literal:
      case NodeKind::literal_char:
      case NodeKind::char_class:
      case NodeKind::class_star:
      case NodeKind::class_plus:
        return 0;
      case NodeKind::rule_ref:
        return rule_frames(n.a, active);
      default: {
        const uint32_t inner = composite_frames(n, active);
        return inner == no_index ? no_index : inner + 1;
      }
    }
  }
  // The frames below a node, without its own. Elements run one after another, so the deepest one
  // counts, not their sum. A single no_index makes the whole result no_index.
  uint32_t composite_frames(const Node& n, std::vector<char>& active) {
    switch (n.kind) {
      case NodeKind::sequence:
      case NodeKind::choice: {
        uint32_t most = 0;
        for (uint32_t i = n.a; i < n.b; ++i) {
          const Node& element = g_.nodes[g_.children[i]];
          // Optional and repeated elements of a sequence take no frame of their own.
          const bool inline_element =
              n.kind == NodeKind::sequence &&
              (element.kind == NodeKind::optional || element.kind == NodeKind::zero_or_more);
          const uint32_t frames = node_frames(inline_element ? element.a : g_.children[i], active);
          if (frames == no_index) return no_index;
          most = std::max(most, frames);
        }
        return most;
      }
      case NodeKind::optional:
      case NodeKind::zero_or_more:
      case NodeKind::one_or_more:
      case NodeKind::and_predicate:
      case NodeKind::not_predicate:
        return node_frames(n.a, active);
      default:
        return 0;  // `.`
    }
  }
  uint32_t rule_frames(uint32_t r, std::vector<char>& active) {
    // A finished rule's count holds in any context: a rule that reaches one
    // being counted is on a cycle with it and counts no_index itself.
    if (frames_known_[r]) return g_.rules[r].scan_frames;
    // Coming back to a rule that is still being counted means it is recursive, so no bound exists.
    if (active[r]) return no_index;
    active[r] = 1;
    const Node& body = g_.nodes[g_.rules[r].body];
    // A body that is a choice is matched without a frame of its own.
    const uint32_t inner = body.kind == NodeKind::choice ? composite_frames(body, active)
                                                         : node_frames(g_.rules[r].body, active);
    active[r] = 0;
    frames_known_[r] = 1;
    // For `Num <- [0-9]+ ('.' [0-9]+)?` the class run takes 0, the inner sequence 1 with the
    // optional adding none, the body sequence 2 and the rule 3.
    g_.rules[r].scan_frames = inner == no_index ? no_index : inner + 1;
    return g_.rules[r].scan_frames;
  }

  // Rules named inside predicates count too, since matching calls them. Each is added once, also
  // across several calls sharing `out`, and the rules found are not followed.
  void collect_rules(uint32_t index, std::vector<uint32_t>& out) const {
    const Node& n = g_.nodes[index];
    if (n.kind == NodeKind::rule_ref && std::find(out.begin(), out.end(), n.a) == out.end())
      out.push_back(n.a);
    for_each_child(g_, index, [&](uint32_t child) { collect_rules(child, out); });
  }

  void compute_scan_frames() {
    std::vector<char> active(g_.rules.size(), 0);
    frames_known_.assign(g_.rules.size(), 0);
    for (uint32_t r = 0; r < g_.rules.size(); ++r) {
      rule_frames(r, active);
      // Rules that reach recursion keep an empty named_rules, as they have no frame bound.
      if (g_.rules[r].scan_frames != no_index)
        collect_rules(g_.rules[r].body, g_.rules[r].named_rules);
    }
  }

  // The bytes whose presence next decides alone whether a node matches: it
  // matches exactly when the next byte is one of them. False when no such set.
  bool deciding_bytes(uint32_t index, std::bitset<256>& bytes) const {
    const Node& n = g_.nodes[index];
    switch (n.kind) {
      case NodeKind::literal_char:
        bytes.reset();
        bytes.set(n.b);
        return true;
      case NodeKind::char_class:
        bytes = g_.classes[n.a];
        return true;
      case NodeKind::rule_ref:
        return deciding_bytes(g_.rules[n.a].body, bytes);  // never left recursive
      case NodeKind::choice: {
        // Alternatives that decide by one byte give the set; any other one
        // must be unable to match unless one of those would have.
        bytes.reset();
        // The first pass builds the set, the second checks the other alternatives against it. In
        // `'\n' / "\r\n" / '\r'` the two-byte literal cannot decide by itself, but it starts with
        // `\r`, which is in the set, so the choice qualifies. Without the last alternative it
        // would not.
        for (uint32_t i = n.a; i < n.b; ++i) {
          std::bitset<256> own;
          if (deciding_bytes(g_.children[i], own)) bytes |= own;
        }
        for (uint32_t i = n.a; i < n.b; ++i) {
          std::bitset<256> own;
          if (deciding_bytes(g_.children[i], own)) continue;
          const NodeStart& start = g_.node_starts[g_.children[i]];
          if (start.can_be_empty || (start.first_bytes & ~bytes).any()) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Finds repetitions of exactly `!X .` where one byte decides X. For `(!'"' .)*` the stop set is
  // the quote alone and the frame count is 3: one each for the repetition, the sequence and the
  // deeper of its two elements.
  void compute_until_runs() {
    g_.until_class.assign(g_.nodes.size(), no_index);
    g_.until_frames.assign(g_.nodes.size(), 0);
    std::vector<char> active(g_.rules.size(), 0);  // all counts are known: stays clear
    for (uint32_t i = 0; i < g_.nodes.size(); ++i) {
      const Node& star = g_.nodes[i];
      if (star.kind != NodeKind::zero_or_more) continue;
      const Node& step = g_.nodes[star.a];
      if (step.kind != NodeKind::sequence || step.b - step.a != 2) continue;
      const Node& guard = g_.nodes[g_.children[step.a]];
      if (guard.kind != NodeKind::not_predicate ||
          g_.nodes[g_.children[step.a + 1]].kind != NodeKind::any)
        continue;
      std::bitset<256> stops;
      if (!deciding_bytes(guard.a, stops)) continue;
      const uint32_t frames = node_frames(i, active);
      if (frames == no_index) continue;  // a predicate naming a recursive rule
      // Appended behind the classes already in use, so indices stored in earlier nodes stay valid.
      g_.classes.push_back(stops);
      g_.until_class[i] = static_cast<uint32_t>(g_.classes.size() - 1);
      g_.until_frames[i] = frames;
    }
  }

  // Guards of the rules that a choice tries before its last alternative.
  void compute_guards() {
    std::vector<char> tried_first(g_.rules.size(), 0);
    for (const Node& n : g_.nodes) {
      if (n.kind != NodeKind::choice) continue;
      // The last alternative is left out, because nothing is tried after it. Only alternatives
      // that are plain rule references count.
      for (uint32_t i = n.a; i + 1 < n.b; ++i) {
        const Node& alternative = g_.nodes[g_.children[i]];
        if (alternative.kind == NodeKind::rule_ref) tried_first[alternative.a] = 1;
      }
    }
    std::vector<char> active(g_.rules.size(), 0);  // all counts are known: stays clear
    for (uint32_t r = 0; r < g_.rules.size(); ++r) {
      detail::Rule& rule = g_.rules[r];
      if (!tried_first[r]) continue;
      const Node& body = g_.nodes[rule.body];
      if (body.kind != NodeKind::sequence) continue;
      uint32_t most = 0;
      uint32_t count = 0;
      // Takes the longest run of leading elements that reach no recursive rule. In `Call <- Name
      // '(' Expr ')'` with Expr recursive and `Name <- [a-z]+`, the guard is the first two
      // elements, guard_rules holds Name, and guard_frames is 1 + 2 = 3.
      for (uint32_t i = body.a; i < body.b; ++i, ++count) {
        const uint32_t frames = node_frames(g_.children[i], active);
        if (frames == no_index) break;
        most = std::max(most, frames);
        collect_rules(g_.children[i], rule.guard_rules);
      }
      // A guard of the whole body would scan it again on every success,
      // and without the memo that spares repeats (the number rules).
      if (count == body.b - body.a) {
        // The rules collected above are dropped again; guard_elements stays 0, which means no
        // guard.
        rule.guard_rules.clear();
        continue;
      }
      rule.guard_elements = count;
      rule.guard_frames = most + 2;  // the rule's frame and its sequence's
    }
  }

  Grammar& g_;
  std::vector<RuleText>& rules_;
  // Parallel to Grammar::nodes, and needed only while compiling.
  std::vector<size_t> node_offsets_;  // where each node's expression stands in the text
  std::vector<bool> rule_nullable_;
  // Kept apart from scan_frames because no_index there is both the initial value and the settled
  // answer for a rule that reaches recursion.
  std::vector<char> frames_known_;
  std::vector<std::optional<Start>> rule_starts_;
};

}  // namespace

// Both stages report errors by throwing LoadError, which unwinds any depth of recursion and frees
// the half-built grammar. Other exceptions, such as running out of memory, pass through to the
// caller.
std::unique_ptr<Grammar> load_grammar_text(std::string_view text, const Log& log) {
  try {
    GrammarReader reader(text);
    std::vector<RuleText> rules = reader.read_rules();
    // Allocated before compiling because each Definition is constructed with a reference to it;
    // returning the pointer does not move the object.
    auto grammar = std::make_unique<Grammar>();
    grammar->text = std::string(text);
    GrammarCompiler(*grammar, rules).compile();
    return grammar;
  } catch (const LoadError& error) {
    if (log) {
      // Counted as in a document's error records: columns in characters.
      auto [line, column] = line_and_column(text.data(), std::min(error.offset, text.size()));
      log(line, column, error.message, "");
    }
    return nullptr;
  }
}

}  // namespace peg
