// Grammar texts the engine must refuse whole, and the bound on nesting.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "peg/peglib.hpp"

namespace {

// The fields are borrowed pointers. String literals last for the whole program, but a text built
// at run time must outlive each case that points into it.
struct BadGrammar {
  const char* name;
  const char* text;
  const char* reason;
  const char* place;  // line:column of the record, columns in characters
};

// Each reason is reported where the grammar text shows it: the place to change.
TEST(PegGrammarLoad, RefusesBadGrammarsWithAReasonAtItsPlace) {
  // Columns count characters, not bytes: in the case with \xC3\xA9 those two bytes take one
  // column, so B stands at 1:10 and not 1:11. Where no rule is defined, the place is the end of
  // the text, hence 2:1 after a comment line.
  std::vector<BadGrammar> cases = {
      {"empty", "", "the grammar defines no rule", "1:1"},
      {"only a comment", "# nothing\n", "the grammar defines no rule", "2:1"},
      {"undefined rule", "S <- A", "the rule 'A' is not defined", "1:6"},
      {"undefined rule in a group on line 2", "S <- 'a' T\n  T <- ('b' / X)",
       "the rule 'X' is not defined", "2:15"},
      {"undefined rule after a character of two bytes", "S <- '\xC3\xA9' B",
       "the rule 'B' is not defined", "1:10"},
      {"duplicate rule", "S <- 'a'\nS <- 'b'", "the rule 'S' is defined twice", "2:1"},
      {"repetition of the empty text", "S <- 'a'?*",
       "a repetition cannot be repeated without parentheses", "1:10"},
      {"repetition of a nullable rule", "S <- A*\nA <- 'a'?",
       "a repetition in rule 'S' can match the empty text", "1:6"},
      {"empty loop in a rule on line 3", "S <- T\nT <- 'a'\nU <- ('b'?)*",
       "a repetition in rule 'U' can match the empty text", "3:6"},
      {"left recursion", "S <- S 'a' / 'a'", "the rule 'S' is left recursive", "1:1"},
      {"indirect left recursion", "S <- A\nA <- 'x'? S", "the rule 'S' is left recursive", "1:1"},
      {"left recursion on line 2", "S <- A\nA <- A 'x' / 'y'", "the rule 'A' is left recursive",
       "2:1"},
      {"missing arrow", "S 'a'", "'<-' was expected after the rule name", "1:3"},
      {"predicate without operand", "S <- !", "an expression was expected", "1:7"},
      {"unclosed literal", "S <- 'a", "a literal is not closed", "1:6"},
      {"unclosed class", "S <- [a", "a character class is not closed", "1:6"},
      {"empty class", "S <- []", "a character class is empty", "1:6"},
      {"backward range", "S <- [az-a]", "a character range runs backwards", "1:8"},
      {"unclosed group", "S <- ('a'", "')' was expected", "1:10"},
      {"whitespace directive", "%whitespace <- [ ]*\nS <- 'a'", "a rule name was expected", "1:1"},
      {"token boundary", "S <- < 'a' >", "unsupported notation '<'", "1:6"},
      {"case-insensitive literal", "S <- 'a'i", "case-insensitive literals are not supported",
       "1:9"},
      {"negated class", "S <- [^a]", "negated character classes are not supported", "1:7"},
      {"non-ASCII class", "S <- [a\xC3\xA9]", "character classes may hold ASCII characters only",
       "1:8"},
      {"macro", "S(x) <- x", "macros are not supported", "1:2"},
      {"unknown escape", R"(S <- 'a\q')", "unsupported escape '\\q'", "1:8"},
      {"escape cut off", "S <- 'a\\", "an escape sequence is cut off", "1:8"},
      {"ignore operator in an expression", "S <- ~'a'", "unsupported notation '~'", "1:6"},
  };
  // Built texts: deeply nested groups, and more rules than the loader takes.
  std::string nested = "S <- " + std::string(100000, '(') + "'a'" + std::string(100000, ')');
  std::string many;
  for (int i = 0; i < 10001; ++i) many += "R" + std::to_string(i) + " <- 'a'\n";
  // "S <- " fills five columns, so the first bracket is in column 6 and column 106 holds the
  // 101st. A hundred open groups are accepted and the next is refused. Both texts must stay
  // unchanged from here on, since the cases point into them.
  const std::vector<BadGrammar> built = {
      {"nested groups", nested.c_str(), "groups are nested too deeply", "1:106"},
      {"too many rules", many.c_str(), "the grammar defines too many rules", "10001:1"},
  };
  cases.insert(cases.end(), built.begin(), built.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peg::parser parser;
    std::string reason;
    std::string place;
    // Each call overwrites the last one, so if a load reported several messages, only the final
    // one would be compared.
    parser.set_logger(
        [&](size_t line, size_t column, const std::string& message, const std::string&) {
          reason = message;
          place = std::to_string(line) + ":" + std::to_string(column);
        });
    EXPECT_FALSE(parser.load_grammar(c.text));
    EXPECT_FALSE(parser);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(place, c.place);
    // Most of these texts do define S, yet looking it up must throw: a refused grammar leaves no
    // usable rule behind.
    EXPECT_THROW(parser["S"], std::invalid_argument);
  }
}

// A hundred levels is the deepest nesting that loads. The refused text above fails on its 101st
// bracket, so the two tests together fix the limit from both sides.
TEST(PegGrammarLoad, NestedGroupsWithinTheBoundLoad) {
  peg::parser parser("S <- " + std::string(100, '(') + "'a'" + std::string(100, ')'));
  EXPECT_TRUE(parser);
}

// An empty list of extra rules is accepted, but a list with one well-formed rule is refused. The
// refusal also drops the grammar loaded just before, so the parser tests as false afterwards.
TEST(PegGrammarLoad, ExtraRulesAreRefused) {
  peg::parser parser;
  EXPECT_TRUE(parser.load_grammar("S <- 'a'", {}));
  EXPECT_FALSE(parser.load_grammar("S <- 'a'", {{"X", "'x'"}}));
  EXPECT_FALSE(parser);
}

// A failed load discards the earlier good grammar instead of falling back to it. The next
// successful load starts afresh: only T exists then, and S from the first grammar is gone.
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
  // The action is attached before the move, so the 42 read below shows that it travelled along
  // with the rules.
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

// Each bracket opens one more nested call of S, so this input goes 1000 calls deep, under the
// bound that the next test meets at column 2049.
TEST(PegNesting, DeepButBoundedNestingParses) {
  peg::parser parser(nested_grammar);
  std::string input = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(parser["S"].parse(input.data(), input.size()).ret);
}

TEST(PegNesting, NestingBeyondTheBoundFailsWithARecord) {
  peg::parser parser(nested_grammar);
  // The three depths must give the same record, since the parse stops at the bound however much
  // input follows.
  for (size_t depth : {3000, 100000, 1000000}) {
    SCOPED_TRACE(depth);
    std::string input = std::string(depth, '(') + std::string(depth, ')');
    std::string record;
    peg::Log log = [&](size_t line, size_t column, const std::string& message,
                       const std::string& rule) {
      record =
          std::to_string(line) + ":" + std::to_string(column) + " " + message + "(" + rule + ")";
    };
    auto result = parser["S"].parse(input.data(), input.size(), nullptr, log);
    ASSERT_FALSE(result.ret);
    result.error_info.output_log(log, input.data(), input.size());
    // Each call of S consumes one bracket before calling S again, so column 2049 is where the
    // 2049th nested call would start. The surrounding `S?` must not treat this as an ordinary
    // mismatch and match nothing, or the record would not name the nesting.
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
    // Each pass replaces one marker. The loop ends because neither replacement contains "RUN"
    // itself. With "" the run reads `(!')' .)*`, with " ''" it reads `(!')' . '')*`.
    for (size_t at; (at = text.find("RUN")) != std::string::npos;) text.replace(at, 3, end);
    return text;
  };
  // Parsers 0 and 1 have the plain runs, 2 and 3 the rewritten ones. Since 1 and 3 get actions
  // below, the four cover each pairing of run form and actions.
  peg::parser parsers[4] = {peg::parser(with_run("")), peg::parser(with_run("")),
                            peg::parser(with_run(" ''")), peg::parser(with_run(" ''"))};
  // This list must name every rule of the grammar, so that no rule is left without an action in
  // these two parsers.
  for (int i : {1, 3})
    for (const char* rule : {"S", "G", "H", "I", "A", "B", "C", "D"})
      parsers[i][rule] = [](peg::SemanticValues& vs) { return vs.size(); };
  size_t parsed = 0, too_deep = 0;  // the depths cross the bound
  // At depth d the innermost S is call d + 1, and the chain A, B, C, D below it reaches call d +
  // 5. At depth 2035 that is call 2040, within the bound; at depth 2048 the innermost S would
  // already be call 2049.
  for (size_t depth = 2035; depth < 2055; ++depth) {
    // The middles take different paths. "x" and "xz" match H, fail on 'y' and fall back to A;
    // "xyx" stays in G and calls S again; "xy(xz)" adds a further bracket level after G.
    for (const char* middle : {"x", "xz", "xyx", "xy(xz)"}) {
      const std::string input = std::string(depth, '(') + middle + std::string(depth, ')');
      SCOPED_TRACE(std::to_string(depth) + middle);
      std::string records[4];
      peg::Result results[4];
      for (int i = 0; i < 4; ++i) {
        peg::Log log = [&records, i](size_t line, size_t column, const std::string& message,
                                     const std::string& rule) {
          records[i] = std::to_string(line) + ":" + std::to_string(column) + " " + message + "(" +
                       rule + ")";
        };
        results[i] = parsers[i]["S"].parse(input.data(), input.size(), nullptr, log);
        if (!results[i].ret) results[i].error_info.output_log(log, input.data(), input.size());
      }
      // The parsers are compared with parser 0 and not with fixed numbers, so the test needs no
      // change if the bound moves within the tried depths.
      for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(results[0].ret, results[i].ret) << i;
        EXPECT_EQ(results[0].len, results[i].len) << i;
        EXPECT_EQ(records[0], records[i]) << i;
      }
      // All these inputs fit the grammar, so a failure can only come from the nesting bound.
      ++(results[3].ret ? parsed : too_deep);
    }
  }
  // If either count were zero, the depths would lie on one side of the bound and the agreement
  // above would prove little.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(too_deep, 0u);
}

}  // namespace
