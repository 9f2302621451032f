// Replays recorded inputs through the profile grammar with no actions and
// checks the success flag, the length consumed and the one error record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "parser/integer_literal_error.hpp"
#include "parser/parser.hpp"
#include "parser/profile_grammar.hpp"
#include "peg/peglib.hpp"
#include "recorded_text.hpp"

namespace {

// One error report. The field order matters: it matches both the four elements of a recorded JSON
// row and the arguments of the log callback, because both places fill the struct by position.
struct Record {
  size_t line;
  size_t column;
  std::string message;
  std::string rule;
  bool operator==(const Record& o) const {
    return line == o.line && column == o.column && message == o.message && rule == o.rule;
  }
};

// gtest picks this up when it prints a failed comparison, so differing record lists show readable
// text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << r.line << ":" << r.column << " \"" << r.message << "\" (" << r.rule << ")";
}

struct Case {
  std::string id;
  std::string entry;
  std::string input;
  bool matched;
  size_t consumed;
  std::vector<Record> records;
};

void append_cases(const std::string& name, std::vector<Case>& cases) {
  // The directory and the name are joined without a separator, so the name must start with a
  // slash.
  std::ifstream file(std::string(QUORVIN_TEST_DATA) + name);
  // This failure does not stop the function. Reading from a stream that did not open ends the loop
  // at once, and no case is added.
  EXPECT_TRUE(file) << name;
  std::string line;
  while (std::getline(file, line)) {
    auto row = nlohmann::json::parse(line);
    Case c;
    c.id = row["id"];
    c.entry = row["entry"];
    // Base64 lets a row carry bytes that are not valid UTF-8, which a JSON string cannot hold.
    c.input = row.contains("input_b64") ? decode_base64(row["input_b64"])
                                        : row["input"].get<std::string>();
    c.matched = row["matched"];
    c.consumed = row["consumed"];
    const auto& records = row["records"];
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      Record record{r[0], r[1], r[2], r[3]};
      // Only the message, element 2, is replaced. The line, column and rule still come from the
      // plain `records` entry at the same index.
      if (row.contains("records_b64")) record.message = decode_base64(row["records_b64"][i][2]);
      c.records.push_back(record);
    }
    cases.push_back(std::move(c));
  }
}

// The hand-written cases, then generated and mutated documents.
std::vector<Case> load_cases() {
  std::vector<Case> cases;
  for (const char* name : {"/peg-conformance.jsonl", "/peg-conformance-extra.jsonl"})
    append_cases(name, cases);
  return cases;
}

TEST(PegConformance, EveryRecordedCaseGivesTheSameRecords) {
  peg::parser parser;
  ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar, {}));
  auto cases = load_cases();
  // Without this check, an empty or cut-off data file would let the loop below pass while
  // comparing little or nothing.
  ASSERT_GT(cases.size(), 5400u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<Record> records;
    peg::Log log = [&](size_t line, size_t column, const std::string& message,
                       const std::string& rule) {
      records.push_back({line, column, message, rule});
    };
    auto result = parser[c.entry.c_str()].parse(c.input.data(), c.input.size(), nullptr, log);
    // A failed parse keeps its error in `error_info`. Sending it through the same log puts it in
    // `records`, after anything logged during the parse.
    if (!result.ret) result.error_info.output_log(log, c.input.data(), c.input.size());
    EXPECT_EQ(result.ret, c.matched);
    EXPECT_EQ(result.len, c.consumed);
    EXPECT_EQ(records, c.records);
  }
}

// The magnitude of the integer literal starting at `digits`, capped just
// above what any 32-bit literal needs.
std::uint64_t literal_magnitude(const char* digits) {
  std::uint64_t magnitude = 0;
  // The scan stops at the first non-digit, so "12a" gives 12 and a text with no leading digit
  // gives 0. Capping at each step keeps the product far below the 64-bit limit, however long the
  // literal is.
  for (; *digits >= '0' && *digits <= '9'; ++digits)
    magnitude =
        std::min<std::uint64_t>(magnitude * 10 + static_cast<unsigned>(*digits - '0'), 1ull << 40);
  return magnitude;
}

TEST(PegConformance, MatchingDoesNotDependOnLoggerOrActions) {
  peg::parser bare;
  ASSERT_TRUE(bare.load_grammar(Profile::profile_grammar, {}));
  const peg::parser& with_actions = Profile::get_parser();
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(c.id);
    const char* entry = c.entry.c_str();
    auto quiet = bare[entry].parse(c.input.data(), c.input.size());
    EXPECT_EQ(quiet.ret, c.matched);
    EXPECT_EQ(quiet.len, c.consumed);
    peg::Result built;
    try {
      built = with_actions[entry].parse(c.input.data(), c.input.size());
    } catch (const Profile::IntegerLiteralError& error) {
      // The actions refuse a literal outside 32 bits, and only such a
      // literal, as soon as it is read (before any later syntax error).
      EXPECT_GE(literal_magnitude(error.at), 2147483648u);
      // The exception left `built` without a result, so there is nothing to compare with the
      // recording for this case.
      continue;
    }
    EXPECT_EQ(built.ret, c.matched);
    EXPECT_EQ(built.len, c.consumed);
  }
}

}  // namespace
