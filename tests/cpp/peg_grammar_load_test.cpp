// Grammar texts the engine must refuse whole, and the bound on nesting.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "peg/peglib.hpp"

namespace {

struct BadGrammar {
  const char* name;
  const char* text;
  const char* reason;
};

TEST(PegGrammarLoad, RefusesBadGrammarsWithAReason) {
  std::vector<BadGrammar> cases = {
      {"empty", "", "the grammar defines no rule"},
      {"only a comment", "# nothing\n", "the grammar defines no rule"},
      {"undefined rule", "S <- A", "the rule 'A' is not defined"},
      {"duplicate rule", "S <- 'a'\nS <- 'b'", "the rule 'S' is defined twice"},
      {"repetition of the empty text", "S <- 'a'?*", "a repetition cannot be repeated without parentheses"},
      {"repetition of a nullable rule", "S <- A*\nA <- 'a'?", "a repetition in rule 'S' can match the empty text"},
      {"left recursion", "S <- S 'a' / 'a'", "the rule 'S' is left recursive"},
      {"indirect left recursion", "S <- A\nA <- 'x'? S", "the rule 'S' is left recursive"},
      {"missing arrow", "S 'a'", "'<-' was expected after the rule name"},
      {"unclosed literal", "S <- 'a", "a literal is not closed"},
      {"unclosed class", "S <- [a", "a character class is not closed"},
      {"unclosed group", "S <- ('a'", "')' was expected"},
      {"whitespace directive", "%whitespace <- [ ]*\nS <- 'a'", "a rule name was expected"},
      {"token boundary", "S <- < 'a' >", "unsupported notation '<'"},
      {"case-insensitive literal", "S <- 'a'i", "case-insensitive literals are not supported"},
      {"negated class", "S <- [^a]", "negated character classes are not supported"},
      {"non-ASCII class", "S <- [é]", "character classes may hold ASCII characters only"},
      {"macro", "S(x) <- x", "macros are not supported"},
      {"unknown escape", R"(S <- '\q')", "unsupported escape '\\q'"},
      {"ignore operator in an expression", "S <- ~'a'", "unsupported notation '~'"},
  };
  // Built texts: deeply nested groups, and more rules than the loader takes.
  std::string nested = "S <- " + std::string(100000, '(') + "'a'" + std::string(100000, ')');
  std::string many;
  for (int i = 0; i < 10001; ++i) many += "R" + std::to_string(i) + " <- 'a'\n";
  const std::vector<BadGrammar> built = {
      {"nested groups", nested.c_str(), "groups are nested too deeply"},
      {"too many rules", many.c_str(), "the grammar defines too many rules"},
  };
  cases.insert(cases.end(), built.begin(), built.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peg::parser parser;
    std::string reason;
    parser.set_logger([&](size_t, size_t, const std::string& message, const std::string&) {
      reason = message;
    });
    EXPECT_FALSE(parser.load_grammar(c.text));
    EXPECT_FALSE(parser);
    EXPECT_EQ(reason, c.reason);
    EXPECT_THROW(parser["S"], std::invalid_argument);
  }
}

TEST(PegGrammarLoad, NestedGroupsWithinTheBoundLoad) {
  peg::parser parser("S <- " + std::string(100, '(') + "'a'" + std::string(100, ')'));
  EXPECT_TRUE(parser);
}

TEST(PegGrammarLoad, ExtraRulesAreRefused) {
  peg::parser parser;
  EXPECT_TRUE(parser.load_grammar("S <- 'a'", {}));
  EXPECT_FALSE(parser.load_grammar("S <- 'a'", {{"X", "'x'"}}));
  EXPECT_FALSE(parser);
}

TEST(PegGrammarLoad, AFailedLoadLeavesNothingHalfLoaded) {
  peg::parser parser("S <- 'a'");
  ASSERT_TRUE(parser);
  EXPECT_FALSE(parser.load_grammar("S <- B"));
  EXPECT_FALSE(parser);
  EXPECT_TRUE(parser.load_grammar("T <- 'b'"));
  EXPECT_THROW(parser["S"], std::invalid_argument);
  EXPECT_NO_THROW(parser["T"]);
}

TEST(PegGrammarLoad, MovedParserKeepsItsRulesAndActions) {
  peg::parser original("S <- 'a'");
  original["S"] = [](peg::SemanticValues&) { return 42; };
  peg::parser moved = std::move(original);
  int value = 0;
  std::string input = "a";
  ASSERT_TRUE(moved["S"].parse_and_get_value(input.data(), input.size(), value).ret);
  EXPECT_EQ(value, 42);
}

// Nested brackets: one rule call per level.
const char* const nested_grammar = R"(
  S <- '[' S? ']' / '(' S? ')'
)";

TEST(PegNesting, DeepButBoundedNestingParses) {
  peg::parser parser(nested_grammar);
  std::string input = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(parser["S"].parse(input.data(), input.size()).ret);
}

TEST(PegNesting, NestingBeyondTheBoundFailsWithARecord) {
  peg::parser parser(nested_grammar);
  for (size_t depth : {3000, 100000, 1000000}) {
    SCOPED_TRACE(depth);
    std::string input = std::string(depth, '(') + std::string(depth, ')');
    std::string record;
    peg::Log log = [&](size_t line, size_t column, const std::string& message, const std::string& rule) {
      record = std::to_string(line) + ":" + std::to_string(column) + " " + message + "(" + rule + ")";
    };
    auto result = parser["S"].parse(input.data(), input.size(), nullptr, log);
    ASSERT_FALSE(result.ret);
    result.error_info.output_log(log, input.data(), input.size());
    EXPECT_EQ(record, "1:2049 nesting too deep(S)");
  }
}

// Rules that reach no recursive rule are scanned, or have their first
// elements scanned, in the first run when no action is in the way, and runs
// of `(!X .)*` are taken in one loop; either
// way the nesting bound must strike exactly where matching rule by rule
// would reach it, so a parse with actions everywhere must agree with one
// without at every depth around the bound.
TEST(PegNesting, ScannedRulesReachTheBoundWhereMatchedOnesDo) {
  // The runs of C and D, written with an empty literal after `.`, are no
  // longer `(!X .)*`: the same matching, node by node.
  std::string grammar = R"(
    S <- '(' S? ')' / G / A
    G <- H 'y' S
    H <- I
    I <- 'x'
    A <- B
    B <- C
    C <- 'x' D (!')' .RUN)*
    D <- (!')' .RUN)*
  )";
  auto with_run = [&](const char* end) {
    std::string text = grammar;
    for (size_t at; (at = text.find("RUN")) != std::string::npos;) text.replace(at, 3, end);
    return text;
  };
  peg::parser parsers[4] = {peg::parser(with_run("")), peg::parser(with_run("")),
                            peg::parser(with_run(" ''")), peg::parser(with_run(" ''"))};
  for (int i : {1, 3})
    for (const char* rule : {"S", "G", "H", "I", "A", "B", "C", "D"})
      parsers[i][rule] = [](peg::SemanticValues& vs) { return vs.size(); };
  size_t parsed = 0, too_deep = 0;  // the depths cross the bound
  for (size_t depth = 2035; depth < 2055; ++depth) {
    for (const char* middle : {"x", "xz", "xyx", "xy(xz)"}) {
      const std::string input = std::string(depth, '(') + middle + std::string(depth, ')');
      SCOPED_TRACE(std::to_string(depth) + middle);
      std::string records[4];
      peg::Result results[4];
      for (int i = 0; i < 4; ++i) {
        peg::Log log = [&records, i](size_t line, size_t column, const std::string& message,
                                     const std::string& rule) {
          records[i] = std::to_string(line) + ":" + std::to_string(column) + " " + message + "(" + rule + ")";
        };
        results[i] = parsers[i]["S"].parse(input.data(), input.size(), nullptr, log);
        if (!results[i].ret) results[i].error_info.output_log(log, input.data(), input.size());
      }
      for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(results[0].ret, results[i].ret) << i;
        EXPECT_EQ(results[0].len, results[i].len) << i;
        EXPECT_EQ(records[0], records[i]) << i;
      }
      ++(results[3].ret ? parsed : too_deep);
    }
  }
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(too_deep, 0u);
}

}  // namespace
