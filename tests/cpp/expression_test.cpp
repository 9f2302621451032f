// Folding of expressions: arithmetic of numbers and reduction of the rest to references.
#include "model/expression.hpp"

#include <gtest/gtest.h>

#include <any>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/values_table.hpp"
#include "parser/parser.hpp"

namespace {

using Profile::Expression;
using Profile::Number;
using Op = Profile::Expression::Op;
using Names = std::unordered_set<std::string>;

// The alternative is picked by index, so the number's kind is fixed here and does not depend on
// which conversion the variant would prefer.
Expression integer(std::int32_t n) {
  return Expression{Number(std::in_place_index<Profile::number_kind::integer>, n)};
}
Expression floating(double d) {
  return Expression{Number(std::in_place_index<Profile::number_kind::floating>, d)};
}
// decltype names the variant type of Expression::value, so the reference alternative can be built
// in place from the string by its index.
Expression name(std::string n) {
  return Expression{decltype(Expression::value)(
      std::in_place_index<Profile::expression_kind::reference>, std::move(n))};
}
// The text is left empty on purpose of comparison: the folding tests look at the names and expect
// the text to stay empty.
Expression raw(Names names) {
  return Expression{Profile::RawExpression{std::string(), std::move(names)}};
}

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// One row of the arithmetic table. apply() writes its result into left and takes right by move, so
// a row can be used only once.
struct NumberCase {
  const char* name;
  Expression left;
  Op op;
  Expression right;
  Number expected;
};

// The two using-declarations hide the helper functions of the same names inside this body. That is
// why the rows call ::integer and ::floating, while plain integer and floating are indexes of the
// Number variant.
TEST(ExpressionApply, ComputesNumbers) {
  using Profile::number_kind::floating;
  using Profile::number_kind::integer;
  const auto i = [](std::int32_t n) { return Number(std::in_place_index<integer>, n); };
  const auto f = [](double d) { return Number(std::in_place_index<floating>, d); };
  std::vector<NumberCase> cases;
  cases.push_back({"int_add", ::integer(2), Op::Add, ::integer(3), i(5)});
  cases.push_back({"int_sub_keeps_order", ::integer(2), Op::Sub, ::integer(3), i(-1)});
  cases.push_back({"int_mul", ::integer(-4), Op::Mul, ::integer(3), i(-12)});
  // Division gives a float even when both operands are integers and the quotient is whole: 6 / 3
  // is 2.0, not 2.
  cases.push_back({"int_div_is_float", ::integer(6), Op::Div, ::integer(3), f(2.0)});
  cases.push_back({"int_div_keeps_order", ::integer(1), Op::Div, ::integer(4), f(0.25)});
  // Integer results wrap modulo 2^32 and stay integers; they are not widened to a float.
  // 2147483647 + 1 becomes -2147483648.
  cases.push_back({"add_wraps", ::integer(int_max), Op::Add, ::integer(1), i(int_min)});
  cases.push_back({"sub_wraps", ::integer(int_min), Op::Sub, ::integer(1), i(int_max)});
  // 65536 * 65536 is exactly 2^32, whose low 32 bits are all zero.
  cases.push_back({"mul_wraps", ::integer(65536), Op::Mul, ::integer(65536), i(0)});
  // 2 * (2^31 - 1) is 2^32 - 2, which reads as -2 in 32 signed bits.
  cases.push_back({"mul_wraps_to_negative", ::integer(int_max), Op::Mul, ::integer(2), i(-2)});
  // The true result, 2^31, is one more than the largest integer, so it wraps back to the value it
  // started from.
  cases.push_back(
      {"negating_min_wraps_to_itself", ::integer(int_min), Op::Mul, ::integer(-1), i(int_min)});
  cases.push_back({"int_plus_float", ::integer(1), Op::Add, ::floating(2.5), f(3.5)});
  cases.push_back({"float_times_int", ::floating(1.5), Op::Mul, ::integer(2), f(3.0)});
  cases.push_back({"float_minus_float", ::floating(0.5), Op::Sub, ::floating(2.0), f(-1.5)});
  // 0.0 and -0.0 compare equal, so this row has meaning only through the signbit check in the loop
  // below.
  cases.push_back({"negative_zero_float", ::floating(0.0), Op::Mul, ::integer(-1), f(-0.0)});
  // An integer zero as divisor is no error: the division is done on doubles and gives an infinity
  // with the sign of the dividend.
  cases.push_back({"int_div_by_zero", ::integer(1), Op::Div, ::integer(0),
                   f(std::numeric_limits<double>::infinity())});
  cases.push_back({"negative_div_by_zero", ::integer(-1), Op::Div, ::integer(0),
                   f(-std::numeric_limits<double>::infinity())});

  // The reference is not const because apply() changes the row itself.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.left.apply(c.op, std::move(c.right));
    ASSERT_EQ(c.left.value.index(), Profile::expression_kind::number);
    const Number& result = std::get<Profile::expression_kind::number>(c.left.value);
    // The kind is part of the result, so 2 and 2.0 must not pass for each other. It also has to
    // match before the std::get calls below, which throw on the wrong alternative.
    ASSERT_EQ(result.index(), c.expected.index());
    if (result.index() == integer) {
      EXPECT_EQ(std::get<integer>(result), std::get<integer>(c.expected));
    } else {
      EXPECT_EQ(std::get<floating>(result), std::get<floating>(c.expected));
      EXPECT_EQ(std::signbit(std::get<floating>(result)),
                std::signbit(std::get<floating>(c.expected)));
    }
  }
}

// Kept apart from the table because NaN is unequal even to itself, so the table's EXPECT_EQ could
// not pass for it.
TEST(ExpressionApply, ZeroByZeroIsNan) {
  Expression e = integer(0);
  e.apply(Op::Div, integer(0));
  EXPECT_TRUE(std::isnan(std::get<Profile::number_kind::floating>(
      std::get<Profile::expression_kind::number>(e.value))));
}

struct RawCase {
  const char* name;
  Expression left;
  Expression right;
  Names expected;
};

// Each row runs with all four operators: once a name takes part, the operator no longer matters
// and the result is the union of both sides' names. Numbers add nothing to it.
TEST(ExpressionApply, AnythingWithAReferenceBecomesRaw) {
  std::vector<RawCase> cases;
  cases.push_back({"name_and_number", name("x"), integer(1), {"x"}});
  cases.push_back({"number_and_name", floating(1.5), name("x"), {"x"}});
  cases.push_back({"two_names", name("x"), name("y"), {"x", "y"}});
  cases.push_back({"same_name_twice", name("x"), name("x"), {"x"}});
  cases.push_back({"raw_and_name", raw({"x", "y"}), name("x"), {"x", "y"}});
  cases.push_back({"number_and_raw", integer(2), raw({"z"}), {"z"}});
  cases.push_back({"raw_and_raw", raw({"a"}), raw({"a", "b"}), {"a", "b"}});
  for (const Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div}) {
    // Rows are taken by value, since apply() uses up both operands and the next operator needs
    // them whole.
    for (auto c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + static_cast<char>(op));
      c.left.apply(op, std::move(c.right));
      ASSERT_EQ(c.left.value.index(), Profile::expression_kind::raw);
      const auto& result = std::get<Profile::expression_kind::raw>(c.left.value);
      EXPECT_EQ(result.references, c.expected);
      EXPECT_EQ(result.text, "");
    }
  }
}

// make_raw() turns any kind into a raw expression: a number gives an empty set, a reference gives
// a set of its one name, and a raw expression keeps the names it had.
TEST(ExpressionMakeRaw, KeepsOnlyReferences) {
  struct Case {
    const char* name;
    Expression expression;
    Names expected;
  };
  std::vector<Case> cases;
  cases.push_back({"integer", integer(7), {}});
  cases.push_back({"float", floating(0.5), {}});
  cases.push_back({"reference", name("speed"), {"speed"}});
  cases.push_back({"raw_unchanged", raw({"a", "b"}), {"a", "b"}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.expression.make_raw();
    ASSERT_EQ(c.expression.value.index(), Profile::expression_kind::raw);
    EXPECT_EQ(std::get<Profile::expression_kind::raw>(c.expression.value).references, c.expected);
  }
}

// The reference set lives out of line: a copied Value must not share it.
TEST(RawExpressionReferences, CopiesOfAValueAreIndependent) {
  const Profile::Value original(Profile::RawExpression{"x + y", {"x", "y"}});
  Profile::Value copy = original;
  auto& copied = std::get<Profile::RawExpression>(copy).references;
  copied.insert("z");
  EXPECT_EQ(std::get<Profile::RawExpression>(original).references, (Names{"x", "y"}));
  EXPECT_EQ(copied, (Names{"x", "y", "z"}));

  // The same independence has to hold when the source is empty: a name put into the copy must not
  // show up in the source.
  Profile::RawExpression empty;
  Profile::RawExpression empty_copy = empty;
  EXPECT_EQ(empty_copy.references, Names{});
  empty_copy.references.insert("w");
  EXPECT_TRUE(empty.references.empty());
  EXPECT_EQ(empty_copy.references.count("w"), 1u);
}

// A set settled into its array keeps the hash set's order of iteration, on
// which the first reported name of an expression depends, and stays a set:
// copies, counts, equality, and names added or merged afterwards.
TEST(RawExpressionReferences, SettledSetKeepsOrderAndNames) {
  const Names names{"alpha", "b", "c3", "a_long_identifier_name", "e", "f", "g", "h", "i"};
  Profile::ReferenceSet set(names);
  const std::vector<std::string> hash_order(names.begin(), names.end());
  set.compact();
  // Comparing vectors checks the order of iteration. The comparison with names further down checks
  // only membership, as equality of hash sets ignores order.
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()), hash_order);
  EXPECT_EQ(set.size(), names.size());
  EXPECT_EQ(set.count("c3"), 1u);
  // "c" is only the beginning of the stored "c3", so a lookup has to compare whole names.
  EXPECT_EQ(set.count("c"), 0u);
  EXPECT_EQ(set, names);

  Profile::ReferenceSet copy = set;
  EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), hash_order);
  // "b" is already present and "z" is new, so the size grows from 9 to 10. Both go into a copy of
  // a compacted set, and set itself must keep its 9 names.
  copy.insert("b");
  copy.insert("z");
  EXPECT_EQ(copy.size(), names.size() + 1);
  EXPECT_EQ(set.size(), names.size());

  Profile::ReferenceSet other{"z", "y"};
  other.compact();
  // copy already holds "z" from above, so only "y" moves over.
  copy.merge(other);
  EXPECT_EQ(copy.count("y"), 1u);
  EXPECT_EQ(other, (Names{"z"}));  // the name it already had stays behind, as Set::merge leaves it
  Profile::ReferenceSet empty;
  // Nothing is there to collide with, so all nine names move and set is left empty. The result
  // differs from copy, which also has "z" and "y".
  empty.merge(set);
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(empty, names);
  EXPECT_NE(empty, copy);
}

// The order of an expression's names decides which one a check reports
// first, so folding must leave them in the order of a hash set given the
// same names by the same steps: one name inserted into a set made empty,
// and sets merged as folding goes. Random folds of names, duplicates
// included, one to many per expression.
TEST(RawExpressionReferences, FoldingKeepsTheHashSetOrder) {
  // A fixed seed with plain remainders gives the same numbers with every standard library, which
  // the standard's distributions do not promise.
  std::mt19937 random(13);
  const std::vector<std::string> pool{"a", "b", "gain0", "offset0", "x_1", "long_identifier_name",
                                      "c", "d", "e",     "f",       "g",   "h"};
  for (int round = 0; round < 3000; ++round) {
    // Each operand is a name (an expression of one reference) or a number.
    const std::size_t operands = 1 + random() % (round % 3 == 0 ? 9 : 4);
    std::vector<Expression> folded;
    std::vector<Names> expected;
    for (std::size_t i = 0; i < operands; ++i) {
      if (random() % 4 == 0) {
        folded.push_back(integer(1));
        expected.emplace_back();
      } else {
        // Even rounds draw from the first three names only, so duplicates are frequent; odd rounds
        // draw from the whole pool.
        const std::string& n = pool[random() % (round % 2 == 0 ? 3 : pool.size())];
        folded.push_back(name(n));
        Names one;
        one.insert(n);
        expected.push_back(std::move(one));
      }
    }
    // Folded pairwise at random, as nested parentheses would.
    bool any_name = false;
    // Read before the folding loop, which moves the sets out of expected.
    for (const auto& e : expected) any_name = any_name || !e.empty();
    while (folded.size() > 1) {
      // i is the left one of two neighbours, so the last index is left out: with 4 operands i is 0
      // to 2 and i + 1 always exists.
      const std::size_t i = random() % (folded.size() - 1);
      Expression right = std::move(folded[i + 1]);
      Names right_names = std::move(expected[i + 1]);
      folded.erase(folded.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      folded[i].apply(Op::Add, std::move(right));
      // The result is a number only when both sides were numbers, so both expected sets are empty
      // and there is nothing to merge.
      if (kind_of(folded[i]) == Profile::ExpressionKind::number) continue;
      // A left side without names takes over the right set whole. Merging into an empty set would
      // insert the names one by one and could give another order of iteration.
      if (expected[i].empty())
        expected[i] = std::move(right_names);
      else
        expected[i].merge(right_names);
    }
    // With numbers alone the fold ends as a number and has no names to compare.
    if (!any_name) continue;
    // A single name was never folded and is still a reference here; make_raw() gives it a set as
    // well.
    folded[0].make_raw();
    auto& references = std::get<Profile::expression_kind::raw>(folded[0].value).references;
    const std::vector<std::string> hash_order(expected[0].begin(), expected[0].end());
    SCOPED_TRACE(round);
    EXPECT_EQ(references.size(), hash_order.size());
    // A copy is the same set, and takes more names as it would.
    Profile::ReferenceSet copy = references;
    Names more = expected[0];
    // "gain0" is in the pool and may already be present; "zz" is not in the pool, so it is always
    // new.
    for (const char* extra : {"gain0", "zz"}) {
      copy.insert(extra);
      more.insert(extra);
    }
    EXPECT_EQ(copy, more);
    copy.compact();
    EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()),
              std::vector<std::string>(more.begin(), more.end()));
    // Compacted only now, so that the copy above was made from the set as folding left it.
    references.compact();
    EXPECT_EQ(std::vector<std::string>(references.begin(), references.end()), hash_order);
  }
}

// The Expr rule with a values table as user data is the evaluator.
struct EvaluationCase {
  // text is evaluated with x as the value of the name "x" in the table.
  const char* name;
  const char* text;
  Profile::Value x;
  Profile::Value expected;
};

// The any holds a pointer to a const table, not a copy, so the table has to outlive the parse. A
// failed parse is recorded as a test failure and gives null.
std::shared_ptr<Profile::Value> evaluate(std::string_view text, const Profile::ValuesTable& table) {
  std::any user_data = &table;
  Profile::Value result;
  const auto outcome = Profile::get_parser()["Expr"].parse_and_get_value(text.data(), text.size(),
                                                                         user_data, result);
  EXPECT_TRUE(outcome.ret);
  return outcome.ret ? std::make_shared<Profile::Value>(std::move(result)) : nullptr;
}

TEST(ExprRule, TakesNumbersFromTheValuesTable) {
  using Profile::Value;
  // Negating 0.0 must give -0.0, which computing 0 - x would not. The smallest integer is written
  // as -2147483647 - 1 because 2147483648 does not fit in 32 signed bits. The last row has a
  // comment and a line break between the operands.
  const std::vector<EvaluationCase> cases = {
      {"integer_times_integer", "x * 2", Value(std::int32_t{4}), Value(std::int32_t{8})},
      {"float_times_integer", "x * 2", Value(0.5), Value(1.0)},
      {"negated_integer", "-x", Value(std::int32_t{4}), Value(std::int32_t{-4})},
      {"negated_zero_float", "-x", Value(0.0), Value(-0.0)},
      {"wraps", "x + 1", Value(std::int32_t{2147483647}), Value(std::int32_t{-2147483647 - 1})},
      {"comment_and_line_end", "x +  // note\n1", Value(std::int32_t{1}), Value(std::int32_t{2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Profile::ValuesTable table = {{"x", std::make_shared<Value>(c.x)}};
    const auto result = evaluate(c.text, table);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->index(), c.expected.index());
    if (result->index() == Profile::kind::integer) {
      EXPECT_EQ(std::get<std::int32_t>(*result), std::get<std::int32_t>(c.expected));
    } else {
      EXPECT_EQ(std::get<double>(*result), std::get<double>(c.expected));
      EXPECT_EQ(std::signbit(std::get<double>(*result)),
                std::signbit(std::get<double>(c.expected)));
    }
  }
}

// A float literal reads as the double from_chars makes of its longest
// prefix that forms a number: for every form, near the edges of the exact
// quick way (2^53 in the digits, 1e22 in the power) and far past them.
TEST(ExprRule, ReadsFloatLiteralsAsFromCharsDoes) {
  // Some literals are longer than the number they hold: "2e1.5" reads as 20, since the exponent
  // ends at the second point. 9007199254740993 is 2^53 + 1, which no double can hold, so it has to
  // be rounded.
  std::vector<std::string> literals = {"0.0",
                                       "0.125",
                                       "1.5e3",
                                       ".5",
                                       "1.",
                                       "1.e5",
                                       "2e1.5",
                                       "1E+5",
                                       "1e-5",
                                       "12.5E-0",
                                       "9007199254740992.0",
                                       "9007199254740993.0",
                                       "9007199254740991.5",
                                       "1e22",
                                       "1e23",
                                       "1.0e-22",
                                       "1e-23",
                                       "123456789012345678901234567890.5",
                                       "0.1e1",
                                       "0.0000000000000000000000001",
                                       "1e308",
                                       "1e309",
                                       "4.9e-324",
                                       "2.2250738585072014e-308",
                                       "1e-400",
                                       "00012.50e02",
                                       "3.14159265358979323846",
                                       "1e45",
                                       "1e-45",
                                       "5e-1.5",
                                       "7.e-3"};
  std::mt19937 random(20261216);
  const auto digits = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int i = 0; i < 3000; ++i) {
    // 0 to 17 digits before the point and 1 to 12 after it, so forms such as ".5" occur and many
    // literals have more digits than a double keeps.
    std::string literal =
        digits(static_cast<int>(random() % 18)) + "." + digits(1 + static_cast<int>(random() % 12));
    if (random() % 2 == 0) {
      const char* signs[] = {"", "+", "-"};
      literal += (random() % 2 == 0 ? "e" : "E") + std::string(signs[random() % 3]) +
                 std::to_string(random() % 40);
    }
    literals.push_back(literal);
  }
  for (const auto& literal : literals) {
    SCOPED_TRACE(literal);
    double expected = 0.0;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), expected);
    // Literals such as 1e309 leave here, as from_chars gives no value to compare with.
    if (error == std::errc::result_out_of_range) continue;  // a record of its own
    ASSERT_EQ(error, std::errc());
    Profile::Value value;
    // No table is passed, as a literal has no names to look up.
    ASSERT_TRUE(Profile::get_parser()["Expr"]
                    .parse_and_get_value(literal.data(), literal.size(), value)
                    .ret);
    ASSERT_EQ(value.index(), Profile::kind::floating);
    const double read = std::get<Profile::kind::floating>(value);
    // The bytes are compared, so an error in the last bit or in the sign of a zero fails.
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << read << " " << expected;
  }
}

// A name missing from the table is no error. An expression with an operator comes back raw, with
// its source text and names, while a lone name in parentheses comes back as a plain reference.
TEST(ExprRule, LeavesNamesMissingFromTheTable) {
  const Profile::ValuesTable table = {{"y", std::make_shared<Profile::Value>(std::int32_t{1})}};
  const auto raw = evaluate("x * 2", table);
  ASSERT_EQ(raw->index(), Profile::kind::raw_expression);
  EXPECT_EQ(std::get<Profile::RawExpression>(*raw).text, "x * 2");
  EXPECT_EQ(std::get<Profile::RawExpression>(*raw).references, Names{"x"});

  const auto reference = evaluate("(x)", table);
  ASSERT_EQ(reference->index(), Profile::kind::reference);
  EXPECT_EQ(std::get<Profile::Reference>(*reference).name, "x");
}

// Unlike a missing name, a name that is in the table without a number, a null pointer included,
// stops the evaluation with an exception.
TEST(ExprRule, RefusesNonNumbersInTheTable) {
  using Profile::Value;
  const std::vector<std::pair<const char*, std::shared_ptr<Value>>> entries = {
      {"string", std::make_shared<Value>(std::string("text"))},
      {"boolean", std::make_shared<Value>(true)},
      {"reference", std::make_shared<Value>(Profile::Reference{"w"})},
      {"raw_expression", std::make_shared<Value>(Profile::RawExpression{"w * 2", {"w"}})},
      {"list", std::make_shared<Value>(std::make_shared<Profile::List>())},
      {"null", nullptr},
  };
  for (const auto& [kind, entry] : entries) {
    SCOPED_TRACE(kind);
    const Profile::ValuesTable table = {{"s", entry}};
    std::any user_data = &table;
    Value result;
    const std::string_view text = "1 + s * 2";
    try {
      Profile::get_parser()["Expr"].parse_and_get_value(text.data(), text.size(), user_data,
                                                        result);
      // Reached only when nothing was thrown. It records the failure without leaving the test, so
      // the remaining entries are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      // The message gives the name used in the expression and not the kind of its value, so one
      // text fits all entries.
      EXPECT_EQ(std::string(error.what()), "Cannot use 's' within expression");
    }
  }
}

}  // namespace
