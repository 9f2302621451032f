// Replays recorded inputs through the profile grammar with no actions and
// checks the success flag, the length consumed and the one error record.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "parser/integer_literal_error.hpp"
#include "parser/parser.hpp"
#include "parser/profile_grammar.hpp"
#include "peg/peglib.hpp"

namespace {

struct Record {
  size_t line;
  size_t column;
  std::string message;
  std::string rule;
  bool operator==(const Record& o) const {
    return line == o.line && column == o.column && message == o.message && rule == o.rule;
  }
};

std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << r.line << ":" << r.column << " \"" << r.message << "\" (" << r.rule << ")";
}

std::string decode_base64(const std::string& in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    auto index = alphabet.find(c);
    if (index == std::string::npos) continue;  // padding
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

struct Case {
  std::string id;
  std::string entry;
  std::string input;
  bool matched;
  size_t consumed;
  std::vector<Record> records;
};

std::vector<Case> load_cases() {
  std::ifstream file(QUORVIN_TEST_DATA "/peg-conformance.jsonl");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(file, line)) {
    auto row = nlohmann::json::parse(line);
    Case c;
    c.id = row["id"];
    c.entry = row["entry"];
    c.input = row.contains("input_b64") ? decode_base64(row["input_b64"])
                                        : row["input"].get<std::string>();
    c.matched = row["matched"];
    c.consumed = row["consumed"];
    const auto& records = row["records"];
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      Record record{r[0], r[1], r[2], r[3]};
      if (row.contains("records_b64")) record.message = decode_base64(row["records_b64"][i][2]);
      c.records.push_back(record);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(PegConformance, EveryRecordedCaseGivesTheSameRecords) {
  peg::parser parser;
  ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar, {}));
  auto cases = load_cases();
  ASSERT_GT(cases.size(), 300u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<Record> records;
    peg::Log log = [&](size_t line, size_t column, const std::string& message,
                       const std::string& rule) {
      records.push_back({line, column, message, rule});
    };
    auto result = parser[c.entry.c_str()].parse(c.input.data(), c.input.size(), nullptr, log);
    if (!result.ret) result.error_info.output_log(log, c.input.data(), c.input.size());
    EXPECT_EQ(result.ret, c.matched);
    EXPECT_EQ(result.len, c.consumed);
    EXPECT_EQ(records, c.records);
  }
}

// Cases whose integer literal does not fit in 32 bits: the engine matches
// them, and the document's actions then refuse the literal.
const std::set<std::string> refused_by_actions = {"pc-0059"};

// The first run of a parse builds values and records nothing; a second one
// records failures. Both must match exactly the same, with or without actions.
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
    if (refused_by_actions.count(c.id)) {
      EXPECT_TRUE(c.matched);
      EXPECT_THROW(with_actions[entry].parse(c.input.data(), c.input.size()),
                   Profile::IntegerLiteralError);
      continue;
    }
    auto built = with_actions[entry].parse(c.input.data(), c.input.size());
    EXPECT_EQ(built.ret, c.matched);
    EXPECT_EQ(built.len, c.consumed);
  }
}

}  // namespace
