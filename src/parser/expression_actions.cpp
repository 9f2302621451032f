// The actions of the expression rules: constant folding while matching, and
// reference lookup when an expression text is evaluated against a values table.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>

#include "model/document_error.hpp"
#include "model/messages.hpp"
#include "model/values_table.hpp"
#include "parser/actions.hpp"
#include "parser/check_trace.hpp"
#include "parser/integer_literal_error.hpp"

namespace Profile::detail {

namespace {

namespace operand_choice {
inline constexpr std::size_t reference = 0;
inline constexpr std::size_t floating = 1;
inline constexpr std::size_t integer = 2;
// Integer comes last: the other alternatives are named by cases of on_operand.
static_assert(integer == floating + 1);
}  // namespace operand_choice

namespace factor_choice {
inline constexpr std::size_t operand = 0;
}  // namespace factor_choice

Expression number(Number n) { return Expression{std::move(n)}; }

// The value an expression rule hands on: a bare Number while the
// expression is one.
peg::Any handed_on(Expression&& expression) {
  if (kind_of(expression) == ExpressionKind::number)
    return peg::Any(std::get<expression_kind::number>(expression.value));
  return peg::Any(std::move(expression));
}

// The document value of a number: an integer or a float, as it is.
Value number_value(const Number& n) {
  if (n.index() == number_kind::integer)
    return Value(std::in_place_index<kind::integer>, std::get<number_kind::integer>(n));
  return Value(std::in_place_index<kind::floating>, std::get<number_kind::floating>(n));
}

// The expression in a slot that holds a Number or an Expression.
Expression expression_in(peg::Any& slot) {
  if (const Number* n = slot.get_if<Number>()) return number(*n);
  return slot.take<Expression>();
}

Expression reference_name(std::string name) {
  return Expression{decltype(Expression::value)(std::in_place_index<expression_kind::reference>,
                                                std::move(name))};
}

// The values table an evaluation's user data holds, or null: a document
// parse's holds nothing or its CheckTrace. std::any_cast tells a type apart
// at once only when it is the one held (else it compares type names), so the
// trace is told by the address of its type first.
const ValuesTable* values_table_in(const std::any& dt) {
  if (!dt.has_value() || &dt.type() == &typeid(CheckTrace*)) return nullptr;
  const ValuesTable* const* table = std::any_cast<const ValuesTable*>(&dt);
  return table != nullptr ? *table : nullptr;
}

// In a document parse there is no table and a name stays a name. In an
// evaluation a name the table knows must stand for a number.
Expression look_up(std::string name, const std::any& dt) {
  const ValuesTable* table = values_table_in(dt);
  if (table == nullptr) return reference_name(std::move(name));
  const auto found = table->find(name);
  if (found == table->end()) return reference_name(std::move(name));
  const Value* value = found->second.get();
  if (value != nullptr && kind_of(*value) == Kind::integer)
    return number(
        Number(std::in_place_index<number_kind::integer>, std::get<kind::integer>(*value)));
  if (value != nullptr && kind_of(*value) == Kind::floating)
    return number(
        Number(std::in_place_index<number_kind::floating>, std::get<kind::floating>(*value)));
  // The evaluation that parsed this text knows which expression it was and
  // completes the place.
  throw DocumentError(messages::not_usable_in_expression(name), Place::identifier_named(name));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_character(char c) {
  return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether an integer literal's magnitude is below that of the smallest
// integer, 2147483648: with any sign it fits, and no factor refuses it.
bool below_smallest_magnitude(std::string_view literal) {
  std::size_t i = 0;
  if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) ++i;
  while (i + 1 < literal.size() && literal[i] == '0') ++i;
  const std::string_view magnitude = literal.substr(i);
  constexpr std::string_view largest = "2147483647";
  // Digit strings of one length compare as their numbers do.
  return magnitude.size() < largest.size() ||
         (magnitude.size() == largest.size() && magnitude <= largest);
}

// An integer literal that does not fit in 32 bits with its sign is refused,
// not wrapped. Only here is that known: Integer also matches the digits of
// float literals and runs in alternatives dropped later, and the sign that
// makes 2147483648 fit, in -2147483648, is the factor's. In a factor
// `Sign? S? Operand` the literal is the trailing digits, with a sign of its
// own only after the factor's (--2147483648).
void refuse_integer_literal_outside_32_bits(const peg::SemanticValues& vs, bool integer_operand) {
  if (vs.choice() != factor_choice::operand || !integer_operand) return;
  const std::string_view text = vs.sv();
  std::size_t first = text.size();
  while (first > 0 && is_digit(text[first - 1])) --first;
  // No digits, or the end of a name that an evaluation read as its number.
  if (first == text.size() || (first > 0 && is_identifier_character(text[first - 1]))) return;
  const bool negative =
      (vs.size() == 2 && text[0] == '-') || (first >= 2 && text[first - 1] == '-');
  std::size_t significant = first;
  while (significant + 1 < text.size() && text[significant] == '0') ++significant;
  const std::string_view magnitude = text.substr(significant);
  constexpr std::string_view smallest = "2147483648";  // the magnitude of the smallest integer
  // Digit strings of one length compare as their numbers do.
  const bool fits = magnitude.size() != smallest.size()
                        ? magnitude.size() < smallest.size()
                        : magnitude < smallest || (magnitude == smallest && negative);
  if (!fits) throw IntegerLiteralError(text.data() + first, text.substr(first));
}

// PERF NOTES: the cases below that make a string or an Expression, or may
// throw, are out of line: the common operand, a number literal, and the
// common Expr, a number, then cost no saving and restoring of registers
// and no stack frame of their size.

// A name operand's value.
__attribute__((noinline)) peg::Any name_operand(peg::SemanticValues& vs, std::any& dt) {
  // The name is the whole match, unless Reference made it (on_reference).
  return handed_on(look_up(
      vs[0].get_if<Reference>() != nullptr ? take<Reference>(vs, 0).name : std::string(vs.sv()),
      dt));
}

// An integer literal Factor might refuse: it stays an Expression, for Factor
// passes a lone Number on without a look (create_parser).
__attribute__((noinline)) peg::Any literal_to_check(Number n) { return peg::Any(number(n)); }

// Expr's value when the expression is not a bare Number.
__attribute__((noinline)) Value expression_value(peg::SemanticValues& vs) {
  Expression expression = take<Expression>(vs, 0);
  switch (kind_of(expression)) {
    case ExpressionKind::number:
      return number_value(std::get<expression_kind::number>(expression.value));
    case ExpressionKind::reference:
      return Value(std::in_place_index<kind::reference>,
                   Reference{std::move(std::get<expression_kind::reference>(expression.value))});
    case ExpressionKind::raw: {  // the text is known only here
      auto& raw = std::get<expression_kind::raw>(expression.value);
      raw.text = std::string(vs.token());
      raw.references.compact();  // complete: nothing is added from here on
      return Value(std::in_place_index<kind::raw_expression>, std::move(raw));
    }
  }
  throw std::bad_variant_access();  // a valueless Expression, which no action makes
}

}  // namespace

Expression::Op on_operator(peg::SemanticValues& vs) {
  return static_cast<Expression::Op>(vs.sv().front());
}

peg::Any on_operand(peg::SemanticValues& vs, std::any& dt) {
  switch (vs.choice()) {
    case operand_choice::reference:
      return name_operand(vs, dt);
    // A literal is read from the match, which is all of it.
    case operand_choice::floating:
      return peg::Any(Number(std::in_place_index<number_kind::floating>, on_float(vs)));
    default: {  // operand_choice::integer
      Number n(std::in_place_index<number_kind::integer>, on_integer(vs));
      // Nine characters hold at most nine digits, which fit with any sign.
      if (vs.sv().size() > 9 && !below_smallest_magnitude(vs.sv())) return literal_to_check(n);
      return peg::Any(n);
    }
  }
}

peg::Any on_factor(peg::SemanticValues& vs) {
  // [Sign, operand] or [operand]; the operand is an Operand or a parenthesised Sum.
  const bool signed_factor = vs.size() == 2;
  peg::Any& slot = vs[signed_factor ? 1 : 0];
  if (const Number* n = slot.get_if<Number>(); n != nullptr && !signed_factor) {
    refuse_integer_literal_outside_32_bits(vs, n->index() == number_kind::integer);
    return std::move(slot);
  }
  Expression operand = expression_in(slot);
  refuse_integer_literal_outside_32_bits(
      vs, kind_of(operand) == ExpressionKind::number &&
              std::get<expression_kind::number>(operand.value).index() == number_kind::integer);
  // Negation multiplies by the integer -1, so it keeps the operand's kind.
  // Sign has no action (its empty value only counts): the sign starts the match.
  if (signed_factor && vs.sv().front() == '-')
    operand.apply(Expression::Op::Mul,
                  number(Number(std::in_place_index<number_kind::integer>, -1)));
  return handed_on(std::move(operand));
}

peg::Any on_operation(peg::SemanticValues& vs) {
  if (vs.size() == 1) return std::move(vs[0]);  // a lone operand, as it is
  // A left fold over operand (operator operand)*: left-associative at both levels.
  Expression accumulator = expression_in(vs[0]);
  for (std::size_t i = 1; i + 1 < vs.size(); i += 2)
    accumulator.apply(take<Expression::Op>(vs, i), expression_in(vs[i + 1]));
  return handed_on(std::move(accumulator));
}

Value on_expr(peg::SemanticValues& vs) {
  if (const Number* n = vs[0].get_if<Number>()) return number_value(*n);
  return expression_value(vs);
}

}  // namespace Profile::detail
