// Runs a compiled grammar over a text: backtracking recursive descent, semantic
// values on one stack, and cpp-peglib's way of recording the furthest failure.
#include <cstring>
#include <unordered_map>

#include "limits.hpp"
#include "peg/grammar.hpp"
#include "peg/utf8.hpp"

namespace peg {

namespace {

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
  Matcher(const Grammar& grammar, const char* s, size_t n, std::any& dt)
      : g_(grammar), s_(reinterpret_cast<const unsigned char*>(s)), n_(n), dt_(dt) {
    if constexpr (!Recording) {
      values_.reserve(64);
      memo_.resize(grammar.rules.size());
    }
    has_failed_attempts_.resize(grammar.rules.size());
  }

  size_t match_rule(uint32_t r, size_t pos);

  std::vector<std::any>& values() { return values_; }

  void fill(ErrorInfo& info) const {
    info.has_error = has_error_;
    info.error_pos = error_pos_;
    info.expected = expected_;
  }
  bool has_error() const { return has_error_; }
  size_t error_pos() const { return error_pos_; }

 private:
  size_t match(uint32_t index, size_t pos);
  size_t match_composite(const Node& node, size_t pos);
  size_t match_composite_body(const Node& node, size_t pos);
  size_t match_choice(const Node& node, size_t pos, size_t* which);

  void truncate(size_t mark) {
    while (values_.size() > mark) values_.pop_back();
  }

  // In the first run, what cannot start with the next byte fails without being
  // tried; the recording run tries everything, as it reports the failures.
  bool cannot_start(uint32_t index, size_t pos) const {
    if constexpr (Recording) {
      return false;
    } else {
      const detail::NodeStart& start = g_.node_starts[index];
      return pos < n_ && !start.can_be_empty && !start.first_bytes[s_[pos]];
    }
  }

  const Definition* rule_item() const {
    uint32_t r = token_rule_ != no_index ? token_rule_ : current_rule_;
    return g_.rules[r].definition.get();
  }

  void add_expected(const ErrorInfo::Expected& item) {
    for (const auto& e : expected_)
      if (same_item(e, item)) return;
    expected_.push_back(item);
  }

  // A failure at `pos`; the furthest one wins, and at the same place the list
  // grows only while a choice is past its first alternative.
  void record(size_t pos, const ErrorInfo::Expected& item, bool restart) {
    if (has_error_ && pos < error_pos_) return;
    if (!has_error_ || pos > error_pos_) {
      frontier_.clear();
      ++frontier_epoch_;
    }
    frontier_.push_back({item, restart});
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
    std::any value;
  };
  static bool copyable_value(const std::any& value) {
    // The type_info objects of fundamental types are unique, so addresses
    // compare them without the name comparison of operator==.
    const std::type_info* type = &value.type();
    return type == &typeid(void) || type == &typeid(int32_t) || type == &typeid(double) ||
           type == &typeid(bool) || type == &typeid(int64_t);
  }

  // A record that changed, or may change, what is expected at the furthest
  // failure: exactly what a repeat of the same attempt would record again.
  struct FrontierRecord {
    ErrorInfo::Expected item;
    bool restart;
  };

  // A costly failed attempt of a rule at a position. PEG matching depends on
  // the position only, so trying the rule there again fails again; without
  // this, inputs that fail deep inside alternatives that overlap (an object
  // value `a b {...}` is retried as the reference `a` and the child `b {...}`)
  // take time exponential in their nesting. In the recording run a repeat
  // would also repeat its records: they are kept and replayed, which leaves
  // the failure state exactly as the repeat would.
  struct FailedAttempt {
    size_t depth = 0;  // tried at this depth; deeper, a repeat might reach the bound
    bool keep_before = false;
    bool keep_after = false;
    uint32_t token_rule = no_index;
    size_t error_pos = 0;
    std::vector<FrontierRecord> records;
  };
  static constexpr size_t costly_attempt = 16;  // rule calls

  static uint64_t attempt_key(uint32_t r, size_t pos, size_t rules) {
    return static_cast<uint64_t>(pos) * rules + r;
  }

  // Replays a stored failure when it stands for a repeat; false if it cannot.
  bool repeat_failure(uint32_t r, size_t pos) {
    if (!has_failed_attempts_[r]) return false;
    const auto found = failed_attempts_.find(attempt_key(r, pos, g_.rules.size()));
    if (found == failed_attempts_.end()) return false;
    const FailedAttempt& attempt = found->second;
    if (depth_ > attempt.depth) return false;
    if constexpr (Recording) {
      if (token_rule_ != attempt.token_rule) return false;
      if (g_.rules[r].reads_inherited_keep && keep_ != attempt.keep_before) return false;
      for (const FrontierRecord& rec : attempt.records) record(attempt.error_pos, rec.item, rec.restart);
      keep_ = attempt.keep_after;
    }
    return true;
  }

  static bool same_item(const ErrorInfo::Expected& a, const ErrorInfo::Expected& b) {
    return a.literal ? (b.literal && *a.literal == *b.literal) : a.rule == b.rule;
  }

  // The frontier records from `first` on, reduced to what they do: records
  // before the last restart are undone by it, and a repeated item is not
  // added twice. Stored attempts stay small, however often they nest.
  std::vector<FrontierRecord> condensed(size_t first) const {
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

  struct AttemptStart {
    size_t calls;
    size_t depth;
    bool keep;
    uint32_t token_rule;
    size_t frontier_epoch;
    size_t frontier_size;
  };
  AttemptStart attempt_start() const {
    if constexpr (Recording) {
      return {calls_, depth_, keep_, token_rule_, frontier_epoch_, frontier_.size()};
    } else {
      return {calls_, depth_, false, no_index, 0, 0};
    }
  }

  void remember_failure(uint32_t r, size_t pos, const AttemptStart& start) {
    if (calls_ - start.calls >= costly_attempt) store_failure(r, pos, start);
  }

  __attribute__((noinline)) void store_failure(uint32_t r, size_t pos, const AttemptStart& start) {
    FailedAttempt attempt;
    attempt.depth = start.depth;
    if constexpr (Recording) {
      attempt.keep_before = start.keep;
      attempt.keep_after = keep_;
      attempt.token_rule = start.token_rule;
      attempt.error_pos = error_pos_;
      const size_t first = frontier_epoch_ == start.frontier_epoch ? start.frontier_size : 0;
      attempt.records = condensed(first);
    }
    failed_attempts_.insert_or_assign(attempt_key(r, pos, g_.rules.size()), std::move(attempt));
    has_failed_attempts_[r] = true;
  }

  const Grammar& g_;
  const unsigned char* s_;
  size_t n_;
  std::any& dt_;
  std::vector<std::any> values_;
  std::vector<Memo> memo_;

  bool has_error_ = false;
  size_t error_pos_ = 0;
  std::vector<ErrorInfo::Expected> expected_;
  bool keep_ = false;

  uint32_t token_rule_ = no_index;  // the outermost token rule being matched
  uint32_t current_rule_ = no_index;
  size_t depth_ = 0;

  size_t calls_ = 0;  // rule calls so far: the cost of an attempt
  std::unordered_map<uint64_t, FailedAttempt> failed_attempts_;
  std::vector<char> has_failed_attempts_;  // by rule, to skip the lookup
  std::vector<FrontierRecord> frontier_;   // the records at the furthest failure
  size_t frontier_epoch_ = 0;              // how often the furthest failure moved
};

template <bool Recording>
size_t Matcher<Recording>::match_rule(uint32_t r, size_t pos) {
  const detail::Rule& rule = g_.rules[r];
  if constexpr (!Recording) {
    Memo& memo = memo_[r];
    if (memo.pos == pos) {
      if (memo.end != failed && !rule.ignored) values_.push_back(memo.value);
      return memo.end;
    }
  }
  if (repeat_failure(r, pos)) return failed;
  const AttemptStart start = attempt_start();
  ++calls_;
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
  const size_t end = body.kind == NodeKind::choice ? match_choice(body, pos, &which)
                                                   : match(rule.body, pos);
  if constexpr (Recording) token_rule_ = saved_token;
  current_rule_ = saved_current;
  --depth_;
  if (end == failed) remember_failure(r, pos, start);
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
                        std::string_view(reinterpret_cast<const char*>(s_) + pos, end - pos),
                        which, choices);
      std::any value = action(vs, dt_);
      truncate(mark);
      values_.push_back(std::move(value));
    } else if (values_.size() == mark) {
      values_.emplace_back();
    } else {
      truncate(mark + 1);  // the first value is the rule's, in place
    }
    if (copyable_value(values_.back())) {
      memo.value = values_.back();
    } else {
      memo.pos = failed;  // the value cannot be shared: match again next time
    }
    return end;
  }
}

template <bool Recording>
size_t Matcher<Recording>::match_choice(const Node& node, size_t pos, size_t* which) {
  for (uint32_t i = node.a; i < node.b; ++i) {
    const detail::NodeStart& start = g_.node_starts[g_.children[i]];
    const uint32_t index = i - node.a;
    if (pos < n_ && !start.can_be_empty && !start.first_bytes[s_[pos]]) {
      // Cannot start here: skipped without trying, reporting what it wanted.
      if constexpr (Recording) {
        if (start.skip_item.literal || start.skip_item.rule) record(pos, start.skip_item, index == 0);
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
      if (text.empty() ||
          (n_ - pos >= text.size() && std::memcmp(s_ + pos, text.data(), text.size()) == 0))
        return pos + text.size();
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

void report_nesting(const Grammar& grammar, const NestingTooDeep& deep, ErrorInfo& info) {
  info.has_message = true;
  info.message_pos = deep.pos;
  info.message = "nesting too deep";
  info.message_rule = grammar.rules[deep.rule].name;
}

}  // namespace

Result Definition::parse_core(const char* s, size_t n, std::any& dt, std::any& value, const char*,
                              const Log& log) const {
  Result result;
  try {
    Matcher<false> matcher(*grammar_, s, n, dt);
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
  Matcher<true> recorder(*grammar_, s, n, dt);
  try {
    const size_t end = recorder.match_rule(id_, 0);
    recorder.fill(result.error_info);
    if (end != failed && end < n && (!recorder.has_error() || recorder.error_pos() < end)) {
      // The end-of-input check: the rule matched only a prefix.
      result.error_info.has_message = true;
      result.error_info.message_pos = end;
      result.error_info.message = "expected end of input";
    }
  } catch (const NestingTooDeep& deep) {
    report_nesting(*grammar_, deep, result.error_info);
  }
  return result;
}

}  // namespace peg
