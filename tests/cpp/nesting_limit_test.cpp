// The nesting pre-scan: the bracket that passes the bound, and no read past the end of the text.
#include "check/nesting_limit.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "limits.hpp"

namespace {

// Each text sits in an allocation of exactly its size, so that a read past
// its end is caught by the sanitizer build of these tests.
TEST(NestingLimit, StopsAtTheEndOfItsText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"layout_run_of_four_at_the_end", "a {}\r\n\r\n"},
      {"layout_run_of_eight_at_the_end", "a {}        "},
      {"layout_run_of_three_at_the_end", "a {}   "},
      {"no_stop_byte_at_all", "abcdefgh"},
      {"open_string_at_the_end", "a { s: \"abc"},
      {"comment_at_the_end", "a {} # note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<char> exact(c.text.begin(), c.text.end());
    EXPECT_EQ(Profile::find_excess_nesting(std::string_view(exact.data(), exact.size())),
              std::nullopt);
  }
}

TEST(NestingLimit, FindsTheBracketThatPassesTheBound) {
  for (std::size_t layout = 0; layout < 6; ++layout) {
    SCOPED_TRACE(layout);
    std::string text;
    for (std::size_t level = 0; level < quorvin::limits::document_nesting; ++level)
      text += "[" + std::string(layout, ' ');
    const std::size_t excess = text.size();
    text += "[" + std::string(layout, ' ');
    EXPECT_EQ(Profile::find_excess_nesting(text), excess);
  }
}

// Brackets in strings and comments do not count, closing ones included, and
// control bytes that the wide scan first takes for stops are passed over.
// Each at every offset within a sixteen-byte block.
TEST(NestingLimit, CountsOnlyBracketsOutsideStringsAndComments) {
  const std::vector<std::string> fillers = {
      "\"[[{(\"", "\"]]})\"",        "# [[ ]] {\n", "// (( ))\r", "\t\x02\x03\x08\x0f ",
      "/ x / ",   "a.b 1.5 -2 \"\"",
  };
  for (std::size_t pad = 0; pad < 17; ++pad) {
    for (const auto& filler : fillers) {
      SCOPED_TRACE(std::to_string(pad) + ": " + filler);
      std::string text(pad, ' ');
      for (std::size_t level = 1; level < quorvin::limits::document_nesting; ++level)
        text += "{" + filler;
      text += "(";
      EXPECT_EQ(Profile::find_excess_nesting(text), std::nullopt);
      text += filler + filler;
      const std::size_t excess = text.size();
      text += "[ ]";
      const std::vector<char> exact(text.begin(), text.end());
      EXPECT_EQ(Profile::find_excess_nesting(std::string_view(exact.data(), exact.size())), excess);
    }
  }
}

// One byte at a time, as the rules read: what the wide scan must agree with.
std::optional<std::size_t> excess_one_byte_at_a_time(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      while (++i < text.size() && text[i] != '"') {
      }
      if (i == text.size()) return std::nullopt;
    } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
    } else if (c == '{' || c == '[' || c == '(') {
      if (++depth > quorvin::limits::document_nesting) return i;
    } else if ((c == '}' || c == ']' || c == ')') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Texts mostly of opening brackets, with every other kind of stop among
// them, so that some pass the bound and some stops fall close together in
// one sixteen-byte block, some far apart.
TEST(NestingLimit, AgreesWithAByteAtATimeScan) {
  const std::string bytes = "{{{{[[[(((}])\"#/\n\r a\x01\x1b\t\x02\x0f";
  std::mt19937 random(13);
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 1500)(random), ' ');
    const std::size_t spread = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    for (char& c : text)
      if (std::uniform_int_distribution<std::size_t>(1, spread)(random) == 1)
        c = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    SCOPED_TRACE(text);
    const std::vector<char> exact(text.begin(), text.end());
    const std::string_view view(exact.data(), exact.size());
    EXPECT_EQ(Profile::find_excess_nesting(view), excess_one_byte_at_a_time(view));
  }
}

}  // namespace
