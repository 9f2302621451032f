// Inputs that make a backtracking parser repeat work must still take linear time.
#include <gtest/gtest.h>

#include <string>

#include "peg/peglib.hpp"

namespace {

// Both alternatives fail deep inside the same rule at the same place: without
// remembering failed attempts, each level doubles the work.
TEST(PegBacktracking, RepeatedDeepFailuresTakeLinearTime) {
  peg::parser parser("E <- '(' E ')' / '(' E ']' / 'x'");
  const std::string input = std::string(60, '(') + "y";
  std::string record;
  peg::Log log = [&](size_t line, size_t column, const std::string& message,
                     const std::string& rule) {
    record = std::to_string(line) + ":" + std::to_string(column) + " " + message + "(" + rule + ")";
  };
  auto quiet = parser["E"].parse(input.data(), input.size());
  EXPECT_FALSE(quiet.ret);
  auto result = parser["E"].parse(input.data(), input.size(), nullptr, log);
  ASSERT_FALSE(result.ret);
  result.error_info.output_log(log, input.data(), input.size());
  EXPECT_EQ(record, "1:61 syntax error, unexpected 'y', expecting '(', 'x'.()");
}

}  // namespace
