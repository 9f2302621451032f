// What actions receive: values in match order, choice(), sv(), user data, and
// how values and exceptions leave a parse.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "peg/peglib.hpp"

namespace {

using Strings = std::vector<std::string>;

// Concatenates the string values an action receives, in order.
std::string joined(const peg::SemanticValues& vs) {
  std::string out;
  // An empty slot becomes "_", so a test can see its position. A value of another type makes the
  // cast throw.
  for (const auto& v : vs) out += v.has_value() ? peg::any_cast<std::string>(v) : "_";
  return out;
}

// For "a,bcxa" the slots come from A, B and the second A. The comma and the class [x] add none,
// and the value that the action of C returns is dropped because of the `~`, which leaves "aba" and
// a count of 3.
TEST(PegSemanticValues, SubRuleValuesInMatchOrderWithoutIgnoredRulesOrLiterals) {
  peg::parser parser(R"(
    S <- A ',' B C [x] A
    A <- 'a'
    B <- 'b'
    ~C <- 'c'
  )");
  ASSERT_TRUE(parser);
  parser["A"] = [](peg::SemanticValues& vs) { return std::string(vs.sv()); };
  parser["B"] = [](peg::SemanticValues& vs) { return std::string(vs.sv()); };
  parser["C"] = [](peg::SemanticValues&) { return std::string("never seen"); };
  std::string seen;
  parser["S"] = [&](peg::SemanticValues& vs) {
    seen = joined(vs);
    // This becomes the value of the whole parse. The variable that receives it must have the same
    // type, here size_t.
    return vs.size();
  };
  size_t count = 0;
  std::string input = "a,bcxa";
  ASSERT_TRUE(parser["S"].parse_and_get_value(input.data(), input.size(), count).ret);
  EXPECT_EQ(seen, "aba");
  EXPECT_EQ(count, 3u);
}

// P hands on the string from A. Q has nothing to hand on but still takes a slot, so an action can
// rely on positions: the result is "a_" and not "a".
TEST(PegSemanticValues, RuleWithoutActionPassesFirstValueOrTakesAnEmptySlot) {
  peg::parser parser(R"(
    S <- P Q
    P <- A
    Q <- 'q'
    A <- 'a'
  )");
  parser["A"] = [](peg::SemanticValues& vs) { return std::string(vs.sv()); };
  std::string seen;
  parser["S"] = [&](peg::SemanticValues& vs) { seen = joined(vs); };
  std::string input = "aq";
  ASSERT_TRUE(parser["S"].parse(input.data(), input.size()).ret);
  EXPECT_EQ(seen, "a_");
}

// `choice()` is the zero-based index of the alternative that matched, so 'true' gives 1 and
// 'false' gives 0. `sv()` covers all the text of the rule, including parts that yield no value,
// such as the digits and the point of "12.5".
TEST(PegSemanticValues, ChoiceSvAndToken) {
  peg::parser parser(R"(
    S <- B / N
    B <- 'false' / 'true'
    N <- [0-9]+ ('.' [0-9]+)?
  )");
  std::vector<size_t> choices;
  std::string text;
  parser["B"] = [&](peg::SemanticValues& vs) {
    choices.push_back(vs.choice());
    EXPECT_EQ(vs.choice_count(), 2u);
    return vs.choice() == 1;
  };
  parser["N"] = [&](peg::SemanticValues& vs) {
    text = std::string(vs.sv());
    EXPECT_EQ(vs.token(), vs.sv());
    EXPECT_EQ(vs.choice(), 0u);  // not a choice
    return 0;
  };
  bool value = false;
  std::string input = "true";
  // A parse can start at any rule, so B is tried here without going through S.
  ASSERT_TRUE(parser["B"].parse_and_get_value(input.data(), input.size(), value).ret);
  EXPECT_TRUE(value);
  input = "false";
  ASSERT_TRUE(parser["B"].parse_and_get_value(input.data(), input.size(), value).ret);
  EXPECT_FALSE(value);
  EXPECT_EQ(choices, (std::vector<size_t>{1, 0}));
  input = "12.5";
  ASSERT_TRUE(parser["S"].parse(input.data(), input.size()).ret);
  EXPECT_EQ(text, "12.5");
}

// On "ay", A matches and its action runs, then 'x' meets 'y' and the alternative is given up. B
// starts again from the first byte, and S sees its value alone.
TEST(PegSemanticValues, ValuesOfAbandonedAlternativesAreDropped) {
  // The first alternative matches A, then fails; its value must not reach S.
  peg::parser parser(R"(
    S <- A 'x' / B
    A <- 'a'
    B <- 'a' 'y'
  )");
  int actions_run = 0;
  parser["A"] = [&](peg::SemanticValues&) {
    // Dropping a value does not undo what its action did elsewhere. An action with outside effects
    // must allow for runs whose match is later abandoned.
    ++actions_run;
    return std::string("from A");
  };
  parser["B"] = [](peg::SemanticValues&) { return std::string("from B"); };
  std::string seen;
  parser["S"] = [&](peg::SemanticValues& vs) { seen = joined(vs); };
  std::string input = "ay";
  ASSERT_TRUE(parser["S"].parse(input.data(), input.size()).ret);
  EXPECT_EQ(seen, "from B");
  EXPECT_EQ(actions_run, 1);  // actions run on abandoned paths too
}

TEST(PegSemanticValues, ValuesCanBeMovedOutAndUserDataReachesActions) {
  peg::parser parser(R"(
    L <- I (',' I)*
    I <- [0-9]+
  )");
  parser["I"] = [](peg::SemanticValues& vs, std::any& dt) {
    // `dt` holds a pointer, so the increment reaches the caller's counter. The cast must name
    // exactly the stored type, int*.
    ++*std::any_cast<int*>(dt);
    return std::make_shared<std::string>(vs.sv());
  };
  parser["L"] = [](peg::SemanticValues& vs) {
    std::vector<std::shared_ptr<std::string>> items;
    // The cast to a reference reaches the pointer inside the slot, so the move empties it, as the
    // null check on the next line shows. A cast by value would move from a copy.
    for (auto& v : vs) items.push_back(std::move(peg::any_cast<std::shared_ptr<std::string>&>(v)));
    for (auto& v : vs) EXPECT_EQ(peg::any_cast<std::shared_ptr<std::string>&>(v), nullptr);
    return items;
  };
  int calls = 0;
  std::any dt = &calls;
  std::vector<std::shared_ptr<std::string>> items;
  std::string input = "1,22,333";
  ASSERT_TRUE(parser["L"].parse_and_get_value(input.data(), input.size(), dt, items).ret);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(*items[2], "333");
  EXPECT_EQ(calls, 3);
}

// The result is written only when the whole parse succeeds. For "ab" the rule S does match, but
// the leftover 'b' makes the parse fail, so the 7 stays.
TEST(PegSemanticValues, FailedParseLeavesTheValueUnchanged) {
  peg::parser parser("S <- 'a'");
  parser["S"] = [](peg::SemanticValues&) { return 1; };
  int value = 7;
  std::string input = "b";
  EXPECT_FALSE(parser["S"].parse_and_get_value(input.data(), input.size(), value).ret);
  EXPECT_EQ(value, 7);
  input = "ab";  // only a prefix matches
  EXPECT_FALSE(parser["S"].parse_and_get_value(input.data(), input.size(), value).ret);
  EXPECT_EQ(value, 7);
}

// The input matches, but the action made an int and the caller asks for a string. That is reported
// by an exception, not by a false result or a conversion.
TEST(PegSemanticValues, WrongValueTypeIsABadCast) {
  peg::parser parser("S <- 'a'");
  parser["S"] = [](peg::SemanticValues&) { return 1; };
  std::string value;
  std::string input = "a";
  EXPECT_THROW(parser["S"].parse_and_get_value(input.data(), input.size(), value),
               std::bad_any_cast);
}

TEST(PegSemanticValues, ExceptionFromAnActionPassesOutUnchanged) {
  struct Marker : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  peg::parser parser("S <- A A\nA <- 'a'");
  int calls = 0;
  parser["A"] = [&](peg::SemanticValues&) {
    if (++calls == 2) throw Marker("stop");
    return 0;
  };
  std::string input = "aa";
  try {
    parser["S"].parse(input.data(), input.size());
    // Without this line the test would pass silently if the exception got lost inside the parse.
    FAIL() << "no exception";
  } catch (const Marker& e) {
    EXPECT_STREQ(e.what(), "stop");
  }
  // The parser keeps no state from the failed call.
  calls = 5;
  // The counter starts from 5, so the two calls make it 6 and 7 and the throw at exactly 2 is not
  // reached.
  EXPECT_TRUE(parser["S"].parse(input.data(), input.size()).ret);
}

int forty_two(peg::SemanticValues&) { return 42; }

TEST(PegSemanticValues, ActionsHoldFunctionsAndCallablesAndCopyTheirState) {
  // The actions below are called directly, without a parse, so an empty set of values is enough.
  peg::SemanticValues vs(nullptr, 0, "", 0, 0);
  std::any dt;
  int (*no_function)(peg::SemanticValues&) = nullptr;
  // An Action made from a null function pointer is empty, just like one made from nullptr, and
  // does not count as callable.
  EXPECT_FALSE(peg::Action(no_function));
  EXPECT_FALSE(peg::Action(nullptr));
  const peg::Action function = forty_two;
  ASSERT_TRUE(function);
  EXPECT_EQ(peg::any_cast<int>(function(vs, dt)), 42);

  // A copy counts on from the state it was copied with, on its own.
  peg::Action counter = [n = 0](peg::SemanticValues&) mutable { return ++n; };
  EXPECT_EQ(peg::any_cast<int>(counter(vs, dt)), 1);
  // The count is 1 at this point. The original then goes to 2, while the copy goes to 2 and 3 by
  // itself, and `moved` takes over the original's 2 and returns 3.
  peg::Action copy = counter;
  EXPECT_EQ(peg::any_cast<int>(counter(vs, dt)), 2);
  EXPECT_EQ(peg::any_cast<int>(copy(vs, dt)), 2);
  EXPECT_EQ(peg::any_cast<int>(copy(vs, dt)), 3);
  peg::Action moved = std::move(counter);
  EXPECT_EQ(peg::any_cast<int>(moved(vs, dt)), 3);
  // After the assignment the two remain separate: each returns 4, so the call through `copy` did
  // not advance `moved`.
  copy = moved;
  EXPECT_EQ(peg::any_cast<int>(copy(vs, dt)), 4);
  EXPECT_EQ(peg::any_cast<int>(moved(vs, dt)), 4);

  // No value for an action returning nothing; user data reaches the callable.
  int seen = 0;
  dt = &seen;
  const peg::Action side_effect = [](peg::SemanticValues&, std::any& data) {
    ++*std::any_cast<int*>(data);
  };
  EXPECT_FALSE(side_effect(vs, dt).has_value());
  EXPECT_EQ(seen, 1);
}

// `passes_lone_value` tells whether the action carries the mark; `passes_on` also checks that the
// given value has the action's result type. A marked string action therefore takes a string, but
// neither an int nor an empty value.
TEST(PegSemanticValues, ALoneValuePassesOnlyWhenOfTheActionsResultType) {
  peg::SemanticValues none(nullptr, 0, "", 0, 0);
  std::any dt;
  const auto text = [](peg::SemanticValues&) { return std::string("made"); };
  const peg::Action plain = text;
  EXPECT_FALSE(plain.passes_lone_value());
  const peg::Action passing = peg::Action(text).passing_lone_value();
  EXPECT_TRUE(passing.passes_lone_value());
  EXPECT_TRUE(passing.passes_on(peg::Any(std::string("lone"))));
  EXPECT_FALSE(passing.passes_on(peg::Any(7)));
  EXPECT_FALSE(passing.passes_on(peg::Any()));
  // The type fits here, but without the mark the action does not let the value through.
  EXPECT_FALSE(plain.passes_on(peg::Any(std::string("lone"))));
  // The mark survives copies and moves; an action giving peg::Any passes any value.
  const peg::Action copied = passing;
  EXPECT_TRUE(copied.passes_on(peg::Any(std::string("lone"))));
  peg::Action any_value = peg::Action([](peg::SemanticValues&) { return peg::Any(); });
  // The call marks the action in place, so its return value can be ignored here, while the other
  // uses chain on it.
  any_value.passing_lone_value();
  EXPECT_TRUE(any_value.passes_on(peg::Any(7)));
  EXPECT_TRUE(any_value.passes_on(peg::Any()));
  // An action that returns nothing has no result type to match, so even when marked it passes no
  // value on, not even an empty one. This differs from the action giving peg::Any above.
  const peg::Action nothing = peg::Action([](peg::SemanticValues&) {}).passing_lone_value();
  EXPECT_FALSE(nothing.passes_on(peg::Any(7)));
  EXPECT_FALSE(nothing.passes_on(peg::Any()));
}

}  // namespace
