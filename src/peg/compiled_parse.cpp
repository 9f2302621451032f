// The first run of a parse by a grammar's generated matcher: match, then run
// the actions along the trace of the derivation that succeeded.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

#include "page_mapping.hpp"
#include "peg/compiled.hpp"
#include "peg/grammar.hpp"

namespace peg::detail {

// HOW IT STAYS THE INTERPRETER'S PARSE. The generated matcher matches as the
// interpreter does, without values, and traces each successful rule match
// in post-order with the value-stack mark it started at (but for a match
// of a rule that reaches no action: its value, empty, the replay makes where
// it belongs; see Run::leaf). Replaying the trace
// gives each action exactly the values, text, and alternative the
// interpreter's first run gives it on that derivation, in the same order;
// the interpreter runs actions also in attempts that later fail, whose
// values are dropped, so only actions with side effects (user data, an
// exception) could tell, and only in an attempt that fails inside a parse
// that succeeds. Every parse that fails is the interpreter's: its values,
// records and messages, by construction.

namespace {

// The memory of the replay's stack of values. Slots past the top are always
// empty: the replay pushes an empty slot by moving its top, and pops one by
// emptying it. PERF NOTES: a long trace's stack reserves address space at
// once for the most values it can hold (`bound`), and slots are made only as
// the stack first reaches them: the memory of a long list's values is
// touched as they come, and never copied to grow (the old and the new block
// together would weigh more than the whole tree). The replay keeps the top
// in a local of its own, which the actions it calls cannot reach.
class ValueStack {
 public:
  explicit ValueStack(size_t bound) {
    if (bound * sizeof(Any) >= mapped_bytes) {
      // In huge pages where the system has them: the stack of a long list
      // reaches megabytes, a fault per 4 KiB page otherwise.
      void* block = quorvin::map_pages(bound * sizeof(Any));
      huge_ = block != nullptr;
#if defined(__unix__) || defined(__APPLE__)
      if (block == nullptr) {
        block = mmap(nullptr, bound * sizeof(Any), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED) block = nullptr;
      }
#endif
      if (block != nullptr) {
        mapped_ = bound * sizeof(Any);
        slots_ = static_cast<Any*>(block);
        capacity_ = bound;
        return;
      }
    }
    reserve(std::min<size_t>(bound, mapped_bytes / sizeof(Any)));
  }
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() { release(); }

  Any* slots() const { return slots_; }
  size_t made() const { return made_; }

  // Makes the slots up to `size` (empty), moving the slots if they must
  // grow; gives their new place.
  __attribute__((noinline)) Any* make(size_t size) {
    if (size > capacity_) reserve(std::max(size, 2 * capacity_));
    for (; made_ < size; ++made_) ::new (static_cast<void*>(slots_ + made_)) Any();
    return slots_;
  }

 private:
  static constexpr size_t mapped_bytes = size_t{1} << 20;

  void reserve(size_t capacity) {
    capacity = std::max<size_t>(capacity, 64);
    Any* const slots = static_cast<Any*>(::operator new(capacity * sizeof(Any)));
    for (size_t i = 0; i < made_; ++i) {
      ::new (static_cast<void*>(slots + i)) Any(std::move(slots_[i]));
    }
    const size_t made = made_;
    release();
    slots_ = slots;
    made_ = made;
    capacity_ = capacity;
  }
  void release() {
    if (slots_ == nullptr) return;
    for (size_t i = 0; i < made_; ++i) slots_[i].~Any();
    if (mapped_ != 0) {
      if (huge_) {
        quorvin::unmap_pages(slots_, mapped_);
      } else {
#if defined(__unix__) || defined(__APPLE__)
        munmap(slots_, mapped_);
#endif
      }
      mapped_ = 0;
      slots_ = nullptr;
      made_ = capacity_ = 0;
      return;
    }
    ::operator delete(slots_);
    slots_ = nullptr;
    made_ = capacity_ = 0;
  }

  Any* slots_ = nullptr;
  size_t made_ = 0;  // slots past it are raw memory
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // the bytes of a mapped block, else 0
  bool huge_ = false;  // that block is from map_pages
};

// Empties the slots in [from, to).
inline void drop(Any* from, Any* to) {
  for (; from != to; ++from) from->reset();
}

// The values a match of node `index` leaves, the same in every match, or
// `varies`: a rule that is not ignored leaves one.
constexpr uint32_t varies = UINT32_MAX;
uint32_t fixed_values(const Grammar& grammar, uint32_t index) {
  const Node& n = grammar.nodes[index];
  switch (n.kind) {
    case NodeKind::rule_ref:
      return grammar.rules[n.a].ignored ? 0 : 1;
    case NodeKind::sequence: {
      uint32_t sum = 0;
      for (uint32_t i = n.a; i < n.b && sum != varies; ++i) {
        const uint32_t element = fixed_values(grammar, grammar.children[i]);
        sum = element == varies ? varies : sum + element;
      }
      return sum;
    }
    case NodeKind::choice: {
      uint32_t each = n.b > n.a ? fixed_values(grammar, grammar.children[n.a]) : 0;
      for (uint32_t i = n.a + 1; i < n.b && each != varies; ++i)
        if (fixed_values(grammar, grammar.children[i]) != each) each = varies;
      return each;
    }
    case NodeKind::optional:
    case NodeKind::zero_or_more:
    case NodeKind::one_or_more:
      return fixed_values(grammar, n.a) == 0 ? 0 : varies;
    default:
      return 0;  // text and predicates: no value
  }
}

}  // namespace

// The slots from the mark on that an entry of a rule standing for one that
// tells its values makes (Run::told): its sizes point into this.
constexpr uint32_t told_sizes[] = {0, 1, 2, 3, 4, 5, 6, 7};
static_assert(sizeof(told_sizes) / sizeof(told_sizes[0]) == compiled::Run::most_told + 1);

void count_alternative_values(Grammar& grammar) {
  grammar.alternative_values.clear();
  grammar.alternative_first.clear();
  for (const detail::Rule& rule : grammar.rules) {
    grammar.alternative_first.push_back(static_cast<uint32_t>(grammar.alternative_values.size()));
    const Node& body = grammar.nodes[rule.body];
    if (body.kind != NodeKind::choice) {
      grammar.alternative_values.push_back(fixed_values(grammar, rule.body));
      continue;
    }
    for (uint32_t i = body.a; i < body.b; ++i)
      grammar.alternative_values.push_back(fixed_values(grammar, grammar.children[i]));
  }
  grammar.alternative_first.push_back(static_cast<uint32_t>(grammar.alternative_values.size()));
}

std::vector<std::vector<uint32_t>> rule_reaches(const Grammar& grammar) {
  const size_t count = grammar.rules.size();
  std::vector<std::vector<uint32_t>> calls(count);
  for (uint32_t r = 0; r < count; ++r) {
    std::vector<uint32_t> todo{grammar.rules[r].body};
    while (!todo.empty()) {
      const uint32_t index = todo.back();
      todo.pop_back();
      const Node& n = grammar.nodes[index];
      if (n.kind == NodeKind::rule_ref) calls[r].push_back(n.a);
      for_each_child(grammar, index, [&](uint32_t child) { todo.push_back(child); });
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

// What the replay needs of each rule, at hand.
// `lone`: an action that passes a lone value on (Action::passing_lone_value).
// The two kinds that keep a lone value as it is come first.
enum class Replay : uint8_t { first_value, lone, action, ignored };
struct RuleReplay {
  Replay kind;
  uint32_t choices;  // alternatives of a body that is a choice, else 0
  const Action* action;
  const void* passed_type;  // of a lone value kept as it is: null for any
  const uint32_t* sizes;    // by alternative: see `sizes`
};

// What the plan below was made for, by rule: what it reads of the action.
struct ActionShape {
  bool set;
  bool passes_lone_value;
  const void* passed_type;

  explicit ActionShape(const Action& action)
      : set(static_cast<bool>(action)),
        passes_lone_value(action.passes_lone_value()),
        passed_type(action.passed_type()) {}
  bool operator==(const ActionShape& other) const {
    return set == other.set && passes_lone_value == other.passes_lone_value &&
           passed_type == other.passed_type;
  }
};

// The tables of a run and of its replay, by rule (see Run). They depend on
// the grammar and on which actions are attached, and how: a plan is made
// once and kept with the grammar (Grammar::plan) until those change.
struct Plan {
  std::vector<char> value_free;
  std::vector<char> result_first;
  std::vector<uint32_t> flags;  // Run::flags
  std::vector<uint32_t> sizes;  // RuleReplay::sizes points into it
  std::vector<RuleReplay> replays;
  std::vector<ActionShape> shapes;

  // Whether the actions attached now are those the plan was made for.
  bool fits(const Grammar& grammar) const {
    for (size_t r = 0; r < shapes.size(); ++r)
      if (!(shapes[r] == ActionShape(grammar.rules[r].definition->action))) return false;
    return true;
  }
};

namespace {

// PERF NOTES: out of line, so that the replay's loop is compiled on its own.
__attribute__((noinline)) Plan make_plan(const Grammar& grammar) {
  const size_t count = grammar.rules.size();
  std::vector<char> value_free(count, 1);
  for (uint32_t r = 0; r < count; ++r)
    for (uint32_t q : grammar.reaches[r])
      if (grammar.rules[q].definition->action) value_free[r] = 0;

  // An action passing a lone value on mostly does: its rule's value is then
  // its child's, in place, and only a call needs a slot of its own.
  std::vector<char> result_first(count, 0);
  for (uint32_t r = 0; r < count; ++r) {
    const Action& action = grammar.rules[r].definition->action;
    result_first[r] = !grammar.rules[r].ignored && action && !action.passes_lone_value();
  }

  // The alternatives of each rule whose match keeps its only child's value
  // as it is: its entry would change nothing in the replay (see the fast way
  // out there). An action passing on a lone value of one type keeps those
  // made by an alternative that is one rule whose action makes that type.
  // Kept with the rest of each rule's flags for the run (Run::flags).
  std::vector<uint32_t> flags(count, 0);
  for (uint32_t r = 0; r < count; ++r) {
    const detail::Rule& rule = grammar.rules[r];
    const Action& action = rule.definition->action;
    if (value_free[r] || rule.ignored) continue;
    if (!action || (action.passes_lone_value() && action.passed_type() == nullptr)) {
      flags[r] = 0xFF;
      continue;
    }
    const Node& body = grammar.nodes[rule.body];
    if (!action.passes_lone_value() || body.kind != NodeKind::choice) continue;
    for (uint32_t c = 0; c < 7 && body.a + c < body.b; ++c) {
      const Node& alternative = grammar.nodes[grammar.children[body.a + c]];
      if (alternative.kind != NodeKind::rule_ref) continue;
      const detail::Rule& made_by = grammar.rules[alternative.a];
      const Action& maker = made_by.definition->action;
      if (!made_by.ignored && maker && !maker.passes_lone_value() &&
          maker.passed_type() == action.passed_type())
        flags[r] |= 1u << c;
    }
  }

  // By alternative of each rule: the slots its entry's replay makes from
  // the mark on at least. For an action whose alternative leaves as many
  // values in every match, the result's and the children's; else 1 (the
  // result's, or the first value's), and the run adds a filler entry before
  // those entries that need one (Run::fills).
  // (At least the slot at the mark: the result's, or the first value's.)
  std::vector<uint32_t> sizes(grammar.alternative_values.size(), 1);
  for (uint32_t r = 0; r < count; ++r) {
    const detail::Rule& rule = grammar.rules[r];
    const Action& action = rule.definition->action;
    if (value_free[r] || rule.ignored || !action) continue;
    const uint32_t first = grammar.alternative_first[r];
    for (uint32_t c = 0; first + c < grammar.alternative_first[r + 1]; ++c) {
      const uint32_t made = grammar.alternative_values[first + c];
      bool fill = made == varies;
      if (result_first[r]) {
        if (!fill) sizes[first + c] = 1 + made;
      } else {
        fill = fill || made != 0;  // an action passing a lone value on
      }
      if (fill) flags[r] |= 1u << (8 + std::min<uint32_t>(c, 7));
    }
  }

  // Rules whose entry tells how many values it has (Run::told), numbered
  // after the filler.
  uint32_t told = 0;  // rules that tell
  for (uint32_t r = 0; r < count; ++r) {
    const uint32_t first = static_cast<uint32_t>(count + 1 + told * compiled::Run::most_told);
    if (result_first[r] && (flags[r] >> 8 & 0xFF) != 0 &&
        grammar.nodes[grammar.rules[r].body].kind != NodeKind::choice &&
        first + compiled::Run::most_told <=
            std::min<uint32_t>(compiled::slot::long_rules, UINT16_MAX)) {
      flags[r] |= first << 16;
      ++told;
    }
  }

  // The filler rule (Run::fill) last: its entry makes the stack as high as
  // its mark, as an ignored rule's would.
  std::vector<RuleReplay> replays(count + 1 + told * compiled::Run::most_told);
  replays[count] = {Replay::ignored, 0, nullptr, nullptr, told_sizes + 1};
  for (uint32_t r = 0; r < count; ++r) {
    const detail::Rule& rule = grammar.rules[r];
    const Node& body = grammar.nodes[rule.body];
    const Action& action = rule.definition->action;
    replays[r] = {rule.ignored                 ? Replay::ignored
                  : !action                    ? Replay::first_value
                  : action.passes_lone_value() ? Replay::lone
                                               : Replay::action,
                  body.kind == NodeKind::choice ? body.b - body.a : 0, &action,
                  action ? action.passed_type() : nullptr,
                  sizes.data() + grammar.alternative_first[r]};
  }

  // Those of Run::told: their rule's, making 1, 2 ... values.
  for (uint32_t r = 0; r < count; ++r) {
    const uint32_t first = flags[r] >> 16;
    for (uint32_t t = 0; first != 0 && t < compiled::Run::most_told; ++t) {
      replays[first + t] = replays[r];
      replays[first + t].sizes = told_sizes + 1 + t;
    }
  }
  std::vector<ActionShape> shapes;
  shapes.reserve(count);
  for (uint32_t r = 0; r < count; ++r) shapes.emplace_back(grammar.rules[r].definition->action);
  return {std::move(value_free), std::move(result_first), std::move(flags),
          std::move(sizes),      std::move(replays),      std::move(shapes)};
}

// The plan for the actions attached now: the grammar's, or a new one, kept
// in its place. PERF NOTES: making one costs as much as parsing a document
// of a hundred bytes. Parses of one grammar may run at once on several
// threads: the plan is shared, and swapped whole.
std::shared_ptr<const Plan> current_plan(const Grammar& grammar) {
  std::shared_ptr<const Plan> plan = std::atomic_load(&grammar.plan);
  if (plan != nullptr && plan->fits(grammar)) return plan;
  plan = std::make_shared<const Plan>(make_plan(grammar));
  std::atomic_store(&grammar.plan, plan);
  return plan;
}

}  // namespace

bool parse_compiled(const Grammar& grammar, uint32_t rule, const char* s, size_t n, std::any& dt,
                    Any& value, const Interrupt& interrupt, bool& shallow) {
  if (n >= UINT32_MAX) return false;  // trace positions are 32 bits
  const std::shared_ptr<const Plan> kept_plan = current_plan(grammar);
  const Plan& plan = *kept_plan;
  const size_t count = grammar.rules.size();
  compiled::Run run(s, n, plan.value_free.data(), plan.result_first.data(), interrupt, count,
                    plan.flags.data());
  try {
    if (grammar.compiled->match(run, rule, 0) != n) return false;
  } catch (const compiled::Bail&) {
    return false;
  }
  shallow = run.shallow();

  const std::vector<RuleReplay>& replays = plan.replays;

  // Each value on the stack is the result of an entry replayed, or the
  // result slot of a rule still open, and fewer than engine_frames are open;
  // or else the empty value of a match that left no entry (Run::leaf): the
  // stack grows for those where they are many.
  ValueStack values(run.trace.size() + quorvin::limits::engine_frames + 1);
  Any* slots = values.slots();
  size_t top = 0;  // the values on the stack
  // The slots below `size` made, the fast way when they are.
  const auto make_below = [&](size_t size) __attribute__((always_inline)) {
    if (size > values.made()) slots = values.make(size);
  };
  const auto replay = [&](compiled::slot::Slot first, compiled::slot::Slot second)
      __attribute__((always_inline)) {
    namespace slot = compiled::slot;
    const bool compact = slot::is_compact(first);
    const size_t mark = compact ? slot::compact_mark(first, top) : slot::long_mark(second);
    const RuleReplay& rule = replays[compact ? slot::compact_rule(first) : slot::long_rule(first)];
    // PERF NOTES: most entries keep their only child's value as it is (a
    // rule without an action, or one that passes it on): nothing to do.
    if (rule.kind <= Replay::lone && top == mark + 1 &&
        (rule.passed_type == nullptr || slots[mark].type() == rule.passed_type))
      return;
    // A match without an action whose children made no value (an
    // identifier, a number's digits): its value is an empty slot.
    if (rule.kind == Replay::first_value && top <= mark) {
      make_below(mark + 1);
      top = mark + 1;
      return;
    }
    if (rule.kind == Replay::ignored) {
      // Slots of results not made yet (see Run::result_first) start empty.
      if (top > mark) {
        drop(slots + mark, slots + top);
      } else {
        make_below(mark);
      }
      top = mark;
      return;
    }
    // The action's view of the values from slot `from` to the top.
    const auto semantic_values = [&](size_t from) __attribute__((always_inline)) {
      const uint32_t end = slot::end(first);
      const uint32_t start = compact ? end - slot::compact_length(first) : slot::long_start(second);
      return SemanticValues(slots + from, top - from, std::string_view(s + start, end - start),
                            compact ? slot::compact_choice(first) : slot::long_choice(first),
                            rule.choices);
    };
    if (rule.kind == Replay::lone) {
      // The values from the mark are the children's: a lone one the action
      // would give back stays as it is, else the action's value replaces them.
      if (top < mark) {
        make_below(mark);
        top = mark;
      }
      SemanticValues vs = semantic_values(mark);
      Any result;
      (*rule.action)(vs, dt, result);
      drop(slots + mark, slots + top);
      make_below(mark + 1);
      slots[mark] = std::move(result);
      top = mark + 1;
      return;
    }
    // The rule's value goes to the slot at the mark: before its children's
    // values for an action (an empty slot made if the first child made
    // none), or its first child's value as it is. Empty values of children
    // that left no entry are made where the alternative tells how many.
    const size_t least =
        mark + rule.sizes[compact ? slot::compact_choice(first) : slot::long_choice(first)];
    if (top < least) {
      make_below(least);
      top = least;
    }
    if (rule.kind == Replay::action) {
      SemanticValues vs = semantic_values(mark + 1);
      (*rule.action)(vs, dt, slots[mark]);
    }
    drop(slots + mark + 1, slots + top);
    top = mark + 1;
  };
  if (interrupt) {
    size_t countdown = interrupt_interval;
    run.trace.consume([&](compiled::slot::Slot first, compiled::slot::Slot second)
                          __attribute__((always_inline)) {
                            if (--countdown == 0) {
                              countdown = interrupt_interval;
                              interrupt();
                            }
                            replay(first, second);
                          });
  } else {
    run.trace.consume(replay);
  }
  // The interpreter's last value; empty when the start rule's match left no
  // entry (value-free).
  if (top < run.values)
    value = Any();
  else if (top != 0)
    value = std::move(slots[top - 1]);
  return true;
}

}  // namespace peg::detail
