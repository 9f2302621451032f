// A small PEG engine: loads grammar text in cpp-peglib's notation and offers
// the part of cpp-peglib's calling surface that this project uses.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "limits.hpp"
#include "peg/any.hpp"

namespace peg {

// Receives one error record: line and column (both from 1), message, rule name.
using Log =
    std::function<void(size_t line, size_t col, const std::string& msg, const std::string& rule)>;

// Called now and then while a text is matched (every `interrupt_interval`
// rule calls, see src/limits.hpp): it may throw to abandon the parse, and the
// exception leaves the parse with nothing kept.
using Interrupt = std::function<void()>;
inline constexpr size_t interrupt_interval = quorvin::limits::interrupt_interval;

// The values (peg::Any) of the sub-rules of one rule match, in match order, plus what
// the action may ask about the match itself. A view over the parse's value
// stack: valid only during the action call.
class SemanticValues {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Any& operator[](size_t i) { return values_[i]; }
  const Any& operator[](size_t i) const { return values_[i]; }
  Any* begin() { return values_; }
  Any* end() { return values_ + size_; }
  const Any* begin() const { return values_; }
  const Any* end() const { return values_ + size_; }

  // The text the rule matched.
  std::string_view sv() const { return sv_; }
  // The grammar has no token boundaries, so the token is the whole match.
  std::string_view token(size_t = 0) const { return sv_; }
  // The winning alternative when the rule's body is an ordered choice, else 0.
  size_t choice() const { return choice_; }
  size_t choice_count() const { return choice_count_; }

  SemanticValues(Any* values, size_t size, std::string_view sv, size_t choice, size_t choice_count)
      : values_(values), size_(size), sv_(sv), choice_(choice), choice_count_(choice_count) {}

 private:
  Any* values_;
  size_t size_;
  std::string_view sv_;
  size_t choice_;
  size_t choice_count_;
};

// A semantic action: a callable taking SemanticValues& (and optionally the
// parse's user data std::any&) and returning the rule's value (or void).
// PERF NOTES: the replay calls an action for most rule matches, so a call is
// one plain function pointer (made per callable type) and one context word:
// a function pointer action, which is what the document's actions are, is
// held in the word itself, any other callable in a heap copy of its own.
class Action {
 public:
  Action() = default;
  Action(std::nullptr_t) {}

  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Action> &&
                                        !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
  Action(F fn) {  // NOLINT: implicit, as std::function's
    if constexpr (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>) {
      if (fn == nullptr) return;
      context_.function = reinterpret_cast<void (*)()>(fn);
      call_ = &call_function<F>;
    } else {
      context_.object = new F(std::move(fn));
      call_ = &call_object<F>;
      owned_ = &owned_of<F>;
    }
    lone_type_ = lone_type<F>();
  }

  Action(const Action& other)
      : context_(other.context_),
        call_(other.call_),
        owned_(other.owned_),
        lone_type_(other.lone_type_),
        passes_lone_value_(other.passes_lone_value_) {
    if (owned_ != nullptr) context_.object = owned_->copy(other.context_.object);
  }
  Action(Action&& other) noexcept
      : context_(other.context_),
        call_(std::exchange(other.call_, nullptr)),
        owned_(std::exchange(other.owned_, nullptr)),
        lone_type_(other.lone_type_),
        passes_lone_value_(std::exchange(other.passes_lone_value_, false)) {}
  Action& operator=(Action other) noexcept {
    std::swap(context_, other.context_);
    std::swap(call_, other.call_);
    std::swap(owned_, other.owned_);
    std::swap(lone_type_, other.lone_type_);
    std::swap(passes_lone_value_, other.passes_lone_value_);
    return *this;
  }
  ~Action() {
    if (owned_ != nullptr) owned_->destroy(context_.object);
  }

  explicit operator bool() const { return call_ != nullptr; }

  // Marks an action that gives back a rule's only value unchanged whenever
  // the rule's match made exactly one and it is of the action's result type
  // (any value, for an action returning peg::Any): a run may then keep that
  // value as the rule's own without calling the action.
  Action& passing_lone_value() {
    passes_lone_value_ = true;
    return *this;
  }
  // The same for a lone value of type T, which the action gives back
  // unchanged whatever it does with other values.
  template <typename T>
  Action& passing_lone_value() {
    passes_lone_value_ = true;
    lone_type_ = Any::type_of<T>();
    return *this;
  }
  bool passes_lone_value() const { return passes_lone_value_; }
  // Whether this action, so marked, would give back `value` unchanged as a
  // rule's only value.
  bool passes_on(const Any& value) const {
    return passes_lone_value_ && (lone_type_ == nullptr || value.type() == lone_type_);
  }
  // The type of a lone value passed on (Any::type_of), null for any; for an
  // action not so marked, the type of the value it makes.
  const void* passed_type() const { return lone_type_; }

  Any operator()(SemanticValues& vs, std::any& dt) const {
    Any value;
    call_(context_, vs, dt, value);
    return value;
  }
  // The same, the value made in place in `out`, which must be empty.
  void operator()(SemanticValues& vs, std::any& dt, Any& out) const {
    call_(context_, vs, dt, out);
  }

 private:
  union Context {
    void* object;
    void (*function)();
  };
  using Call = void (*)(Context, SemanticValues&, std::any&, Any&);
  // How a callable held in a heap copy is copied and destroyed.
  struct Owned {
    void* (*copy)(const void*);
    void (*destroy)(void*);
  };

  template <typename F>
  static void invoke(F& fn, SemanticValues& vs, std::any& dt, Any& out) {
    if constexpr (std::is_invocable_v<F&, SemanticValues&, std::any&>) {
      using R = std::invoke_result_t<F&, SemanticValues&, std::any&>;
      if constexpr (std::is_void_v<R>) {
        fn(vs, dt);
      } else {
        out.make_in_place([&]() -> R { return fn(vs, dt); });
      }
    } else {
      static_assert(std::is_invocable_v<F&, SemanticValues&>,
                    "an action takes (SemanticValues&) or (SemanticValues&, std::any&)");
      using R = std::invoke_result_t<F&, SemanticValues&>;
      if constexpr (std::is_void_v<R>) {
        fn(vs);
      } else {
        out.make_in_place([&]() -> R { return fn(vs); });
      }
    }
  }
  // The result type of a callable F, as Any::type names it: null for one
  // returning Any (any value), and for one returning nothing an address no
  // value has.
  template <typename F>
  static const void* lone_type() {
    using R = std::decay_t<
        typename std::conditional_t<std::is_invocable_v<F&, SemanticValues&, std::any&>,
                                    std::invoke_result<F&, SemanticValues&, std::any&>,
                                    std::invoke_result<F&, SemanticValues&>>::type>;
    if constexpr (std::is_same_v<R, Any>) {
      return nullptr;
    } else if constexpr (std::is_void_v<R>) {
      return &no_value;
    } else {
      return Any::type_of<R>();
    }
  }
  static inline const char no_value = 0;

  template <typename F>
  static void call_function(Context context, SemanticValues& vs, std::any& dt, Any& out) {
    F fn = reinterpret_cast<F>(context.function);
    invoke(fn, vs, dt, out);
  }
  template <typename F>
  static void call_object(Context context, SemanticValues& vs, std::any& dt, Any& out) {
    invoke(*static_cast<F*>(context.object), vs, dt, out);
  }
  template <typename F>
  static inline const Owned owned_of = {
      [](const void* fn) -> void* { return new F(*static_cast<const F*>(fn)); },
      [](void* fn) { delete static_cast<F*>(fn); }};

  Context context_ = {nullptr};
  Call call_ = nullptr;
  const Owned* owned_ = nullptr;  // null: nothing owned
  const void* lone_type_ = nullptr;
  bool passes_lone_value_ = false;
};

class Definition;
struct Grammar;
struct CompiledMatcher;

// What a failed parse knows about its failure; output_log turns it into one
// record. Positions are byte offsets into the parsed text.
struct ErrorInfo {
  struct Expected {
    const std::string* literal;  // the literal's text, or null for a rule item
    const Definition* rule;      // the rule item (for literals: the rule in force)
  };

  bool has_error = false;          // a furthest failure position is known
  size_t error_pos = 0;            // the furthest failure position
  std::vector<Expected> expected;  // what was expected there, in order
  bool has_message = false;        // a message of its own (end of input, nesting)
  size_t message_pos = 0;
  std::string message;
  std::string message_rule;
  bool reported = false;

  // A failure the caller finds itself at byte offset `pos` (a bound it checks
  // before parsing, a value an action refuses), recorded as the engine
  // records its own messages: output_log writes it the same way.
  static ErrorInfo message_at(size_t pos, std::string message, std::string rule = {});

  // The byte offset the record points at.
  size_t position() const { return has_message ? message_pos : error_pos; }

  // Emits the one record of this failure through `log`; later calls emit nothing.
  void output_log(const Log& log, const char* s, size_t n);
};

// The outcome of a parse: success flag, bytes consumed, failure information.
struct Result {
  bool ret = false;
  size_t len = 0;
  ErrorInfo error_info;
  // The match succeeded with never more than limits::engine_shallow_frames
  // frames open at once. Only the compiled run says so, whose actions ran
  // once each, along the derivation that succeeded; false when not known.
  bool shallow = false;
};

// The line and column that an error record gives for byte offset `pos` of
// `s`, both from 1: lines count line feeds only, columns count characters by
// their first byte (a byte that starts none counts as one).
std::pair<size_t, size_t> line_and_column(const char* s, size_t pos);

// One rule of a loaded grammar. Attach an action with `definition = callable;`.
class Definition {
 public:
  Definition(const Grammar& grammar, uint32_t id, std::string name)
      : grammar_(&grammar), id_(id), name_(std::move(name)) {}
  Definition(const Definition&) = delete;
  Definition& operator=(const Definition&) = delete;

  Definition& operator=(Action a) {
    action = std::move(a);
    return *this;
  }

  const std::string& name() const { return name_; }

  Result parse(const char* s, size_t n, const char* path = nullptr, Log log = nullptr,
               const Interrupt& interrupt = nullptr) const {
    std::any dt;
    return parse(s, n, dt, path, std::move(log), interrupt);
  }
  Result parse(const char* s, size_t n, std::any& dt, const char* path = nullptr, Log log = nullptr,
               const Interrupt& interrupt = nullptr) const {
    Any value;
    return parse_core(s, n, dt, value, path, log, interrupt);
  }

  template <typename T>
  Result parse_and_get_value(const char* s, size_t n, T& val, const char* path = nullptr,
                             Log log = nullptr, const Interrupt& interrupt = nullptr) const {
    std::any dt;
    return parse_and_get_value(s, n, dt, val, path, std::move(log), interrupt);
  }
  template <typename T>
  Result parse_and_get_value(const char* s, size_t n, std::any& dt, T& val,
                             const char* path = nullptr, Log log = nullptr,
                             const Interrupt& interrupt = nullptr) const {
    Any value;
    auto r = parse_core(s, n, dt, value, path, log, interrupt);
    if (r.ret && value.has_value()) val = any_cast<T>(std::move(value));
    return r;
  }

  Action action;

 private:
  Result parse_core(const char* s, size_t n, std::any& dt, Any& value, const char* path,
                    const Log& log, const Interrupt& interrupt) const;

  const Grammar* grammar_;
  uint32_t id_;
  std::string name_;
};

// Extra rules handed to load_grammar; this engine accepts only an empty set.
using Rules = std::unordered_map<std::string, std::string>;

// A grammar loaded from text, with one Definition per rule.
class parser {
 public:
  parser();
  explicit parser(std::string_view grammar_text);
  parser(parser&&) noexcept;
  parser& operator=(parser&&) noexcept;
  ~parser();

  bool load_grammar(const char* s, size_t n, const Rules& rules);
  bool load_grammar(std::string_view s, const Rules& rules = {}) {
    return load_grammar(s.data(), s.size(), rules);
  }

  explicit operator bool() const { return grammar_ != nullptr; }

  // Hands the first run of every parse to `matcher` when it was generated
  // from exactly the loaded grammar text; false (and nothing changes) if not.
  bool attach(const CompiledMatcher& matcher);
  // Back to the interpreter alone: the reference the compiled matcher is
  // tested against.
  void detach();
  bool attached() const;

  // The rule of that name; throws std::invalid_argument when there is none.
  Definition& operator[](const char* name);
  const Definition& operator[](const char* name) const;

  // Receives the reasons a grammar text is refused (line, column, message, rule).
  void set_logger(Log log) { log_ = std::move(log); }

 private:
  std::unique_ptr<Grammar> grammar_;
  Log log_;
};

}  // namespace peg
