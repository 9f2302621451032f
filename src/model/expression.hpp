// The value the expression rules hand to each other while an expression is matched.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "model/value.hpp"

namespace Profile {

// A constant: a 32-bit integer (index 0) or a double (index 1).
using Number = std::variant<std::int32_t, double>;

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

}  // namespace Profile
