// Runs a compiled grammar over a text: backtracking recursive descent, semantic
// values on one stack, and cpp-peglib's way of recording the furthest failure.
#include <cstring>
#include <functional>

#include "limits.hpp"
#include "peg/failure_memo.hpp"
#include "peg/grammar.hpp"
#include "peg/messages.hpp"
#include "peg/utf8.hpp"

namespace peg {

namespace {

using detail::FailureMemo;
using detail::no_index;
using detail::Node;
using detail::NodeKind;

constexpr size_t failed = SIZE_MAX;

// Matching recurses once per rule call and once per composite expression
// (sequence, choice, repetition, predicate) that does not match inline;
// past this many nested frames the parse ends (the reason: src/limits.hpp).
constexpr size_t max_depth = quorvin::limits::engine_frames;

struct NestingTooDeep {
  size_t pos;
  uint32_t rule;
};

// Two modes: the first run builds values and records nothing; when it fails
// and a logger wants the reason, a second run records failures and builds no
// values. Matching is the same in both, so the record is the one a single
// recording run would give, and a successful parse pays nothing for it.
template <bool Recording>
class Matcher {
 public:
  Matcher(const Grammar& grammar, const char* s, size_t n, std::any& dt, const Interrupt& interrupt)
      : g_(grammar),
        s_(reinterpret_cast<const unsigned char*>(s)),
        n_(n),
        dt_(dt),
        interrupt_(interrupt),
        next_interrupt_(interrupt ? interrupt_interval : failed),
        failures_(grammar.rules.size()) {
    if constexpr (!Recording) {
      values_.reserve(64);
      memo_.resize(grammar.rules.size());
      find_scanned_rules();
    }
  }

  size_t match_rule(uint32_t r, size_t pos);

  std::vector<Any>& values() { return values_; }

  void fill(ErrorInfo& info) const {
    info.has_error = has_error_;
    info.error_pos = error_pos_;
    info.expected = expected_;
  }
  bool has_error() const { return has_error_; }
  size_t error_pos() const { return error_pos_; }

 private:
  size_t match(uint32_t index, size_t pos);
  size_t match_started(uint32_t index, size_t pos);
  size_t match_composite(const Node& node, size_t pos);
  size_t match_composite_body(const Node& node, size_t pos);
  size_t match_choice(const Node& node, size_t pos, size_t* which);

  // PERF NOTES: about half of a typical document is layout and most of the
  // rest identifiers, numbers and strings: rules that name no recursive rule
  // (S, Whitespace, Comment, Unsigned, ...). When none of the rules such a
  // rule reaches has an action, its match yields one empty value whatever
  // happens inside, so the first run scans it: the same matching over the
  // node table, but without rule calls, values, memo entries or frames. The
  // outcome is the same (matching depends on the position only; the memo and
  // the failed-attempt store only save repeats), except near the nesting
  // bound, where the frames a scan would skip decide: there the rule is
  // matched as usual. The recording run never scans, as it records failures.
  void find_scanned_rules() {
    const size_t count = g_.rules.size();
    scanned_.assign(count, 0);
    std::vector<char> known(count, 0);
    // Rules with a scan count name only such rules: a walk down them ends.
    std::function<bool(uint32_t)> decide = [&](uint32_t r) -> bool {
      if (known[r]) return scanned_[r];
      known[r] = 1;
      const detail::Rule& rule = g_.rules[r];
      bool scan = rule.scan_frames != no_index && !rule.definition->action;
      for (uint32_t named : rule.named_rules) scan = decide(named) && scan;
      scanned_[r] = scan;
      return scan;
    };
    for (uint32_t r = 0; r < count; ++r)
      if (g_.rules[r].scan_frames != no_index) decide(r);
    // A guard saves work only where the elements it scans run actions.
    guarded_.assign(count, 0);
    for (uint32_t r = 0; r < count; ++r)
      for (uint32_t named : g_.rules[r].guard_rules)
        if (g_.rules[r].guard_elements != 0 && !scanned_[named]) guarded_[r] = 1;
  }

  // PERF NOTES: a choice that tries a rule before others (an object before
  // an attribute, an object value before a reference) often sees it fail
  // after its first elements have run their actions (the object head built
  // for every attribute name). When its body starts with elements that reach
  // no recursive rule, the first run scans those first, and a failed scan
  // fails the rule at once: the match would have failed the same way, only
  // with work that no one sees.
  bool guard_fails(const detail::Rule& rule, size_t pos) const {
    const Node& body = g_.nodes[rule.body];
    for (uint32_t i = body.a; i < body.a + rule.guard_elements; ++i) {
      pos = scan(g_.children[i], pos);
      if (pos == failed) return true;
    }
    return false;
  }

  // A run of `(!X .)*` whose X is decided by the next byte (see
  // Grammar::until_class): up to a stop byte, the end, or a byte that does
  // not start a whole UTF-8 sequence.
  size_t until_run(uint32_t stops, size_t pos) const {
    const auto& bytes = g_.classes[stops];
    while (pos < n_ && !bytes[s_[pos]]) {
      const size_t length = detail::utf8_length(s_[pos]);
      if (length == 0 || n_ - pos < length) break;
      pos += length;
    }
    return pos;
  }

  // The scan of a node: match without values, records or frames.
  size_t scan(uint32_t index, size_t pos) const;

  // Whether `text` stands at `pos`; no memcmp for the empty literal, whose
  // data may be null.
  bool literal_at(const std::string& text, size_t pos) const {
    return text.empty() ||
           (n_ - pos >= text.size() && std::memcmp(s_ + pos, text.data(), text.size()) == 0);
  }
  size_t scan_body(const detail::Rule& rule, size_t pos) const;
  size_t scan_choice(uint32_t index, size_t pos) const;
  size_t scan_started(uint32_t index, size_t pos) const;

  void truncate(size_t mark) {
    while (values_.size() > mark) values_.pop_back();
  }

  // In the first run, what cannot start with the next byte fails without being
  // tried; the recording run tries everything, as it reports the failures.
  bool cannot_start(uint32_t index, size_t pos) const {
    if constexpr (Recording) {
      return false;
    } else {
      if (pos >= n_) return false;
      const unsigned byte = s_[pos];
      return ((g_.start_words[4 * size_t{index} + byte / 64] >> (byte % 64)) & 1) == 0;
    }
  }

  const Definition* rule_item() const {
    uint32_t r = token_rule_ != no_index ? token_rule_ : current_rule_;
    return g_.rules[r].definition.get();
  }

  void add_expected(const ErrorInfo::Expected& item) {
    for (const auto& e : expected_)
      if (detail::same_item(e, item)) return;
    expected_.push_back(item);
  }

  // A failure at `pos`; the furthest one wins, and at the same place the list
  // grows only while a choice is past its first alternative.
  void record(size_t pos, const ErrorInfo::Expected& item, bool restart) {
    if (has_error_ && pos < error_pos_) return;
    if (!has_error_ || pos > error_pos_) failures_.frontier_moved();
    failures_.frontier_add(item, restart);
    if (!has_error_ || pos > error_pos_ || restart) {
      has_error_ = true;
      error_pos_ = pos;
      expected_.clear();
      expected_.push_back(item);
      return;
    }
    add_expected(item);
  }
  void record_failure(size_t pos, const ErrorInfo::Expected& item) {
    if constexpr (Recording) record(pos, item, !keep_);
  }
  void record_rule_failure(size_t pos) {
    if constexpr (Recording) record(pos, {nullptr, rule_item()}, !keep_);
  }

  // The last result of each rule, by start position. Matching depends only on
  // the position, so a rule tried again where it was just tried (numbers are
  // tried as float forms before integers) takes the stored result. Values are
  // stored only when copying them gives an equal, independent value.
  struct Memo {
    size_t pos = failed;
    size_t end = failed;
    Any value;
  };

  // Replays a stored failure when it stands for a repeat; false if it cannot
  // (see failure_memo.hpp).
  bool repeat_failure(uint32_t r, size_t pos) {
    const FailureMemo::Attempt* attempt = failures_.find(r, pos, depth_);
    if (attempt == nullptr) return false;
    if constexpr (Recording) {
      if (!FailureMemo::replays(*attempt, g_.rules[r], token_rule_, keep_)) return false;
      for (const auto& rec : attempt->records) record(attempt->error_pos, rec.item, rec.restart);
      keep_ = attempt->keep_after;
    }
    return true;
  }

  const Grammar& g_;
  const unsigned char* s_;
  size_t n_;
  std::any& dt_;
  const Interrupt& interrupt_;
  size_t next_interrupt_;  // the rule call at which interrupt_ is called next
  std::vector<Any> values_;
  std::vector<Memo> memo_;
  std::vector<char> scanned_;  // by rule: matched by scan in the first run
  std::vector<char> guarded_;  // by rule: its guard is scanned first in the first run

  bool has_error_ = false;
  size_t error_pos_ = 0;
  std::vector<ErrorInfo::Expected> expected_;
  bool keep_ = false;

  uint32_t token_rule_ = no_index;  // the outermost token rule being matched
  uint32_t current_rule_ = no_index;
  size_t depth_ = 0;

  size_t calls_ = 0;  // rule calls so far: the cost of an attempt
  FailureMemo failures_;
};

template <bool Recording>
size_t Matcher<Recording>::match_rule(uint32_t r, size_t pos) {
  const detail::Rule& rule = g_.rules[r];
  if constexpr (!Recording) {
    Memo& memo = memo_[r];
    if (memo.pos == pos) {
      if (memo.end != failed && !rule.ignored) memo.value.copy_to(values_.emplace_back());
      return memo.end;
    }
  }
  if constexpr (!Recording) {
    if (scanned_[r] && depth_ + rule.scan_frames <= max_depth) {
      const size_t end = scan_body(rule, pos);
      Memo& memo = memo_[r];
      memo.pos = pos;
      memo.end = end;  // the value stays empty
      if (end != failed && !rule.ignored) values_.emplace_back();
      return end;
    }
    if (guarded_[r] && depth_ + rule.guard_frames <= max_depth && guard_fails(rule, pos)) {
      Memo& memo = memo_[r];
      memo.pos = pos;
      memo.end = failed;
      return failed;
    }
  }
  if (repeat_failure(r, pos)) return failed;
  const FailureMemo::Start start = failures_.start<Recording>(calls_, depth_, keep_, token_rule_);
  if (++calls_ == next_interrupt_) {
    next_interrupt_ += interrupt_interval;
    interrupt_();  // may throw: the stack of values unwinds with the matcher
  }
  if (++depth_ > max_depth) throw NestingTooDeep{pos, r};
  const uint32_t saved_token = token_rule_;
  const uint32_t saved_current = current_rule_;
  if constexpr (Recording) {
    if (token_rule_ == no_index && rule.is_token) token_rule_ = r;
  }
  current_rule_ = r;

  const size_t mark = values_.size();
  const Node& body = g_.nodes[rule.body];
  size_t which = 0;
  const size_t end =
      body.kind == NodeKind::choice ? match_choice(body, pos, &which) : match(rule.body, pos);
  if constexpr (Recording) token_rule_ = saved_token;
  current_rule_ = saved_current;
  --depth_;
  if (end == failed) failures_.failed<Recording>(r, pos, start, calls_, keep_, error_pos_);
  if constexpr (Recording) {
    return end;  // the recording run builds no values
  } else {
    Memo& memo = memo_[r];
    memo.pos = pos;
    memo.end = end;
    if (end == failed) return failed;  // the body left no values behind
    if (rule.ignored) {
      truncate(mark);
      memo.value.reset();
      return end;
    }
    if (const Action& action = rule.definition->action) {
      const size_t choices = body.kind == NodeKind::choice ? body.b - body.a : 0;
      SemanticValues vs(values_.data() + mark, values_.size() - mark,
                        std::string_view(reinterpret_cast<const char*>(s_) + pos, end - pos), which,
                        choices);
      Any value = action(vs, dt_);
      truncate(mark);
      values_.push_back(std::move(value));
    } else if (values_.size() == mark) {
      values_.emplace_back();
    } else {
      truncate(mark + 1);  // the first value is the rule's, in place
    }
    if (values_.back().copyable()) {
      values_.back().copy_to(memo.value);
    } else {
      memo.pos = failed;  // the value cannot be shared: match again next time
    }
    return end;
  }
}

template <bool Recording>
size_t Matcher<Recording>::match_choice(const Node& node, size_t pos, size_t* which) {
  if constexpr (!Recording) {
    const uint32_t table = g_.choice_table[&node - g_.nodes.data()];
    if (table != no_index && pos < n_) {
      const uint8_t* rows = g_.choice_tables.data() + 256 * static_cast<size_t>(table) + s_[pos];
      const uint32_t count = node.b - node.a;
      for (uint32_t k = rows[0]; k < count; k = rows[256 * (k + 1)]) {
        const size_t end = match_started(g_.children[node.a + k], pos);
        if (end != failed) {
          if (which) *which = k;
          return end;
        }
      }
      return failed;
    }
  }
  for (uint32_t i = node.a; i < node.b; ++i) {
    const detail::NodeStart& start = g_.node_starts[g_.children[i]];
    const uint32_t index = i - node.a;
    if (pos < n_ && !start.can_be_empty && !start.first_bytes[s_[pos]]) {
      // Cannot start here: skipped without trying, reporting what it wanted.
      if constexpr (Recording) {
        if (start.skip_item.literal || start.skip_item.rule)
          record(pos, start.skip_item, index == 0);
      }
      continue;
    }
    if constexpr (Recording) keep_ = index > 0;
    const size_t end = match(g_.children[i], pos);
    if (end != failed) {
      if constexpr (Recording) keep_ = false;
      if (which) *which = index;
      return end;
    }
  }
  if constexpr (Recording) keep_ = false;
  return failed;
}

// Leaves and rule calls are matched inline in their parent, so only
// composite expressions cost a call frame of their own.
template <bool Recording>
inline __attribute__((always_inline)) size_t Matcher<Recording>::match(uint32_t index, size_t pos) {
  const Node& node = g_.nodes[index];
  switch (node.kind) {
    case NodeKind::literal: {
      const std::string& text = *g_.literals[node.a];
      if (literal_at(text, pos)) return pos + text.size();
      record_failure(pos, {&text, nullptr});
      return failed;
    }
    case NodeKind::literal_char:
      if (pos < n_ && s_[pos] == node.b) return pos + 1;
      record_failure(pos, {g_.literals[node.a].get(), nullptr});
      return failed;
    case NodeKind::char_class:
      if (pos < n_ && g_.classes[node.a][s_[pos]]) return pos + 1;
      record_rule_failure(pos);
      return failed;
    case NodeKind::class_star: {
      const auto& bytes = g_.classes[node.a];
      while (pos < n_ && bytes[s_[pos]]) ++pos;
      return pos;
    }
    case NodeKind::class_plus: {
      const auto& bytes = g_.classes[node.a];
      const size_t start = pos;
      while (pos < n_ && bytes[s_[pos]]) ++pos;
      if (pos > start) return pos;
      record_rule_failure(start);
      return failed;
    }
    case NodeKind::rule_ref:
      if (cannot_start(index, pos)) return failed;
      return match_rule(node.a, pos);
    default:
      if (cannot_start(index, pos)) return failed;
      return match_composite(node, pos);
  }
}

// As match, for a node already known to be able to start here.
template <bool Recording>
inline size_t Matcher<Recording>::match_started(uint32_t index, size_t pos) {
  const Node& node = g_.nodes[index];
  if (node.kind == NodeKind::rule_ref) return match_rule(node.a, pos);
  if (node.kind <= NodeKind::class_plus) return match(index, pos);  // a leaf
  return match_composite(node, pos);
}

template <bool Recording>
size_t Matcher<Recording>::match_composite(const Node& node, size_t pos) {
  if (++depth_ > max_depth) throw NestingTooDeep{pos, current_rule_};
  const size_t end = match_composite_body(node, pos);
  --depth_;
  return end;
}

template <bool Recording>
size_t Matcher<Recording>::match_composite_body(const Node& node, size_t pos) {
  switch (node.kind) {
    case NodeKind::any: {
      const size_t length = pos < n_ ? detail::utf8_length(s_[pos]) : 0;
      if (length != 0 && n_ - pos >= length) return pos + length;
      record_rule_failure(pos);
      return failed;
    }
    case NodeKind::sequence: {
      const size_t mark = values_.size();
      for (uint32_t i = node.a; i < node.b; ++i) {
        const uint32_t child = g_.children[i];
        const Node& element = g_.nodes[child];
        // `e?` and `e*` in a sequence, without a call of their own.
        if (element.kind == NodeKind::optional) {
          const size_t end = match(element.a, pos);
          if (end != failed) pos = end;
          continue;
        }
        if (element.kind == NodeKind::zero_or_more) {
          if constexpr (!Recording) {
            // Inline, the run takes one frame less than matched on its own.
            const uint32_t stops = g_.until_class[child];
            if (stops != no_index && depth_ + g_.until_frames[child] <= max_depth + 1) {
              pos = until_run(stops, pos);
              continue;
            }
          }
          for (size_t end; (end = match(element.a, pos)) != failed;) pos = end;
          continue;
        }
        pos = match(child, pos);
        if (pos == failed) {
          truncate(mark);
          return failed;
        }
      }
      return pos;
    }
    case NodeKind::choice:
      return match_choice(node, pos, nullptr);
    case NodeKind::optional: {
      const size_t end = match(node.a, pos);
      return end == failed ? pos : end;
    }
    case NodeKind::zero_or_more:
    case NodeKind::one_or_more: {
      if constexpr (!Recording) {
        // This node's own frame is already counted.
        const uint32_t stops = g_.until_class[&node - g_.nodes.data()];
        if (stops != no_index && depth_ - 1 + g_.until_frames[&node - g_.nodes.data()] <= max_depth)
          return until_run(stops, pos);
      }
      size_t end = match(node.a, pos);
      if (end == failed) return node.kind == NodeKind::one_or_more ? failed : pos;
      do {
        pos = end;
        end = match(node.a, pos);
      } while (end != failed);
      return pos;
    }
    case NodeKind::and_predicate:
    case NodeKind::not_predicate: {
      const size_t mark = values_.size();
      const size_t end = match(node.a, pos);
      truncate(mark);
      if (node.kind == NodeKind::and_predicate) return end == failed ? failed : pos;
      if (end == failed) return pos;
      record_rule_failure(pos);
      return failed;
    }
    default:
      return match(static_cast<uint32_t>(&node - g_.nodes.data()), pos);
  }
}

template <bool Recording>
size_t Matcher<Recording>::scan_body(const detail::Rule& rule, size_t pos) const {
  const Node& body = g_.nodes[rule.body];
  if (body.kind != NodeKind::choice) return scan(rule.body, pos);
  return scan_choice(rule.body, pos);
}

template <bool Recording>
size_t Matcher<Recording>::scan_choice(uint32_t index, size_t pos) const {
  const Node& node = g_.nodes[index];
  const uint32_t table = g_.choice_table[index];
  if (table != no_index && pos < n_) {
    const uint8_t* rows = g_.choice_tables.data() + 256 * static_cast<size_t>(table) + s_[pos];
    const uint32_t count = node.b - node.a;
    for (uint32_t k = rows[0]; k < count; k = rows[256 * (k + 1)]) {
      const size_t end = scan_started(g_.children[node.a + k], pos);
      if (end != failed) return end;
    }
    return failed;
  }
  for (uint32_t i = node.a; i < node.b; ++i) {
    const size_t end = scan(g_.children[i], pos);
    if (end != failed) return end;
  }
  return failed;
}

// Leaves test their byte themselves; the rest first look up whether they can
// start with it, as match does.
template <bool Recording>
size_t Matcher<Recording>::scan(uint32_t index, size_t pos) const {
  const Node& node = g_.nodes[index];
  switch (node.kind) {
    case NodeKind::literal: {
      const std::string& text = *g_.literals[node.a];
      if (literal_at(text, pos)) return pos + text.size();
      return failed;
    }
    case NodeKind::literal_char:
      return pos < n_ && s_[pos] == node.b ? pos + 1 : failed;
    case NodeKind::char_class:
      return pos < n_ && g_.classes[node.a][s_[pos]] ? pos + 1 : failed;
    case NodeKind::class_star:
    case NodeKind::class_plus: {
      const auto& bytes = g_.classes[node.a];
      const size_t start = pos;
      while (pos < n_ && bytes[s_[pos]]) ++pos;
      return node.kind == NodeKind::class_plus && pos == start ? failed : pos;
    }
    case NodeKind::any: {
      const size_t length = pos < n_ ? detail::utf8_length(s_[pos]) : 0;
      return length != 0 && n_ - pos >= length ? pos + length : failed;
    }
    default:
      if (cannot_start(index, pos)) return failed;
      return scan_started(index, pos);
  }
}

// As scan, for a node already known to be able to start here.
template <bool Recording>
size_t Matcher<Recording>::scan_started(uint32_t index, size_t pos) const {
  const Node& node = g_.nodes[index];
  switch (node.kind) {
    case NodeKind::rule_ref:
      return scan_body(g_.rules[node.a], pos);
    case NodeKind::sequence:
      for (uint32_t i = node.a; i < node.b; ++i) {
        pos = scan(g_.children[i], pos);
        if (pos == failed) return failed;
      }
      return pos;
    case NodeKind::choice:
      return scan_choice(index, pos);
    case NodeKind::optional: {
      const size_t end = scan(node.a, pos);
      return end == failed ? pos : end;
    }
    case NodeKind::zero_or_more:
    case NodeKind::one_or_more: {
      if (g_.until_class[index] != no_index) return until_run(g_.until_class[index], pos);
      const size_t start = pos;
      for (size_t end; (end = scan(node.a, pos)) != failed;) pos = end;
      return node.kind == NodeKind::one_or_more && pos == start ? failed : pos;
    }
    case NodeKind::and_predicate:
    case NodeKind::not_predicate: {
      const bool matched = scan(node.a, pos) != failed;
      return matched == (node.kind == NodeKind::and_predicate) ? pos : failed;
    }
    default:
      return scan(index, pos);  // a leaf
  }
}

void report_nesting(const Grammar& grammar, const NestingTooDeep& deep, ErrorInfo& info) {
  info.has_message = true;
  info.message_pos = deep.pos;
  info.message = detail::messages::nesting_too_deep;
  info.message_rule = grammar.rules[deep.rule].name;
}

}  // namespace

Result Definition::parse_core(const char* s, size_t n, std::any& dt, Any& value, const char*,
                              const Log& log, const Interrupt& interrupt) const {
  Result result;
  if (grammar_->compiled != nullptr &&
      detail::parse_compiled(*grammar_, id_, s, n, dt, value, interrupt, result.shallow)) {
    result.ret = true;
    result.len = n;
    return result;
  }
  result.shallow = false;  // the interpreter does not say
  try {
    Matcher<false> matcher(*grammar_, s, n, dt, interrupt);
    const size_t end = matcher.match_rule(id_, 0);
    if (end == n) {
      result.ret = true;
      result.len = n;
      if (!matcher.values().empty()) value = std::move(matcher.values().back());
      return result;
    }
    result.len = end == failed ? 0 : end;
  } catch (const NestingTooDeep& deep) {
    report_nesting(*grammar_, deep, result.error_info);
    return result;
  }
  if (!log) return result;

  // Matched again, recording every failure, to say why.
  Matcher<true> recorder(*grammar_, s, n, dt, interrupt);
  try {
    const size_t end = recorder.match_rule(id_, 0);
    recorder.fill(result.error_info);
    if (end != failed && end < n && (!recorder.has_error() || recorder.error_pos() < end)) {
      // The end-of-input check: the rule matched only a prefix.
      result.error_info.has_message = true;
      result.error_info.message_pos = end;
      result.error_info.message = detail::messages::expected_end_of_input;
    }
  } catch (const NestingTooDeep& deep) {
    report_nesting(*grammar_, deep, result.error_info);
  }
  return result;
}

}  // namespace peg
