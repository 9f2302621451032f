// The grammar text is fixed byte for byte; these pin its size and its edges.
#include "parser/profile_grammar.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(ProfileGrammar, HasItsExactLengthAndLayout) {
  const std::string_view text = Profile::profile_grammar;
  // Counts every byte, including the leading line feed, so any edit to the grammar must update
  // this number.
  EXPECT_EQ(text.size(), 1449u);
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.find(" \n"), std::string_view::npos) << "no trailing blanks";
}

TEST(ProfileGrammar, StartsWithLineFeedAndDocumentRule) {
  const std::string_view first_line = "\nDocument    <- S? Object S? EndOfFile\n";
  // substr clamps the count, so a shorter text fails the comparison instead of throwing.
  EXPECT_EQ(Profile::profile_grammar.substr(0, first_line.size()), first_line);
}

TEST(ProfileGrammar, EndsWithObjectRuleAndLineFeed) {
  const std::string_view last_line =
      "\nObject      <- ObjectHead S? '{' S? ObjectItem? (S ObjectItem)* S? '}'\n";
  const std::string_view text = Profile::profile_grammar;
  // Must stop the test here: on a shorter text the unsigned subtraction below would wrap and
  // substr would throw std::out_of_range.
  ASSERT_GE(text.size(), last_line.size());
  EXPECT_EQ(text.substr(text.size() - last_line.size()), last_line);
}

TEST(ProfileGrammar, KeepsTheInnerBlanksOfProduct) {
  // The double blank and the one before the parenthesis count; tidying either breaks the match.
  EXPECT_NE(Profile::profile_grammar.find("\nProduct     <- Factor  (S? MulOp S? Factor )*\n"),
            std::string_view::npos);
}

}  // namespace
