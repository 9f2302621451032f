// The float text of the JSON writer and evaluation against hand-built values tables:
// the cases a document cannot easily reach from Python.
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "check/parse.hpp"
#include "json/evaluate_expression.hpp"

namespace {

std::string written_float(double number) { return Profile::json_float(number); }

TEST(JsonWriterFloat, WritesSixSignificantDigitsWithPointAndZeros) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double number;
    const char* text;
  };
  const Case cases[] = {
      {"rounding reaches the next power of ten", 999999.5, "\"1.00000e+06\""},
      {"six digits before the point", 999999.4, "\"999999.0\""},
      {"smallest fixed exponent", 0.0001, "\"0.000100000\""},
      {"rounding reaches the fixed range", 9.9999951e-05, "\"0.000100000\""},
      {"just below the fixed range", 9.99999e-05, "\"9.99999e-05\""},
      {"three-digit exponent", 1e-300, "\"1.00000e-300\""},
      {"subnormal", 5e-324, "\"4.94066e-324\""},
      {"largest double", std::numeric_limits<double>::max(), "\"1.79769e+308\""},
      {"negative zero", -0.0, "\"-0.00000\""},
      {"rounds the binary value, not its decimal text", 0.1234565, "\"0.123456\""},
      {"infinity", inf, "\"inf\""},
      {"negative infinity", -inf, "\"-inf\""},
      {"nan", nan, "\"nan\""},
      {"nan with the sign bit", std::copysign(nan, -1.0), "\"-nan\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written_float(c.number), c.text);
  }
}

// Keys of a values table view ids held elsewhere; these literals outlive every table.
Profile::ValuesTable table_with_x(Profile::Value x) {
  Profile::ValuesTable values;
  values.emplace("x", std::make_shared<Profile::Value>(std::move(x)));
  return values;
}

Profile::RawExpression expression(std::string text) { return {std::move(text), {"x"}}; }

TEST(EvaluateExpression, ReplacesReferencesByTheirNumbers) {
  struct Case {
    const char* name;
    Profile::Value x;
    const char* text;
    Profile::Value result;  // an integer or a float
  };
  const Case cases[] = {
      {"integer stays integer", std::int32_t{4}, "x * 2", std::int32_t{8}},
      {"float makes a float", 0.5, "x * 2", 1.0},
      {"comment and line end inside", std::int32_t{4}, "x +  // note\n1", std::int32_t{5}},
      {"negation keeps the kind", std::int32_t{4}, "-x", std::int32_t{-4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto values = table_with_x(c.x);
    const auto result = Profile::evaluate_expression(expression(c.text), values);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->index(), c.result.index());
    using Profile::kind::floating;
    using Profile::kind::integer;
    if (c.result.index() == integer)
      EXPECT_EQ(std::get<integer>(*result), std::get<integer>(c.result));
    else
      EXPECT_EQ(std::get<floating>(*result), std::get<floating>(c.result));
  }
}

TEST(EvaluateExpression, RefusesWhatIsNoNumber) {
  struct Case {
    const char* name;
    Profile::ValuesTable values;
    const char* message;
  };
  Profile::ValuesTable null_entry;
  null_entry.emplace("x", nullptr);
  const Case cases[] = {
      {"string in the table", table_with_x(std::string("text")),
       "Cannot use 'x' within expression"},
      {"reference in the table", table_with_x(Profile::Reference{"y"}),
       "Cannot use 'x' within expression"},
      {"null entry", null_entry, "Cannot use 'x' within expression"},
      // Unreachable from a checked document: the result would be an expression again.
      {"reference missing from the table", {}, "Expression 'x * 2' does not evaluate to a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Profile::evaluate_expression(expression("x * 2"), c.values);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace

namespace {

// The measuring walk must count exactly the bytes the writer then writes:
// the expansion bound is checked against that count alone. Each case
// reaches Value objects again at other depths, so the sizes kept from the
// first walk are shifted by their line feeds.
TEST(JsonWriterMeasure, CountsExactlyTheEvaluatedText) {
  const char* cases[] = {
      "r { Value a { value: 1 } x: a }",
      "r { Value a { value: [1, \"t\\\tb\", {k: 2.5}] } x: a y: [a, {z: a}] c { d { e: [a] } } }",
      "r { Value a { value: o { p: [1, 2] q: {k: b} } } Value b { value: 7 * 2 } x: [[a]] y: {m: "
      "{n: a}} }",
      "r { Value a { value: b } Value b { value: c } Value c { value: {k: [1, w]} } Value w { "
      "value: 3 } "
      "x: a y: [b, {z: c}] s: w * 2.5 t: -w u: w / 0 }",
      "r { Value a { value: other } o other { } x: [a, a] Value e { value: {} } Value l { value: "
      "[] } "
      "y: {p: e, q: l} }",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto [root, ids] = Profile::parse(text);
    Profile::Evaluation evaluation(ids);
    const std::uint64_t measured = Profile::check_evaluated_text(*root, evaluation);
    EXPECT_EQ(measured, Profile::to_json(*root, ids, true).size());
  }
}

}  // namespace
