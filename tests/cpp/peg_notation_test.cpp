// One table per notation feature: a tiny grammar, an input, and whether and
// how far it matches, with the error record where the wording matters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peg/peglib.hpp"

namespace {

// An entry that omits the last field leaves the wording unchecked. `consumed` is compared for
// failures as well: it is 0 when S does not match, but 1 in "prefix only", where S matches and
// input is left over.
struct Case {
  const char* name;
  const char* grammar;
  std::string input;
  bool matched;
  size_t consumed;
  const char* record = nullptr;  // "line:col message(rule)" when checked
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peg::parser parser;
    // A grammar that does not load returns from `run` only, so the later cases of the same table
    // are skipped while other tests still run.
    ASSERT_TRUE(parser.load_grammar(c.grammar));
    std::string record;
    peg::Log log = [&](size_t line, size_t column, const std::string& message,
                       const std::string& rule) {
      // Text is appended, so a second report for the same input would show up as a mismatch.
      record +=
          std::to_string(line) + ":" + std::to_string(column) + " " + message + "(" + rule + ")";
    };
    auto result = parser["S"].parse(c.input.data(), c.input.size(), nullptr, log);
    if (!result.ret) result.error_info.output_log(log, c.input.data(), c.input.size());
    EXPECT_EQ(result.ret, c.matched);
    EXPECT_EQ(result.len, c.consumed);
    if (c.record) {
      EXPECT_EQ(record, c.record);
    }
  }
}

// A literal that fails is quoted in the message and names no rule, hence the empty brackets at the
// end. In the raw strings the grammar loader resolves the escapes, while C++ resolves those in the
// inputs. Lengths are in bytes, so 'é' consumes 2.
TEST(PegNotation, Literals) {
  run({
      {"exact bytes", "S <- 'abc'", "abc", true, 3},
      {"case-sensitive", "S <- 'abc'", "ABC", false, 0,
       "1:1 syntax error, unexpected 'ABC', expecting 'abc'.()"},
      {"double quotes", "S <- \"ab\"", "ab", true, 2},
      {"escapes", R"(S <- '\r\n\t')", "\r\n\t", true, 3},
      {"escaped quote", R"(S <- '\'')", "'", true, 1},
      {"full stop literal", "S <- '.'", "x", false, 0,
       "1:1 syntax error, unexpected 'x', expecting '.'.()"},
      {"multi-byte", "S <- 'é'", "é", true, 2},
  });
}

// A class that fails is reported through its rule, as <S>, and not by its members. At the end of
// the input there is nothing to quote, so the "unexpected" part is missing.
TEST(PegNotation, CharacterClasses) {
  run({
      {"range", "S <- [a-c]", "b", true, 1},
      {"outside range", "S <- [a-c]", "d", false, 0,
       "1:1 syntax error, unexpected 'd', expecting <S>.(S)"},
      {"minus first is a member", "S <- [-+]", "-", true, 1},
      {"plus", "S <- [-+]", "+", true, 1},
      {"star and slash", "S <- [*/]", "/", true, 1},
      {"double quote", "S <- [\"]", "\"", true, 1},
      {"blank and tab", R"(S <- [ \t])", "\t", true, 1},
      {"letters", "S <- [eE]", "E", true, 1},
      {"no byte above ASCII", "S <- [a-z]", "é", false, 0},
      {"not at end", "S <- [a-z]", "", false, 0, "1:1 syntax error, expecting <S>.(S)"},
  });
}

// The lead byte alone decides the length. \xC3 announces two bytes, so "\xC3(" consumes 2 although
// '(' is no continuation byte; \xE2 announces three, so it fails with only two left. The NUL case
// needs the sized string constructor, because a plain "\0" would arrive as an empty input.
TEST(PegNotation, AnyCharacterReadsUtf8ByLeadByte) {
  run({
      {"ascii", "S <- .", "a", true, 1},
      {"nul is a character", "S <- .", std::string(1, '\0'), true, 1},
      {"two bytes", "S <- .", "é", true, 2},
      {"three bytes", "S <- .", "€", true, 3},
      {"four bytes", "S <- .", "😀", true, 4},
      {"following bytes unchecked", "S <- .", "\xC3(", true, 2},
      {"stray continuation byte", "S <- .", "\x80", false, 0},
      {"invalid lead byte", "S <- .", "\xF8", false, 0},
      {"cut short", "S <- .", "\xE2\x82", false, 0},
      {"not at end", "S <- .", "", false, 0},
  });
}

// A choice settles on its first match: for "abc", 'a' wins, 'c' then meets 'b', and 'ab' is not
// tried again. Likewise `'a'*` takes all of "aaa" and leaves nothing for the 'a' after it. A
// sequence that fails midway reports the place it reached, 1:2, but consumes 0.
TEST(PegNotation, SequenceChoiceAndRepetition) {
  run({
      {"sequence", "S <- 'a' 'b'", "ab", true, 2},
      {"sequence fails midway", "S <- 'a' 'b'", "ac", false, 0,
       "1:2 syntax error, unexpected 'c', expecting 'b'.()"},
      {"first alternative wins", "S <- ('a' / 'ab') 'c'", "abc", false, 0},
      {"later alternative", "S <- 'x' / 'y'", "y", true, 1},
      {"optional", "S <- 'a'? 'b'", "b", true, 1},
      {"zero or more", "S <- 'a'*", "aaa", true, 3},
      {"zero or more of nothing", "S <- 'a'*", "", true, 0},
      {"one or more needs one", "S <- 'a'+", "", false, 0},
      {"greedy, never gives back", "S <- 'a'* 'a'", "aaa", false, 0},
      {"class run", "S <- [0-9]+", "123", true, 3},
      {"group", "S <- ('a' 'b')+", "abab", true, 4},
  });
}

// A predicate looks ahead without advancing, so `&'a' 'a'` matches a single "a" with length 1.
// When `!'a'` fails, the record names the rule S at the place where the predicate looked.
TEST(PegNotation, Predicates) {
  run({
      {"not fails on match", "S <- !'a' .", "a", false, 0,
       "1:1 syntax error, unexpected 'a', expecting <S>.(S)"},
      {"not passes", "S <- !'a' .", "b", true, 1},
      {"and consumes nothing", "S <- &'a' 'a'", "a", true, 1},
      {"and fails", "S <- &'a' .", "b", false, 0},
  });
}

// The `~` mark does not change matching: A still consumes its byte, giving length 2. In the last
// case the record names T, the rule that failed at column 2, and not S, which called it.
TEST(PegNotation, RulesCommentsAndLayout) {
  run({
      {"rule reference", "S <- A A\nA <- 'a'", "aa", true, 2},
      {"ignored rule still matches", "S <- A 'b'\n~A <- 'a'", "ab", true, 2},
      {"grammar comments", "# first\nS <- 'a' # trailing\n# last", "a", true, 1},
      {"no automatic whitespace", "S <- 'a' 'b'", "a b", false, 0},
      {"token rule named in message", "S <- 'x' T\nT <- [0-9]+", "xa", false, 0,
       "1:2 syntax error, unexpected 'a', expecting <T>.(T)"},
  });
}

// A match that stops short counts as a failure, yet the length of the matched prefix is kept. This
// is how a caller can tell leftover input from no match at all.
TEST(PegNotation, WholeInputMustBeConsumed) {
  run({
      {"prefix only", "S <- 'a'", "ab", false, 1, "1:2 expected end of input()"},
      {"exact", "S <- 'a'", "a", true, 1},
  });
}

// With length 0 the null pointer must not be read, and the empty literal must still match.
TEST(PegNotation, EmptyLiteralOnEmptyInput) {
  peg::parser parser("S <- ''");
  EXPECT_TRUE(parser["S"].parse(nullptr, 0).ret);
}

}  // namespace
