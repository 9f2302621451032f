// The interrupt hook of a parse: called at a fixed rhythm of rule calls in
// both runs, and an exception it throws ends the parse with nothing kept.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "peg/peglib.hpp"

namespace {

// A grammar where every item is a rule call that builds a heap value.
peg::parser counting_parser(int& live) {
  peg::parser parser(R"(
    L <- I (',' I)* !.
    I <- [0-9]
  )");
  parser["I"] = [&live](peg::SemanticValues&) {
    ++live;
    return std::shared_ptr<int>(new int(1), [&live](int* p) {
      --live;
      delete p;
    });
  };
  parser["L"] = [](peg::SemanticValues& vs) { return vs.size(); };
  return parser;
}

std::string items(size_t count, const std::string& end = "") {
  std::string text = "1";
  for (size_t i = 1; i < count; ++i) text += ",1";
  return text + end;
}

TEST(PegInterrupt, CalledOnceEveryIntervalOfRuleCallsInEachRun) {
  int live = 0;
  peg::parser parser = counting_parser(live);
  const size_t calls = 3 * peg::interrupt_interval + 5;  // rule calls: one L, then the items
  const std::string text = items(calls - 1);
  int checks = 0;
  const peg::Interrupt count = [&] { ++checks; };
  size_t matched = 0;
  ASSERT_TRUE(parser["L"]
                  .parse_and_get_value(text.data(), text.size(), matched, nullptr, nullptr, count)
                  .ret);
  EXPECT_EQ(matched, calls - 1);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(live, 0);

  // A failed parse with a logger matches a second time, which counts anew.
  const std::string broken = items(calls - 1, "x");
  checks = 0;
  const peg::Log ignore = [](size_t, size_t, const std::string&, const std::string&) {};
  EXPECT_FALSE(parser["L"].parse(broken.data(), broken.size(), nullptr, ignore, count).ret);
  EXPECT_EQ(checks, 6);
}

TEST(PegInterrupt, AnExceptionFromTheHookEndsTheParseAndFreesItsValues) {
  struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  int live = 0;
  peg::parser parser = counting_parser(live);
  const std::string text = items(2 * peg::interrupt_interval);
  int checks = 0;
  const peg::Interrupt stop = [&] {
    ++checks;
    EXPECT_GT(live, 0);  // values are on the stack when it strikes
    throw Stop("stop");
  };
  size_t matched = 0;
  EXPECT_THROW(
      parser["L"].parse_and_get_value(text.data(), text.size(), matched, nullptr, nullptr, stop),
      Stop);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(matched, 0u);
}

}  // namespace
