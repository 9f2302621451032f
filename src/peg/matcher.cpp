// Runs a compiled grammar over a text: backtracking recursive descent without
// memoisation, semantic values on one stack, and cpp-peglib's way of recording
// the furthest failure.
#include <cstring>

#include "peg/grammar.hpp"
#include "peg/utf8.hpp"

namespace peg {

namespace {

using detail::no_index;
using detail::Node;
using detail::NodeKind;

constexpr size_t failed = SIZE_MAX;

// Rule calls nested deeper than this end the parse: the matcher recurses per
// call, and the bound keeps its stack use far below a thread's stack.
constexpr size_t max_rule_depth = 2048;

struct NestingTooDeep {
  size_t pos;
  uint32_t rule;
};

class Matcher {
 public:
  Matcher(const Grammar& grammar, const char* s, size_t n, std::any& dt, bool recording)
      : g_(grammar), s_(reinterpret_cast<const unsigned char*>(s)), n_(n), dt_(dt),
        recording_(recording) {
    values_.reserve(64);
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
  size_t match_choice(const Node& node, size_t pos, size_t* which);

  void truncate(size_t mark) {
    while (values_.size() > mark) values_.pop_back();
  }

  const Definition* rule_item() const {
    uint32_t r = token_rule_ != no_index ? token_rule_ : current_rule_;
    return g_.rules[r].definition.get();
  }

  void add_expected(const ErrorInfo::Expected& item) {
    for (const auto& e : expected_) {
      if (item.literal ? (e.literal && *e.literal == *item.literal) : e.rule == item.rule) return;
    }
    expected_.push_back(item);
  }

  // A failure at `pos`; the furthest one wins, and at the same place the list
  // grows only while a choice is past its first alternative.
  void record(size_t pos, const ErrorInfo::Expected& item, bool restart) {
    if (has_error_ && pos < error_pos_) return;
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
    if (recording_) record(pos, item, !keep_);
  }
  void record_rule_failure(size_t pos) {
    if (recording_) record(pos, {nullptr, rule_item()}, !keep_);
  }

  const Grammar& g_;
  const unsigned char* s_;
  size_t n_;
  std::any& dt_;
  bool recording_;
  std::vector<std::any> values_;

  bool has_error_ = false;
  size_t error_pos_ = 0;
  std::vector<ErrorInfo::Expected> expected_;
  bool keep_ = false;

  uint32_t token_rule_ = no_index;  // the outermost token rule being matched
  uint32_t current_rule_ = no_index;
  size_t depth_ = 0;
};

size_t Matcher::match_rule(uint32_t r, size_t pos) {
  const detail::Rule& rule = g_.rules[r];
  if (++depth_ > max_rule_depth) throw NestingTooDeep{pos, r};
  const uint32_t saved_token = token_rule_;
  const uint32_t saved_current = current_rule_;
  if (token_rule_ == no_index && rule.is_token) token_rule_ = r;
  current_rule_ = r;

  const size_t mark = values_.size();
  const Node& body = g_.nodes[rule.body];
  size_t which = 0;
  const size_t end = body.kind == NodeKind::choice ? match_choice(body, pos, &which)
                                                   : match(rule.body, pos);
  token_rule_ = saved_token;
  current_rule_ = saved_current;
  --depth_;
  if (end == failed) return failed;  // the body left no values behind

  std::any value;
  if (const Action& action = rule.definition->action) {
    size_t choices = body.kind == NodeKind::choice ? body.b - body.a : 0;
    SemanticValues vs(values_.data() + mark, values_.size() - mark,
                      std::string_view(reinterpret_cast<const char*>(s_) + pos, end - pos),
                      which, choices);
    value = action(vs, dt_);
  } else if (values_.size() > mark) {
    value = std::move(values_[mark]);
  }
  truncate(mark);
  if (!rule.ignored) values_.push_back(std::move(value));
  return end;
}

size_t Matcher::match_choice(const Node& node, size_t pos, size_t* which) {
  for (uint32_t i = node.a; i < node.b; ++i) {
    const detail::AlternativeStart& start = g_.alternatives[i];
    const uint32_t index = i - node.a;
    if (pos < n_ && !start.can_be_empty && !start.first_bytes[s_[pos]]) {
      // Cannot start here: skipped without trying, reporting what it wanted.
      if (recording_ && (start.skip_item.literal || start.skip_item.rule))
        record(pos, start.skip_item, index == 0);
      continue;
    }
    keep_ = index > 0;
    const size_t end = match(g_.children[i], pos);
    if (end != failed) {
      keep_ = false;
      if (which) *which = index;
      return end;
    }
  }
  keep_ = false;
  return failed;
}

size_t Matcher::match(uint32_t index, size_t pos) {
  const Node& node = g_.nodes[index];
  switch (node.kind) {
    case NodeKind::literal: {
      const std::string& text = *g_.literals[node.a];
      if (n_ - pos >= text.size() && std::memcmp(s_ + pos, text.data(), text.size()) == 0)
        return pos + text.size();
      record_failure(pos, {&text, nullptr});
      return failed;
    }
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
    case NodeKind::any: {
      const size_t length = pos < n_ ? detail::utf8_length(s_[pos]) : 0;
      if (length != 0 && n_ - pos >= length) return pos + length;
      record_rule_failure(pos);
      return failed;
    }
    case NodeKind::sequence: {
      const size_t mark = values_.size();
      for (uint32_t i = node.a; i < node.b; ++i) {
        pos = match(g_.children[i], pos);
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
    case NodeKind::rule_ref:
      return match_rule(node.a, pos);
  }
  return failed;
}

}  // namespace

Result Definition::parse_core(const char* s, size_t n, std::any& dt, std::any& value, const char*,
                              const Log& log) const {
  Matcher matcher(*grammar_, s, n, dt, static_cast<bool>(log));
  Result result;
  try {
    const size_t end = matcher.match_rule(id_, 0);
    if (end == failed) {
      result.len = 0;
    } else if (end < n) {
      // The end-of-input check: the rule matched only a prefix.
      result.len = end;
      if (!matcher.has_error() || matcher.error_pos() < end) {
        result.error_info.has_message = true;
        result.error_info.message_pos = end;
        result.error_info.message = "expected end of input";
      }
    } else {
      result.ret = true;
      result.len = n;
      if (!matcher.values().empty()) value = std::move(matcher.values().back());
    }
  } catch (const NestingTooDeep& deep) {
    result.len = 0;
    result.error_info.has_message = true;
    result.error_info.message_pos = deep.pos;
    result.error_info.message = "nesting too deep";
    result.error_info.message_rule = grammar_->rules[deep.rule].name;
  }
  matcher.fill(result.error_info);
  return result;
}

}  // namespace peg
