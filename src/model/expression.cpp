// Folding of expressions: number arithmetic and the reduction of the rest to its references.
#include "model/expression.hpp"

#include <cstdint>
#include <utility>

namespace Profile {

namespace {

// 32-bit two's-complement arithmetic, computed unsigned so that overflow wraps
// instead of being undefined.
std::int32_t compute_integer(std::int32_t a, Expression::Op op, std::int32_t b) {
  const auto x = static_cast<std::uint32_t>(a);
  const auto y = static_cast<std::uint32_t>(b);
  switch (op) {
    case Expression::Op::Add:
      return static_cast<std::int32_t>(x + y);
    case Expression::Op::Sub:
      return static_cast<std::int32_t>(x - y);
    case Expression::Op::Mul:
    case Expression::Op::Div:  // never reaches here: division yields a float
      break;
  }
  return static_cast<std::int32_t>(x * y);
}

double compute_float(double a, Expression::Op op, double b) {
  switch (op) {
    case Expression::Op::Add:
      return a + b;
    case Expression::Op::Sub:
      return a - b;
    case Expression::Op::Mul:
      return a * b;
    case Expression::Op::Div:
      break;
  }
  return a / b;
}

double as_double(const Number& n) {
  return n.index() == number_kind::integer ? static_cast<double>(std::get<number_kind::integer>(n))
                                           : std::get<number_kind::floating>(n);
}

Number compute(const Number& a, Expression::Op op, const Number& b) {
  // Division always yields a float, also between integers.
  if (a.index() == number_kind::integer && b.index() == number_kind::integer &&
      op != Expression::Op::Div)
    return compute_integer(std::get<number_kind::integer>(a), op,
                           std::get<number_kind::integer>(b));
  return compute_float(as_double(a), op, as_double(b));
}

}  // namespace

void Expression::make_raw() {
  switch (kind_of(*this)) {
    case ExpressionKind::number:
      value.emplace<expression_kind::raw>();
      break;
    case ExpressionKind::reference: {
      RawExpression raw;
      raw.references.insert(std::move(std::get<expression_kind::reference>(value)));
      value = std::move(raw);
      break;
    }
    case ExpressionKind::raw:
      break;
  }
}

void Expression::apply(Op op, Expression&& right) {
  if (value.index() == expression_kind::number && right.value.index() == expression_kind::number) {
    value = compute(std::get<expression_kind::number>(value), op,
                    std::get<expression_kind::number>(right.value));
    return;
  }
  // The operator is not kept: the source text, set by Expr, says it all.
  if (value.index() == expression_kind::reference && right.value.index() == expression_kind::raw) {
    // The name's set would take the right's names: the right's set takes the name instead.
    auto& right_names = std::get<expression_kind::raw>(right.value).references;
    right_names.merge_into_name(std::move(std::get<expression_kind::reference>(value)));
    RawExpression raw;
    raw.references = std::move(right_names);
    value = std::move(raw);
    return;
  }
  make_raw();
  auto& names = std::get<expression_kind::raw>(value).references;
  // A lone name joins as its own set of one would merge, in the same place,
  // without that set being made.
  if (right.value.index() == expression_kind::reference) {
    names.insert(std::move(std::get<expression_kind::reference>(right.value)));
    return;
  }
  right.make_raw();
  auto& right_names = std::get<expression_kind::raw>(right.value).references;
  if (names.empty())
    names = std::move(right_names);
  else
    names.merge(right_names);
}

}  // namespace Profile
