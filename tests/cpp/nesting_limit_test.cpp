// The nesting pre-scan: the bracket that passes the bound, and no read past the end of the text.
#include "check/nesting_limit.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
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

}  // namespace
