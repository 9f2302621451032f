// The value the expression rules hand to each other while an expression is matched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "model/value.hpp"

namespace Profile {

// A constant: a 32-bit integer (index 0) or a double (index 1).
using Number = std::variant<std::int32_t, double>;

namespace number_kind {
inline constexpr std::size_t integer = 0;
inline constexpr std::size_t floating = 1;
}  // namespace number_kind

struct Expression {
  // An operator, stored as its own character code.
  enum class Op : unsigned char { Add = '+', Sub = '-', Mul = '*', Div = '/' };

  // A number, a lone reference name, or anything else (references only, text set by Expr).
  std::variant<Number, std::string, RawExpression> value;

  // Turns this expression into a raw expression that keeps only its references.
  void make_raw();
  // Combines this expression (the left operand) with `right` in place.
  void apply(Op op, Expression&& right);
};

// The kinds of Expression::value, in the order of its alternatives; switch
// on kind_of(expression) with a case for each and no `default:`.
enum class ExpressionKind : unsigned char { number, reference, raw };

inline ExpressionKind kind_of(const Expression& expression) {
  return static_cast<ExpressionKind>(expression.value.index());
}

// Named indices of Expression::value, for std::get and std::in_place_index.
namespace expression_kind {
inline constexpr std::size_t number = static_cast<std::size_t>(ExpressionKind::number);
inline constexpr std::size_t reference = static_cast<std::size_t>(ExpressionKind::reference);
inline constexpr std::size_t raw = static_cast<std::size_t>(ExpressionKind::raw);
}  // namespace expression_kind

static_assert(
    std::is_same_v<std::variant_alternative_t<number_kind::integer, Number>, std::int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<number_kind::floating, Number>, double>);
static_assert(
    std::is_same_v<std::variant_alternative_t<expression_kind::number, decltype(Expression::value)>,
                   Number>);
static_assert(std::is_same_v<
              std::variant_alternative_t<expression_kind::reference, decltype(Expression::value)>,
              std::string>);
static_assert(
    std::is_same_v<std::variant_alternative_t<expression_kind::raw, decltype(Expression::value)>,
                   RawExpression>);
static_assert(std::variant_size_v<decltype(Expression::value)> == expression_kind::raw + 1);

}  // namespace Profile
